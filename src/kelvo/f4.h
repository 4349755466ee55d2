// The F4 loop and the final reduction.
#pragma once

#include "kelvo/data.h"
#include "kelvo/replay_layout.h"

int core_f4(bs_t **bsp, ht_t **bhtp, stat_t **stp);
void clear_matrix(mat_t *mat);
void final_remove_redundant_elements(bs_t *bs, const ht_t *ht);
void reduce_basis(bs_t *bs, mat_t *mat, hi_t **hcmp, ht_t **bhtp, ht_t **shtp, stat_t *st);
void reduce_basis_no_hash_table_switching(bs_t *bs, mat_t *mat, hi_t **hcmp, ht_t *bht, ht_t *sht, stat_t *st);
// The same, handing the matrix and its new rows to rec (when not NULL) as a replay layout records them.
void reduce_basis_recorded(bs_t *bs, mat_t *mat, hi_t **hcmp, ht_t *bht, ht_t *sht, stat_t *st, layout_step_t *rec);
// List of leading monomials of an interreduced basis (elements 0 .. ld), smallest leading
// monomial first; reads ht only.
void rebuild_lead_list(bs_t *bs, const ht_t *ht);
void write_pbm_file(const mat_t *mat, const stat_t *st);
int pbm_cmp(const void *a, const void *b);
