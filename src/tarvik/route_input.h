// What the routes over the rationals share: the imported input and the choice of primes.
#pragma once

#include "kelvo/basis.h"
#include "kelvo/engine_input.h"
#include "kelvo/hash.h"
#include "tarvik/prime_choice.h"
#include "tarvik/tarvik-data.h"

#include <cstdint>

// The validated, imported, sorted and normalised input with its tables (and the tracer's).
typedef engine_input route_input;

// 0, or RESULT_INVALID_INPUT with the message for invalid generators.
int set_up_input(route_input *in, data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads, int32_t max_nr_pairs,
                 int32_t elim_block_len, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                 int32_t info_level, int32_t pbm_file);
