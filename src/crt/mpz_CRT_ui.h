// Chinese remaindering of a big residue with a word-size one.
#pragma once

#include <cstdint>

#include <gmp.h>

// out = the x with x = r1 mod m1 and x = r2 mod m2, in [0, m1m2) when sign is 0 and in
// (-m1m2/2, m1m2/2] when sign is 1. m1m2 is m1*m2, tmp a scratch integer; out may be r1.
// Ends the run with status 1 when m1 is not invertible modulo m2.
void mpz_CRT_ui(mpz_t out, const mpz_t r1, const mpz_t m1, uint64_t r2, uint64_t m2,
                const mpz_t m1m2, mpz_t tmp, int sign);

// The same with c = m1^-1 mod m2 and m2inv = n_preinvert_limb(m2) given.
void _mpz_CRT_ui_precomp(mpz_t out, const mpz_t r1, const mpz_t m1, uint64_t r2, uint64_t m2,
                         uint64_t m2inv, const mpz_t m1m2, uint64_t c, mpz_t tmp, int sign);

// The same as _mpz_CRT_ui_precomp with sign 1, in place, for |x| < m1 on entry:
// x becomes the representative in the symmetric range modulo m1m2 of the integer that is
// x modulo m1 and r2 modulo m2. half = floor(m1m2 / 2). One pass fewer over x than
// the general form and no copy: this is the inner step of the lifting.
void mpz_CRT_ui_symmetric_inplace(mpz_t x, const mpz_t m1, uint64_t r2, uint64_t m2, uint64_t m2inv,
                                  const mpz_t m1m2, const mpz_t half, uint64_t c);
