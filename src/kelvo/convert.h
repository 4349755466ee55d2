// Matrix columns and new basis elements.
#pragma once

#include "kelvo/basis.h"
#include "kelvo/data.h"

void convert_hashes_to_columns(hi_t **hcmp, mat_t *mat, stat_t *st, ht_t *sht);
void convert_columns_to_hashes(bs_t *bs, const hi_t *hcm, const hi_t *hcmm);
void convert_sparse_matrix_rows_to_basis_elements(const int sort, mat_t *mat, bs_t *bs, ht_t *bht,
                                                  const ht_t *sht, const hi_t *hcm, stat_t *st);
void convert_sparse_matrix_rows_to_basis_elements_use_sht(const int sort, mat_t *mat, bs_t *bs,
                                                          const ht_t *sht, const hi_t *hcm, stat_t *st);
// New row (its terms already in the basis table) as element s of degree d: its coefficient
// array moves from the matrix to the basis.
void install_element(mat_t *mat, bs_t *bs, hm_t *row, const bl_t s, const deg_t d, const stat_t *st);
// The new row that becomes the k-th new element (k from 1): sort -1 takes them from the
// last, sort 1 from the first.
static inline hm_t *nth_new_row(const mat_t *mat, const int sort, const len_t k)
{
    return sort == -1 ? mat->tr[mat->np - k] : mat->tr[k - 1];
}
// The np new rows of mat become elements bs->ld, bs->ld + 1, ...: terms(row, k) puts the
// terms of the k-th (from 0) in the basis table and returns its degree.
template <class TERMS> void new_rows_to_elements(const int sort, mat_t *mat, bs_t *bs, stat_t *st, TERMS &&terms)
{
    const double ct = cputime();
    const double rt = realtime();
    const bl_t bl = bs->ld;
    check_enlarge_basis(bs, mat->np, st);
    for (len_t k = 1; k <= mat->np; ++k) {
        hm_t *row = nth_new_row(mat, sort, k);
        install_element(mat, bs, row, bl + k - 1, terms(row, k - 1), st);
    }
    st->convert_ctime += cputime() - ct;
    st->convert_rtime += realtime() - rt;
}
// Terms of the rows replaced by their columns, the marks of sht;
// terms is their total count, which decides whether the threads share the work.
void rewrite_rows(hm_t **rows, const len_t nrows, const uint64_t terms, const ht_t *sht, const int nthrds);
// Number of terms of n rows.
uint64_t count_terms(hm_t *const *rows, const len_t n);
