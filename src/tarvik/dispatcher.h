// The pipeline dispatcher: chooses the route of a run and runs the genericity retries.
#pragma once

#include "fglm/data_fglm.h"
#include "rimbel/data_rimbel.h"
#include "tarvik/mpz_param.h"
#include "tarvik/real_boxes.h"
#include "tarvik/tarvik-data.h"

// Over a prime field signatures take precedence, then saturation, colon and normal form; over the
// rationals saturation comes first, then basis printing. Genericity retries modify gens itself, so
// it may return with reordered variables or added linear forms. A parametrization reaches *paramp
// only over a prime field.
int32_t core_tarvik(int32_t la_option, int32_t use_signatures, int32_t nr_threads, int32_t info_level,
                    int32_t initial_hts, int32_t max_pairs, int32_t elim_block_len, int32_t update_ht,
                    int32_t generate_pbm, int32_t reduce_gb, int32_t print_gb, int32_t get_param,
                    int32_t genericity_handling, int32_t saturate, int32_t colon, int32_t normal_form,
                    int32_t normal_form_matrix, int32_t is_gb, int32_t precision, files_gb *files,
                    data_gens_ff_t *gens, param_t **paramp, mpz_param_t mpz_paramp, int64_t *nb_real_roots_ptr,
                    interval **real_roots_ptr, real_point_t **real_pts_ptr);
