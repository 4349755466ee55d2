// The input system of a run: variables, characteristic and generators as flat arrays.
#pragma once

#include <cstdint>

#include <gmp.h>

struct data_gens_ff_t {
    int32_t nvars;
    int32_t elim;
    int32_t ngens;
    int32_t nterms;
    int32_t field_char;
    int32_t change_var_order;
    int32_t linear_form_base_coef;
    int32_t rand_linear;
    int32_t *random_linear_form;
    char **vnames;
    int32_t *lens;
    int32_t *exps;
    int32_t *cfs;
    mpz_t **mpz_cfs;
};

// A record with every array null and every count 0.
data_gens_ff_t *allocate_data_gens(void);

// Releases the arrays of the record (names, term counts, exponents, coefficients, linear
// form) and sets them to null; the record itself stays.
void clear_data_gens(data_gens_ff_t *gens);

// Releases the record and its arrays and sets the owner's pointer to null.
void free_data_gens(data_gens_ff_t **gensp);
