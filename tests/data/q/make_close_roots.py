#!/usr/bin/env python3
"""Writes close-roots.q.ms, a system over Q whose solutions are exactly the points below,
and close-roots.points, those points as exact rationals (one per line, coordinates
separated by spaces). Two points differ by 10^-20 in the last coordinate, a cluster of
three lies within 10^-20 of each other, and no coordinate alone separates the points, so
the solver adds a linear form and the eliminating polynomial has a tiny derivative at
the close roots. The generators span the polynomials of degree at most 3 vanishing on
the points; sympy checks that they vanish there and that the quotient has one monomial
per point (so there is no other complex solution). Needs sympy; run it in this folder.
"""
import itertools

import sympy as sp

E = sp.Rational(1, 10**20)
R = sp.Rational
POINTS = [
    (R(1, 3), R(2, 7), R(5, 11)),
    (R(1, 3), R(2, 7), R(5, 11) + E),
    (R(4, 3), R(-1, 7), R(5, 11)),
    (R(-2, 3), R(3, 7), R(-6, 11)),
    (R(5, 3), R(1, 7), R(2, 11)),
    (R(-5, 3), R(6, 7), R(1, 11)),
    (R(-5, 3) + E, R(6, 7), R(1, 11)),
    (R(-5, 3), R(6, 7) + E, R(1, 11)),
    (R(7, 3), R(-4, 7), R(-3, 11)),
]
DEGREE = 3


def main():
    x, y, z = syms = sp.symbols('x y z')
    monos = [x**a * y**b * z**c for a, b, c in itertools.product(range(DEGREE + 1), repeat=3)
             if a + b + c <= DEGREE]
    m = sp.Matrix([[mo.subs(dict(zip(syms, p))) for mo in monos] for p in POINTS])
    gens = []
    for v in m.nullspace():
        den = sp.ilcm(*[sp.fraction(c)[1] for c in v])
        coeffs = [c * den for c in v]
        g = sp.gcd_list([c for c in coeffs if c != 0])
        gens.append(sp.expand(sum(c / g * mo for c, mo in zip(coeffs, monos))))
    for g in gens:
        assert all(g.subs(dict(zip(syms, p))) == 0 for p in POINTS)
    gb = sp.groebner(gens, *syms, order='grevlex')
    leads = [sp.Poly(p, *syms).monoms(order='grevlex')[0] for p in gb.exprs]
    staircase = [e for e in itertools.product(range(len(POINTS) + 1), repeat=3)
                 if not any(all(e[i] >= l[i] for i in range(3)) for l in leads)]
    assert len(staircase) == len(POINTS), staircase
    with open('../systems/close-roots.q.ms', 'w') as f:
        f.write('x,y,z\n0\n')
        f.write(',\n'.join(str(g).replace('**', '^').replace(' ', '') for g in gens) + '\n')
    with open('close-roots.points', 'w') as f:
        for p in POINTS:
            f.write(' '.join(str(c) for c in p) + '\n')


if __name__ == '__main__':
    main()
