// Engine results for a caller: flat arrays allocated through the caller's function.
#pragma once

#include "kelvo/data.h"

// Offers the results of a basis computation as flat arrays: one length per element, then exponents
// and coefficients for all terms in sequence. Memory comes from the mallocp argument and belongs
// to the caller, also after a return of -1. The exporters work on an existing basis and table,
// while f4_julia does everything from input to arrays.
int64_t export_julia_data_ff_8(int32_t *bload, int32_t **blen, int32_t **bexp, void **bcf, void *(*mallocp)(size_t),
                               const bs_t *bs, const ht_t *ht, const uint32_t fc);
int64_t export_julia_data_ff_16(int32_t *bload, int32_t **blen, int32_t **bexp, void **bcf,
                                void *(*mallocp)(size_t), const bs_t *bs, const ht_t *ht, const uint32_t fc);
int64_t export_julia_data_ff_32(int32_t *bload, int32_t **blen, int32_t **bexp, void **bcf,
                                void *(*mallocp)(size_t), const bs_t *bs, const ht_t *ht, const uint32_t fc);
// Coefficients are initialised mpz_t values; the caller has to clear each one before the array is
// released.
int64_t export_julia_data_qq(int32_t *bload, int32_t **blen, int32_t **bexp, void **bcf, void *(*mallocp)(size_t),
                             const bs_t *bs, const ht_t *ht, const uint32_t fc);
int64_t export_results_from_f4(int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf, void *(*mallocp)(size_t),
                               bs_t **bsp, ht_t **bhtp, stat_t **stp);
int64_t export_results_from_gba(int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf,
                                void *(*mallocp)(size_t), bs_t **bsp, ht_t **bhtp, stat_t **stp);
// Resets nothing in the caller's arrays: each call produces new ones.
int64_t f4_julia(void *(*mallocp)(size_t), int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf,
                 const int32_t *lens, const int32_t *exps, const void *cfs, const uint32_t field_char,
                 const int32_t mon_order, const int32_t elim_block_len, const int32_t nr_vars,
                 const int32_t nr_gens, const int32_t ht_size, const int32_t nr_threads,
                 const int32_t max_nr_pairs, const int32_t reset_ht, const int32_t la_option,
                 const int32_t reduce_gb, const int32_t pbm_file, const int32_t info_level);
// Releases the three arrays only and ignores both ngens and field_char.
void free_f4_julia_result_data(void (*freep)(void *), int32_t **blen, int32_t **bexp, void **bcf,
                               const int64_t ngens, const int64_t field_char);
