// Input validation and the engine's parameters.
#pragma once

#include "kelvo/data.h"

// Largest prime whose square stays below 2^63: the 31-bit kernels are exact up to it.
#define MAX_PRIME_31_BIT_KERNELS 3037000499u

int validate_input_data(int32_t **invalid_gensp, const void *cfs, const int32_t *lens, uint32_t *field_char,
                        int32_t *mon_order, int32_t *elim_block_len, int32_t *nr_vars, int32_t *nr_gens,
                        int32_t *nr_nf, int32_t *ht_size, int32_t *nr_threads, int32_t *max_nr_pairs,
                        int32_t *reset_ht, int32_t *la_option, int32_t *use_signatures, int32_t *reduce_gb,
                        int32_t *info_level);

int32_t check_and_set_meta_data(stat_t *st, const int32_t *lens, const int32_t *exps, const void *cfs,
                                const int32_t *invalid_gens, const uint32_t field_char, const int32_t mon_order,
                                const int32_t elim_block_len, const int32_t nr_vars, const int32_t nr_gens,
                                const int32_t nr_nf, const int32_t ht_size, const int32_t nr_threads,
                                const int32_t max_nr_pairs, const int32_t reset_hash_table,
                                const int32_t la_option, const int32_t use_signatures, const int32_t reduce_gb,
                                const int32_t pbm_file, const int32_t info_level);

int32_t check_and_set_meta_data_trace(stat_t *st, const int32_t *lens, const int32_t *exps, const void *cfs,
                                      const int32_t *invalid_gens, const uint32_t field_char,
                                      const int32_t mon_order, const int32_t elim_block_len,
                                      const int32_t nr_vars, const int32_t nr_gens, const int32_t nr_nf,
                                      const int32_t ht_size, const int32_t nr_threads,
                                      const int32_t max_nr_pairs, const int32_t reset_hash_table,
                                      const int32_t la_option, const int32_t use_signatures,
                                      const int32_t reduce_gb, const uint32_t prime_start,
                                      const int32_t nr_primes, const int32_t pbm_file, const int32_t info_level);

void set_ff_bits(stat_t *st, const uint32_t fc);

// Over a prime field: 32-bit coefficients for any p, and the operation table refilled for
// them (the algorithms that only exist for 32-bit coefficients need this below 2^16).
void keep_32_bit_coefficients_for_any_prime(stat_t *st);

// Residue of an input coefficient in [0, p), computed in 64 bits.
static inline uint32_t input_coefficient_mod_p(const int32_t c, const uint32_t p)
{
    const int64_t r = (int64_t)c % (int64_t)p;
    return (uint32_t)(r < 0 ? r + (int64_t)p : r);
}
