// The pipeline dispatcher: chooses the route of a run.
#pragma once

#include "tarvik/tarvik-data.h"

int32_t core_tarvik(int32_t la_option, int32_t use_signatures, int32_t nr_threads, int32_t info_level,
                    int32_t initial_hts, int32_t max_pairs, int32_t elim_block_len, int32_t update_ht,
                    int32_t generate_pbm, int32_t reduce_gb, int32_t print_gb, int32_t get_param,
                    int32_t genericity_handling, int32_t saturate, int32_t colon, int32_t normal_form,
                    int32_t normal_form_matrix, int32_t is_gb, int32_t precision, files_gb *files,
                    data_gens_ff_t *gens);
