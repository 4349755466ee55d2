// Pair selection, F4 matrix rows and symbolic preprocessing.
#pragma once

#include "kelvo/data.h"

void select_spairs_by_minimal_degree(mat_t *mat, const bs_t *bs, ps_t *psl, stat_t *st, ht_t *sht,
                                     ht_t *bht, ht_t *tht);
void symbolic_preprocessing(mat_t *mat, const bs_t *bs, stat_t *st, ht_t *sht, ht_t *tht, const ht_t *bht);
void find_multiplied_reducer(const bs_t *bs, const hi_t m, const ht_t *bht, len_t *nr, hm_t **rows,
                             ht_t *sht, ht_t *tht);
void select_tbr(const bs_t *tbr, const exp_t *mul, const len_t start, mat_t *mat, stat_t *st, ht_t *sht,
                ht_t *bht, ht_t *tht);

// Row of element elem multiplied by q (exponent vector of hash value hq), its terms
// entered in sht; ends the run when an exponent word would pass 65535.
hm_t *multiplied_row(const hm_t *elem, const exp_t *q, const val_t hq, const ht_t *bht, ht_t *sht);

// Copies of the rows of the n elements bs->hm[elems[k]] with their terms entered in sht,
// header words unchanged, built on nthrds threads; sht's entries come in the order in
// which the copies meet them, as one by one.
void copy_rows_into_table(const bs_t *bs, const bl_t *elems, const len_t n, hm_t **rows, const ht_t *bht,
                          ht_t *sht, const int nthrds);

// Reducer bit arrays of the nrl rows to reduce, ceil(nru / 32) words each, in one block
// owned by rba[0].
void allocate_reducer_bit_arrays(mat_t *mat);
