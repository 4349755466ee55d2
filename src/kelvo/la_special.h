// Linear algebra of the special algorithms (saturation, signatures, normal forms), all
// over prime fields with 32-bit coefficients.
#pragma once

#include "kelvo/data.h"
#include "kelvo/la_terms.h"

// Saturation step: reduces every saturation row of sat (terms are columns of mat) by the
// reducer rows of mat; a row becomes its reduced form (right-block columns only) or is
// dropped; every independent combination of rows that reduces to zero is appended to
// kernel (terms: multiplier columns, monic). Releases the reducer rows, not their
// coefficients.
void compute_kernel_sat_ff_32(bs_t *sat, mat_t *mat, bs_t *kernel, const bs_t *bs, stat_t *st);

// The kernel elements as the rows to reduce of mat, over nc multiplier columns.
void copy_kernel_to_matrix(mat_t *mat, bs_t *kernel, const len_t nc);

// Signature echelon form of one degree (slot sba_linear_algebra) and its row kernel (slot
// sba_reduce_dense_row_by_known_pivots_sparse_ff_32).
void sba_linear_algebra_ff_32(smat_t *smat, crit_t *syz, stat_t *st, const ht_t *ht);
hm_t *sba_reduce_dense_row_by_known_pivots_sparse_31_bit(int64_t *dr, smat_t *smat, hm_t *const *pivs,
                                                          const hi_t dpiv, const hm_t sm, const len_t si,
                                                          const len_t ri, stat_t *st);

// Reduces every row to reduce of mat by the reducers alone: mat->tr[i] becomes the
// remainder of row i (coefficients mat->cf_32[i], not normalised) or NULL.
void exact_sparse_reduced_echelon_form_nf_ff_32(mat_t *mat, const bs_t *tbr, const bs_t *bs, stat_t *st);

// Ends the run with a message unless the special algorithm `what` can run: 32-bit
// coefficients and, for the kernels with a p² accumulator, p² below 2^63.
void require_special_width(const stat_t *st, const char *what, const int needs_31_bit_kernel);

// First column c' >= c below nc whose entry is nonzero (nc when there is none).
static inline len_t next_nonzero_entry(const int64_t *dr, len_t c, const len_t nc)
{
    for (; c + 4 <= nc; c += 4) {
        const __m256i x = _mm256_loadu_si256((const __m256i *)(dr + c));
        if (!_mm256_testz_si256(x, x)) break;
    }
    while (c < nc && dr[c] == 0) ++c;
    return c;
}

// Smallest column of a row. Rows whose leading monomial has no reducer while a lower term has
// one do not start at their first term: pivot columns come before all others.
static inline hi_t first_column(const hm_t *row)
{
    const len_t len = row[ROW_LENGTH];
    hi_t c = len > 0 ? row[ROW_HEADER_WORDS] : (hi_t)-1;
    for (len_t j = 1; j < len; ++j)
        if (row[ROW_HEADER_WORDS + j] < c) c = row[ROW_HEADER_WORDS + j];
    return c;
}

// dr[cols[j]] -= v·cfs[j] for j < len, adding p² to an entry that became negative: entries in
// [0, p²) stay there as long as v, cfs[j] < p and p² < 2^63. The first len mod 8 terms go one
// by one, then eight at a time.
static inline void subtract_multiple_31_bit(int64_t *dr, const hm_t *cols, const cf32_t *cfs, const len_t len,
                                            const uint64_t v, const int64_t p2)
{
    sparse_terms_by_eight<subtractive_step>(dr, cols, cfs, len, v, p2);
}
