// The input system of a run: variables, characteristic and generators as flat arrays.
#pragma once

#include <cstdint>

#include <gmp.h>

#include "tarvik/tarvik_records.h"


// A record with every array null and every count 0.
data_gens_ff_t *allocate_data_gens(void);

// Releases the arrays of the record (names, term counts, exponents, coefficients, linear
// form) and sets them to null; the record itself stays.
void clear_data_gens(data_gens_ff_t *gens);

// A record with copies of every array of src (names, coefficients included).
data_gens_ff_t *copy_data_gens(const data_gens_ff_t *src);

// Releases the record and its arrays and sets the owner's pointer to null.
void free_data_gens(data_gens_ff_t **gensp);


// Options of the Gröbner basis over the rationals.
struct tkflags_struct {
    int32_t dim;
    int64_t dquot;
    int32_t ht_size;
    int32_t nr_threads;
    int32_t max_nr_pairs;
    int32_t elim_block_len;
    int32_t reset_ht;
    int32_t la_option;
    int32_t use_signatures;
    int32_t info_level;
    int32_t print_gb;
    int32_t pbm_file;
    files_gb *files;
};
typedef tkflags_struct tkflags_t[1];
