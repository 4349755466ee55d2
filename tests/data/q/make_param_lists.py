#!/usr/bin/env python3
"""Writes the -I list file of a system in shape position: its lex Groebner basis gives
x_i = f_i(t) and w(t) = 0 for the last variable t, written as x_i = -v_i(t)/(c_i w'(t))
with w primitive (positive leading coefficient) and v_i/c_i = -f_i w' mod w in lowest
terms. Needs sympy; the lists in this folder were made with

    make_param_lists.py ../systems/rand-n3-d2.q.ms > rand-n3-d2.I.txt
"""
import sys

import sympy as sp


def read_system(path):
    lines = open(path).read().split('\n')
    names = [v.strip() for v in lines[0].split(',')]
    syms = sp.symbols(names)
    text = ''.join(lines[2:])
    polys = [sp.sympify(p, locals=dict(zip(names, syms))) for p in text.split(',') if p.strip()]
    return syms, polys


def main(path):
    syms, polys = read_system(path)
    t = syms[-1]
    basis = sp.groebner(polys, *syms, order='lex').exprs
    w = sp.Poly(basis[-1], t)
    _, w = w.primitive()
    if w.LC() < 0:
        w = -w
    dw = w.diff(t)
    coords = []
    for i, x in enumerate(syms[:-1]):
        g = next(b for b in basis if sp.Poly(b, *syms).degree(x) == 1 and
                 all(sp.Poly(b, *syms).degree(y) == 0 for y in syms[:-1] if y != x))
        f = sp.solve(g, x)[0]
        q = sp.Poly(sp.rem(sp.Poly(-f * dw.as_expr(), t, domain='QQ'), sp.Poly(w, t, domain='QQ')), t, domain='QQ')
        den = sp.ilcm(*[sp.fraction(c)[1] for c in q.all_coeffs()]) if not q.is_zero else 1
        num = sp.Poly(q * den, t, domain='ZZ')
        coords.append((num, den))

    def coeffs(p, n):
        c = [int(a) for a in reversed(p.all_coeffs())] if not p.is_zero else []
        return c + [0] * (n - len(c))

    n = w.degree()
    out = ['1', str(n + 1), ' '.join(map(str, coeffs(w, n + 1))), str(n), ' '.join(map(str, coeffs(dw, n))),
           str(len(syms))]
    for num, den in coords:
        c = coeffs(num, num.degree() + 1 if not num.is_zero else 0)
        out += [str(len(c)), ' '.join(map(str, c)), str(den)]
    print('\n'.join(out))


if __name__ == '__main__':
    main(sys.argv[1])
