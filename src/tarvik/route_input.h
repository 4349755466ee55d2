// What the routes over the rationals share: the imported input and the choice of primes.
#pragma once

#include "kelvo/basis.h"
#include "kelvo/hash.h"
#include "tarvik/tarvik-data.h"

#include <cstdint>
#include <cstdlib>

// The validated, imported, sorted and normalised input with its tables.
struct route_input {
    bs_t *bs = NULL;
    ht_t *bht = NULL;
    ht_t *tht = NULL;
    stat_t *st = NULL;
    ~route_input()
    {
        free_hash_table(&tht);
        if (bht != NULL) {
            free_shared_hash_data(bht);
            free_hash_table(&bht);
        }
        free_basis(&bs);
        free(st);
    }
};

// 0, or RESULT_INVALID_INPUT with the message for invalid generators.
int set_up_input(route_input *in, data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads, int32_t max_nr_pairs,
                 int32_t elim_block_len, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                 int32_t info_level, int32_t pbm_file);

// 1 when p divides a coefficient of the (primitive) input basis.
int divides_some_coefficient(const bs_t *bs, const uint32_t p);
// A random prime above 2^30 that divides no input coefficient.
uint32_t learning_prime(const bs_t *bs_qq);
// The first prime after cursor that is not learn and divides no input coefficient.
uint32_t next_application_prime(uint32_t cursor, const uint32_t learn, const bs_t *bs_qq);
