// Rational number reconstruction by the half-extended Euclidean algorithm.
#pragma once

#include <gmp.h>

// Scratch and bounds of one reconstruction. The caller sets N (numerator bound: the
// Euclidean steps run while the remainder exceeds N) and D (the denominator must not
// exceed D); the reconstruction functions never change them. After a reconstruction q
// holds the gcd of the result.
struct rrec_data_struct {
    mpz_t r0, r1;
    mpz_t t0, t1;
    mpz_t q;
    mpz_t tmp;
    mpz_t N;
    mpz_t D;
};
typedef rrec_data_struct rrec_data_t[1];

void initialize_rrec_data(rrec_data_t recdata);
void free_rrec_data(rrec_data_t recdata);

// n/d = u modulo mod within the bounds of recdata; 1 on success. u is reduced into
// [0, mod) in place. On failure n and d hold the last values computed.
int ratrecon(mpz_t n, mpz_t d, mpz_t u, const mpz_t mod, rrec_data_t recdata);

// The same for u * gden (gden a guessed denominator): the value sought is n/(d*gden).
int ratreconwden(mpz_t n, mpz_t d, mpz_t u, const mpz_t mod, const mpz_t gden,
                 rrec_data_t recdata);

// Reconstructions into given bounds N and D, a in [0, m) (the mpq forms first reduce a).
int _mpq_reconstruct_mpz_2(mpz_t n, mpz_t d, const mpz_t a, const mpz_t m, const mpz_t N,
                           const mpz_t D);
int mpq_reconstruct_mpz_2(mpq_t res, const mpz_t a, const mpz_t m, const mpz_t N, const mpz_t D);
// Bounds N = D = floor(sqrt(floor(m/2))).
int _mpq_reconstruct_mpz(mpz_t n, mpz_t d, const mpz_t a, const mpz_t m);
int mpq_reconstruct_mpz(mpq_t res, const mpz_t a, const mpz_t m);
// Bounds N = num, D = den.
int _mpq_reconstruct_mpz_with_denom(mpz_t n, mpz_t d, const mpz_t a, const mpz_t m,
                                    const mpz_t num, const mpz_t den);
int mpq_reconstruct_mpz_with_denom(mpq_t res, const mpz_t a, const mpz_t m, const mpz_t num,
                                   const mpz_t den);
