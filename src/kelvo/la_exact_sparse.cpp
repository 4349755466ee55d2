// Exact sparse echelon form of an F4 matrix modulo a prime: the rows to reduce are reduced
// in parallel against a shared pivot table, new pivots claimed by compare-and-swap, then the
// new pivots are back-reduced from the right into the reduced row echelon form.
#include "kelvo/la.h"
#include "kelvo/memory.h"

#include <omp.h>

#include <atomic>
#include <cstring>

namespace {

// Row i of the rows to reduce; its accumulator dr is all zero on entry and on return.
template <typename CF>
void reduce_lower_row(const len_t i, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t **pivs, stat_t *st)
{
    CF **mcf = cf_lists<CF>::of(mat);
    hm_t *row = mat->tr[i];
    mat->tr[i] = NULL;
    if (row[ROW_LENGTH] == 0) {
        free(row);
        return;
    }
    load_row_into_accumulator(dr, row, cf_lists<CF>::of(bs)[row[ROW_COEFFS]]);
    hi_t sc = row[ROW_HEADER_WORDS];
    free(row);
    while ((row = sparse_width<CF>::reduce(dr, mat, bs, pivs, sc, i, st)) != NULL) {
        CF *cf = mcf[i];
        if (cf[0] != 1) sparse_width<CF>::normalize(cf, row[ROW_UNROLL_REST], row[ROW_LENGTH], st->fc);
        sc = row[ROW_HEADER_WORDS];
        if (claim_pivot(pivs, sc, row)) {
            clear_accumulator_columns(dr, row);
            return;
        }
        // Another thread installed a pivot at sc meanwhile: continue from there.
        free(row);
        free(cf);
        mcf[i] = NULL;
    }
}

template <typename CF> void reduce_lower_rows(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    const len_t nc = mat->nc;
    const len_t nrl = mat->nrl;
    const int nthrds = st->nthrds > 0 ? st->nthrds : 1;
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t i = 0; i < nrl; ++i) reduce_lower_row<CF>(i, dr + (size_t)omp_get_thread_num() * nc, mat, bs, pivs, st);
}

template <typename CF> void exact_sparse_linear_algebra(mat_t *mat, const bs_t *bs, stat_t *st)
{
    sparse_echelon_form<CF>(mat, bs, st, reduce_lower_rows<CF>);
}

} // namespace

void exact_sparse_reduced_echelon_form_ff_32(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    reduce_lower_rows<cf32_t>(mat, bs, pivs, dr, st);
}
void exact_sparse_reduced_echelon_form_ff_16(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    reduce_lower_rows<cf16_t>(mat, bs, pivs, dr, st);
}
void exact_sparse_reduced_echelon_form_ff_8(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    reduce_lower_rows<cf8_t>(mat, bs, pivs, dr, st);
}

void exact_sparse_linear_algebra_ff_32(mat_t *mat, const bs_t *bs, stat_t *st)
{
    exact_sparse_linear_algebra<cf32_t>(mat, bs, st);
}
void exact_sparse_linear_algebra_ff_16(mat_t *mat, const bs_t *bs, stat_t *st)
{
    exact_sparse_linear_algebra<cf16_t>(mat, bs, st);
}
void exact_sparse_linear_algebra_ff_8(mat_t *mat, const bs_t *bs, stat_t *st)
{
    exact_sparse_linear_algebra<cf8_t>(mat, bs, st);
}
