// Monomial orders and every comparator of the engine.
#pragma once

#include "kelvo/data.h"

// Arguments are indices into the same table ht. The result is positive when a is greater, negative
// when b is and 0 when they are equal; only the sign has a meaning, since some branches return
// exponent differences.
int monomial_cmp_drl(const hi_t a, const hi_t b, const ht_t *ht);
int monomial_cmp_lex(const hi_t a, const hi_t b, const ht_t *ht);
int monomial_cmp_be(const hi_t a, const hi_t b, const ht_t *ht);

// Elements are the pairs themselves, and htp must be the table that holds their lcms.
int spair_cmp_drl(const void *a, const void *b, void *htp);
int spair_cmp_deglex(const void *a, const void *b, void *htp);
int spair_cmp_be(const void *a, const void *b, void *htp);
int spair_cmp_update(const void *a, const void *b, void *htp);

// Elements are hash table indices whose idx fields must be set before sorting.
int hcm_cmp_pivots_drl(const void *a, const void *b, void *htp);
int hcm_cmp_pivots_lex(const void *a, const void *b, void *htp);
int hcm_cmp_pivots_be(const void *a, const void *b, void *htp);

int initial_gens_cmp_drl(const void *a, const void *b, void *htp);
int initial_gens_cmp_lex(const void *a, const void *b, void *htp);
int initial_gens_cmp_be(const void *a, const void *b, void *htp);

int initial_input_cmp_drl(const void *a, const void *b, void *htp);
int initial_input_cmp_lex(const void *a, const void *b, void *htp);
int initial_input_cmp_be(const void *a, const void *b, void *htp);
int initial_input_cmp_sig(const void *a, const void *b, void *htp);

// These need no hash table, as they compare numbers stored in the rows, and so fit plain qsort.
int matrix_row_cmp_decreasing(const void *a, const void *b);
int matrix_row_cmp_increasing(const void *a, const void *b);
int matrix_row_mult_cmp_increasing(const void *a, const void *b);
int matrix_row_cmp_by_increasing_signature(const void *a, const void *b, void *htp);
int gens_cmp(const void *a, const void *b);
