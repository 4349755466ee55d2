#!/usr/bin/env python3
"""Writes the standard benchmark systems as tarvik system files.

A system file holds the variable names on its first line (comma separated), the
characteristic on its second (0 for the rationals) and then the polynomials, separated
by commas, one per line. Terms are written in degree reverse lexicographical order,
leading term first.

Examples:
    gen_systems.py katsura -n 7 -p 65521 -p 0 -o data/
    gen_systems.py random -n 4 -d 3 --seed 5 -p 1073741827 -o -
"""

import argparse
import os
import random
import sys

FIELD_TAGS = {0: "q", 251: "p8", 65521: "p16", 1073741827: "p30"}
FIELD_ALIASES = {tag: fc for fc, tag in FIELD_TAGS.items()}


def add_term(poly, mon, cf):
    c = poly.get(mon, 0) + cf
    if c == 0:
        poly.pop(mon, None)
    else:
        poly[mon] = c


def variable(n, i, e=1):
    return tuple(e if k == i else 0 for k in range(n))


def product(a, b):
    return tuple(x + y for x, y in zip(a, b))


def katsura(n):
    """Katsura-n: n + 1 variables x0..xn."""
    nv = n + 1
    names = ["x%d" % i for i in range(nv)]
    polys = []
    for m in range(n):
        p = {}
        for l in range(-n, n + 1):
            if abs(m - l) <= n:
                add_term(p, product(variable(nv, abs(l)), variable(nv, abs(m - l))), 1)
        add_term(p, variable(nv, m), -1)
        polys.append(p)
    p = {variable(nv, 0): 1}
    for i in range(1, nv):
        add_term(p, variable(nv, i), 2)
    add_term(p, (0,) * nv, -1)
    polys.append(p)
    return names, polys


def cyclic(n):
    """Cyclic-n: the elementary cyclic sums of x1..xn, the last one minus 1."""
    names = ["x%d" % (i + 1) for i in range(n)]
    polys = []
    for k in range(1, n):
        p = {}
        for i in range(n):
            mon = [0] * n
            for j in range(k):
                mon[(i + j) % n] += 1
            add_term(p, tuple(mon), 1)
        polys.append(p)
    polys.append({(1,) * n: 1, (0,) * n: -1})
    return names, polys


def eco(n):
    """Eco-n: (x_k + sum_i x_i x_(i+k)) x_n - k for k < n, and x_1 + ... + x_(n-1) + 1."""
    names = ["x%d" % (i + 1) for i in range(n)]
    last = variable(n, n - 1)
    polys = []
    for k in range(1, n):
        p = {}
        add_term(p, product(variable(n, k - 1), last), 1)
        for i in range(1, n - k):
            add_term(p, product(product(variable(n, i - 1), variable(n, i + k - 1)), last), 1)
        add_term(p, (0,) * n, -k)
        polys.append(p)
    p = {variable(n, i): 1 for i in range(n - 1)}
    add_term(p, (0,) * n, 1)
    polys.append(p)
    return names, polys


def noon(n):
    """Noon-n: 10 x_i (sum over j != i of x_j^2) - 11 x_i + 10."""
    names = ["x%d" % (i + 1) for i in range(n)]
    polys = []
    for i in range(n):
        p = {}
        for j in range(n):
            if j != i:
                add_term(p, product(variable(n, i), variable(n, j, 2)), 10)
        add_term(p, variable(n, i), -11)
        add_term(p, (0,) * n, 10)
        polys.append(p)
    return names, polys


def monomials_up_to(n, d):
    """Exponent vectors of n variables with total degree at most d."""
    if n == 0:
        yield ()
        return
    for e in range(d + 1):
        for rest in monomials_up_to(n - 1, d - e):
            yield (e,) + rest


def random_dense(n, d, seed):
    """n dense polynomials of degree d in n variables, coefficients in [-99, 99] \\ {0}."""
    names = ["x%d" % (i + 1) for i in range(n)]
    rng = random.Random(seed)
    mons = sorted(monomials_up_to(n, d))
    polys = []
    for _ in range(n):
        p = {}
        for m in mons:
            c = 0
            while c == 0:
                c = rng.randint(-99, 99)
            p[m] = c
        polys.append(p)
    return names, polys


def grevlex_key(mon):
    return (sum(mon), tuple(-e for e in reversed(mon)))


def monomial_text(names, mon):
    return "*".join(v if e == 1 else "%s^%d" % (v, e) for v, e in zip(names, mon) if e != 0)


def term_text(names, mon, cf, first):
    m = monomial_text(names, mon)
    sign = "-" if cf < 0 else ("" if first else "+")
    a = abs(cf)
    if not m:
        return sign + str(a)
    return sign + ("" if a == 1 else "%d*" % a) + m


def polynomial_text(names, poly):
    mons = sorted(poly, key=grevlex_key, reverse=True)
    if not mons:
        return "0"
    return "".join(term_text(names, m, poly[m], k == 0) for k, m in enumerate(mons))


def system_text(names, polys, fc):
    body = ",\n".join(polynomial_text(names, p) for p in polys)
    return "%s\n%d\n%s\n" % (",".join(names), fc, body)


def characteristic(text):
    if text in FIELD_ALIASES:
        return FIELD_ALIASES[text]
    try:
        fc = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("characteristic must be an integer or one of "
                                         + ", ".join(sorted(FIELD_ALIASES)))
    if fc < 0 or fc == 1 or fc >= 2 ** 31:
        raise argparse.ArgumentTypeError("characteristic must be 0 or a prime below 2^31")
    return fc


def file_name(args, fc):
    tag = FIELD_TAGS.get(fc, "p%d" % fc)
    if args.family == "random":
        stem = "rand-n%d-d%d" % (args.n, args.degree)
        if args.seed != 1:
            stem += "-s%d" % args.seed
    else:
        stem = "%s-%d" % (args.family, args.n)
    return "%s.%s.ms" % (stem, tag)


def build(args):
    if args.family == "katsura":
        return katsura(args.n)
    if args.family == "cyclic":
        return cyclic(args.n)
    if args.family == "eco":
        return eco(args.n)
    if args.family == "noon":
        return noon(args.n)
    return random_dense(args.n, args.degree, args.seed)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("family", choices=["katsura", "cyclic", "eco", "noon", "random"])
    ap.add_argument("-n", type=int, required=True,
                    help="size: katsura-n has n+1 variables, the others n")
    ap.add_argument("-p", "--char", type=characteristic, action="append",
                    help="characteristic: 0 (rationals), a prime below 2^31, or q, p8, p16, p30; "
                         "may be repeated (default 0)")
    ap.add_argument("-d", "--degree", type=int, default=2, help="degree of the random systems (default 2)")
    ap.add_argument("--seed", type=int, default=1, help="seed of the random systems (default 1)")
    ap.add_argument("-o", "--out", default=".", help="output folder, or - for standard output (default .)")
    args = ap.parse_args(argv)
    minimum = {"katsura": 1, "cyclic": 2, "eco": 2, "noon": 2, "random": 1}[args.family]
    if args.n < minimum:
        ap.error("%s needs n >= %d" % (args.family, minimum))
    if args.degree < 1:
        ap.error("the degree must be at least 1")

    names, polys = build(args)
    for fc in args.char or [0]:
        text = system_text(names, polys, fc)
        if args.out == "-":
            sys.stdout.write(text)
            continue
        os.makedirs(args.out, exist_ok=True)
        path = os.path.join(args.out, file_name(args, fc))
        with open(path, "w") as f:
            f.write(text)
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
