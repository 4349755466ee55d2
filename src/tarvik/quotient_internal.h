// Helpers the files of the quotient share: from a zero-dimensional basis to the staircase,
// the linear elements and the multiplication matrix.
#pragma once

#include "kelvo/data.h"

#include <cstdint>

// Exponent j of a hash-table monomial, skipping the degree words.
static inline int32_t exponent_of(const exp_t *e, const ht_t *ht, const len_t j)
{
    len_t w = j + 1;
    if (ht->ebl && w >= ht->ebl) ++w;
    return e[w];
}

// Reports on stderr, after head, that t * bi leaves the staircase.
void report_not_generic(const int32_t *bi, const int nv, const char *head);

// Degree reverse lexicographical comparison of a staircase row a with the exponents
// e[evi[j]] of a table monomial: < 0 when the row is smaller.
int staircase_row_cmp(const int32_t *a, const exp_t *e, const len_t *evi, const len_t nv);
