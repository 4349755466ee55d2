// Import of the input generators into the basis and the basis hash table.
#pragma once

#include "kelvo/data.h"

void import_input_data(bs_t *bs, ht_t *ht, stat_t *st, const int32_t *lens, const int32_t *exps,
                       const void *vcfs, const int32_t *invalid_gens);
void sort_terms_ff_8(cf8_t **cfp, hm_t **hmp, ht_t *ht);
void sort_terms_ff_16(cf16_t **cfp, hm_t **hmp, ht_t *ht);
void sort_terms_ff_32(cf32_t **cfp, hm_t **hmp, ht_t *ht);
void sort_terms_qq(mpz_t **cfp, hm_t **hmp, ht_t *ht);
