// Further enclosures offered beside the box computation: a blockwise power table, a
// denominator test that also refuses an enclosure touching zero, and the re-expansion of
// a quadratic at a dyadic point. No route calls them; they keep the contracts of the
// called twins in real_boxes.h so that a caller can switch.
#pragma once

#include <cstdint>

#include <gmp.h>

#include "rimbel/data_rimbel.h"

// As newvalue_denom (same arguments and bounds), and 1 also when the scaled bounds
// den_do and den_up do not have one and the same sign (so 1 whenever 0 lies in
// [den_do, den_up]).
int value_denom(mpz_t *denom, int64_t deg, const mpz_t r, int64_t k, mpz_t tmp, mpz_t den_do, mpz_t den_up,
                int64_t corr, mpz_t c);

// Power table of the interval [numer/2^k, (numer+1)/2^k] of rt, built by blocks of b
// (b < 1 counts as 1); c receives numer + 1. For i < ns:
// - at every multiple i = j*b the bounds of 2^corr * x^i, equal to those of
//   generate_table_values_full: the exact power (2^k x)^(j*b) at both ends is the
//   product of the block powers of index (j-1)*b and b, then scaled by
//   2^corr / 2^(j*k*b), the lower bound rounded down and the upper one up;
// - below the first block (0 < i < b) the exact integer bounds of (2^k x)^i, numer^i
//   and c^i in the order of the interval;
// - other entries are left as they are (a blockwise evaluation reads no more).
void generate_table_values(const interval *rt, mpz_t c, int64_t ns, int64_t b, int64_t corr, mpz_t *xdo,
                           mpz_t *xup);

// The quadratic q(x) = quad[0] + quad[1] x + quad[2] x^2 re-expanded at r/2^k (k >= 0):
// tmpquad[0..2] receive the coefficients in y of 2^(2k) q((r + y)/2^k); tmp is scratch.
// Returns 1 when they share one sign (the constant one not zero, no other of the
// opposite sign), so that q has no root at or right of r/2^k; else 0.
int evalquadric(mpz_t *quad, const mpz_t r, int64_t k, mpz_t *tmpquad, mpz_t tmp);
