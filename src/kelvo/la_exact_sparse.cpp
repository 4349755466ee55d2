// Exact sparse echelon form of an F4 matrix modulo a prime: the rows to reduce are reduced
// in parallel against a shared pivot table, new pivots claimed by compare-and-swap, then the
// new pivots are back-reduced from the right into the reduced row echelon form.
#include "kelvo/la.h"
#include "kelvo/memory.h"

#include <omp.h>

#include <atomic>
#include <cstring>

namespace {

inline bool claim_pivot(hm_t **pivs, const len_t c, hm_t *row)
{
    hm_t *expected = NULL;
    return std::atomic_ref<hm_t *>(pivs[c]).compare_exchange_strong(expected, row, std::memory_order_acq_rel,
                                                                    std::memory_order_acquire);
}

// Row i of the rows to reduce; its accumulator dr is all zero on entry and on return.
template <typename CF>
void reduce_lower_row(const len_t i, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t **pivs, stat_t *st)
{
    CF **mcf = coefficients<CF>(mat);
    hm_t *row = mat->tr[i];
    mat->tr[i] = NULL;
    if (row[ROW_LENGTH] == 0) {
        free(row);
        return;
    }
    load_row_into_accumulator(dr, row, coefficients<CF>(bs)[row[ROW_COEFFS]]);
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
    const double ct = cputime();
    const double rt = realtime();
    const len_t nc = mat->nc;
    const len_t nrl = mat->nrl;
    const int nthrds = st->nthrds > 0 ? st->nthrds : 1;

    CF **&mcf = coefficients<CF>(mat);
    mcf = (CF **)checked_realloc(mcf, (size_t)nrl * sizeof(CF *));
    memset(mcf, 0, (size_t)nrl * sizeof(CF *));
    hm_t **pivs = (hm_t **)checked_calloc(nc, sizeof(hm_t *));
    for (len_t k = 0; k < mat->nru; ++k) pivs[mat->rr[k][ROW_HEADER_WORDS]] = mat->rr[k];
    int64_t *dr = (int64_t *)checked_calloc((size_t)nthrds * nc, sizeof(int64_t));

    reduce_lower_rows<CF>(mat, bs, pivs, dr, st);

    for (len_t k = 0; k < mat->nru; ++k) {
        pivs[mat->rr[k][ROW_HEADER_WORDS]] = NULL;
        free(mat->rr[k]);
        mat->rr[k] = NULL;
    }
    const len_t np = back_reduce_new_pivots<CF>(mat, bs, pivs, dr, st);
    free(pivs);
    free(dr);
    mat->tr = (hm_t **)checked_realloc(mat->tr, (size_t)np * sizeof(hm_t *));
    mat->np = mat->nr = mat->sz = np;

    st->num_zerored += (int64_t)nrl - (int64_t)np;
    st->la_ctime += cputime() - ct;
    st->la_rtime += realtime() - rt;
    if (st->info_level > 1) {
        printf("%7u new %7u zero", np, nrl - np);
        fflush(stdout);
    }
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
