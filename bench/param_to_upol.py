#!/usr/bin/env python3
"""Writes the eliminating polynomial of a `tarvik -P 1` answer as a .upol file for
rimbel_bench -f: the degree, then the coefficients a_0 ... a_d.

    bench/param_to_upol.py ANSWER OUT.upol
"""
import ast
import sys

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)


def eliminating_polynomial(answer):
    start = answer.find("[1,\n[[")
    if start < 0:
        raise SystemExit("no parametrization in the answer (run tarvik with -P 1)")
    depth, end = 0, start
    for end in range(start, len(answer)):
        depth += answer[end] == "["
        depth -= answer[end] == "]"
        if depth == 0:
            break
    _, (elim, _denom, _coords) = ast.literal_eval(answer[start:end + 1])
    return elim[1]


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1]) as f:
        coeffs = eliminating_polynomial(f.read())
    with open(sys.argv[2], "w") as f:
        f.write(f"{len(coeffs) - 1}\n[" + ", ".join(str(c) for c in coeffs) + "]\n")


if __name__ == "__main__":
    main()
