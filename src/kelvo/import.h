// Import of the input generators into the basis and the basis hash table.
#pragma once

#include "kelvo/data.h"

void import_input_data(bs_t *bs, ht_t *ht, stat_t *st, const int32_t *lens, const int32_t *exps,
                       const void *vcfs, const int32_t *invalid_gens);
void sort_terms_ff_8(cf8_t **cfp, hm_t **hmp, ht_t *ht);
void sort_terms_ff_16(cf16_t **cfp, hm_t **hmp, ht_t *ht);
void sort_terms_ff_32(cf32_t **cfp, hm_t **hmp, ht_t *ht);
void sort_terms_qq(mpz_t **cfp, hm_t **hmp, ht_t *ht);

// Building blocks shared with the import of polynomials to reduce: the exponent vector of a
// flat term in the table layout, and the merge of equal adjacent terms of a sorted row
// (returns the new length; zero sums dropped).
void exponent_vector(exp_t *v, const int32_t *e, const len_t nv, const len_t nev, const len_t ebl);
len_t merge_equal_terms_ff_32(hm_t *row, cf32_t *cf, const uint32_t p);
len_t merge_equal_terms_ff_16(hm_t *row, cf16_t *cf, const uint32_t p);
len_t merge_equal_terms_qq(hm_t *row, mpz_t *cf);
