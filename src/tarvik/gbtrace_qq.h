// The reduced Groebner basis over the rationals by multi-modular lifting: a traced
// learning run fixes the leading monomials, replays at further primes give residues,
// and every element is lifted by Chinese remaindering and rational reconstruction.
#pragma once

#include "tarvik/gb_modpoly.h"
#include "tarvik/tarvik-data.h"

#include <cstdint>

#include <gmp.h>

// Lifting progress, element by element.
struct data_lift_struct {
    int32_t npol;
    int32_t rr;     // period of the witness reconstruction
    int32_t nsteps;
    int32_t *steps; // sizes of the runs of equal leading degree
    int32_t cstep;
    int32_t lstart; // every element before it is final
    int32_t lend;
    int crt_mult;
    mpz_t *crt;     // per element, Chinese remainder of its witness
    int recon;
    int32_t *coef;  // per element, the slot of its witness
    mpz_t *num;
    mpz_t *den;
    mpz_t gden;     // denominator guessed from element to element
    mpz_t tmp;
    int32_t start;
    int32_t end;
    int *check1;    // witness reconstructed, awaiting confirmation
    int *check2;
    int32_t S;
};
typedef data_lift_struct data_lift_t[1];

void data_lift_init(data_lift_t dl, int32_t npol, const int32_t *steps, int32_t nsteps);
void data_lift_clear(data_lift_t dl);

// 0 with the basis in modgbs; RESULT_INVALID_INPUT (nothing initialised) when the input is
// refused; RESULT_BAD_PRIMES (nothing initialised) when learning prime after learning
// prime met mostly unusable primes. A basis {1} sets flags->dim and flags->dquot to 0.
int tarvik_gbtrace_qq(gb_modpoly_t modgbs, data_gens_ff_t *gens, tkflags_t flags);
