/* The input system and the file names of a run. Plain C records: the library header
   hands them to C callers unchanged. */
#ifndef TARVIK_RECORDS_H
#define TARVIK_RECORDS_H

#include <stdint.h>

#include <gmp.h>

/* Variables, characteristic and generators as flat arrays: lens[i] terms for generator i,
   nvars exponents per term, one residue per term in cfs over a prime field, or two
   pointers (numerator, denominator) per term in mpz_cfs over the rationals. */
typedef struct data_gens_ff_t {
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
} data_gens_ff_t;

/* File names of a run (pointers to the caller's text, not copies); null when absent. */
typedef struct files_gb {
    const char *in_file;
    const char *bin_file;
    const char *out_file;
    const char *bin_out_file;
} files_gb;

#endif
