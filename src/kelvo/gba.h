// The engine's public entry sequence.
#pragma once

#include "kelvo/data.h"

// keep_32_bit_coefficients: store 32-bit coefficients whatever the prime (the 17-bit kernels
// below 2^18), as saturation, signatures and normal forms need.
int initialize_gba_input_data(bs_t **bsp, ht_t **bhtp, stat_t **stp, const int32_t *lens, const int32_t *exps,
                              void *cfs, uint32_t field_char, int32_t mon_order, int32_t elim_block_len,
                              int32_t nr_vars, int32_t nr_gens, int32_t nr_nf, int32_t ht_size,
                              int32_t nr_threads, int32_t max_nr_pairs, int32_t reset_ht, int32_t la_option,
                              int32_t use_signatures, int32_t reduce_gb, int32_t pbm_file, int32_t info_level,
                              int32_t keep_32_bit_coefficients = 0);
int core_gba(bs_t **bsp, ht_t **bhtp, stat_t **stp);

// Guarded entries of the tracer: signature runs end the process with status 1.
bs_t *gba_trace_learning_phase(trace_t *trace, ht_t *tht, const bs_t *ggb, ht_t *gbht, stat_t *gst, const uint32_t fc);
bs_t *gba_trace_application_phase(const trace_t *trace, const ht_t *tht, const bs_t *ggb, ht_t *lbht, stat_t *gst,
                                  const uint32_t fc);
