// The lifting loop of the zero-dimensional route over the rationals: batches of further
// primes, each replaying the learning prime's trace and change of ordering, folded into the
// parametrization over the rationals until a prime confirms it.
#pragma once

#include "tarvik/mpz_param.h"
#include "tarvik/per_prime.h"
#include "tarvik/route_input.h"

#include <cstring>

// Everything the learning prime leaves for the change of ordering and later primes.
struct learning_state {
    learning_data_t ld;
    prime_slot_t s0;
    int success = 1;
    learning_state()
    {
        memset(&ld, 0, sizeof(ld));
        memset(&s0, 0, sizeof(s0));
    }
    ~learning_state()
    {
        free(ld.lmb);
        free(ld.leadmons);
        free(ld.linvars);
        free(ld.lineqs);
        free(ld.squvars);
    }
};

// Lifts mpz_param from the learning prime learn on; 0 when confirmed, else a RESULT_* code.
// Takes over the learning slot ls.s0 (its trace, matrix and parametrization) and releases it.
int lift_over_rationals(mpz_param_t mpz_param, learning_state &ls, route_input &in, const uint32_t learn);
