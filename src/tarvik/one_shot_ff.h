// One-shot solving over a prime field: one basis through the engine's library entries,
// the staircase, the multiplication matrix and the block change of ordering.
#pragma once

#include "fglm/data_fglm.h"
#include "tarvik/tarvik-data.h"

// Results: 0 done, 1 no matrix for a positive dimension, 2 not zero-dimensional, 3 the
// unit ideal, -1 failure. *bparam is always set (null while the block variant is unfinished).
int one_shot_ff(param_t **bparam, data_gens_ff_t *gens, int32_t initial_hts, int32_t nr_threads, int32_t max_pairs,
                int32_t elim_block_len, int32_t update_ht, int32_t la_option, int32_t info_level, files_gb *files);

// The same over the engine sequence, handing back the reduced basis (allocated with malloc).
int one_shot_ff_alloc(param_t **bparam, int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf,
                      data_gens_ff_t *gens, int32_t initial_hts, int32_t nr_threads, int32_t max_pairs,
                      int32_t elim_block_len, int32_t update_ht, int32_t la_option, int32_t use_signatures,
                      int32_t info_level, int32_t print_gb, files_gb *files);

// one_shot_ff on the rational system gens->mpz_cfs reduced modulo prime (num / den mod p).
int one_shot_modular(param_t **bparam, data_gens_ff_t *gens, int32_t initial_hts, int32_t nr_threads,
                     int32_t max_pairs, int32_t elim_block_len, int32_t update_ht, int32_t la_option,
                     int32_t info_level, files_gb *files, uint32_t prime);
