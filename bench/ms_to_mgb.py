#!/usr/bin/env python3
"""Writes a tarvik system file over a prime field in the ideal format of mathicgb's `mgb`
(variables renamed a, b, c, ..., all weights 1, so that `mgb gb` uses the same degree
reverse lexicographical order), for side-by-side benchmarks.

Usage: ms_to_mgb.py system.ms > system.ideal
"""
import re
import sys
import string


def main():
    text = open(sys.argv[1]).read()
    lines = text.split("\n")
    names = [v.strip() for v in lines[0].split(",")]
    if len(names) > 26:
        sys.exit("at most 26 variables")
    letter = dict(zip(names, string.ascii_lowercase))
    char = int(lines[1])
    polys = [p.strip() for p in "".join(lines[2:]).split(",") if p.strip()]
    # characteristic, variables, one grading, its weights
    out = ["%d %d 1 %s" % (char, len(names), " ".join(["1"] * len(names))), str(len(polys))]
    for p in polys:
        terms = re.findall(r"[+-]?[^+-]+", p.replace(" ", ""))
        res = []
        for t in terms:
            sign = "-" if t.startswith("-") else "+"
            t = t.lstrip("+-")
            cf, mon = "", ""
            for f in t.split("*"):
                if re.fullmatch(r"\d+", f):
                    cf = f
                else:
                    v, _, e = f.partition("^")
                    mon += letter[v] + (e if e and e != "1" else "")
            if not mon and not cf:
                cf = "1"
            res.append(sign + (cf if cf != "1" or not mon else "") + mon)
        s = "".join(res)
        out.append(s[1:] if s.startswith("+") else s)
    print("\n".join(out))


if __name__ == "__main__":
    main()
