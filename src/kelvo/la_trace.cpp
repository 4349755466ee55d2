// Echelon forms of the tracer: the learning form records which reducers every new pivot
// row used; the applying form expects every row to give a new pivot and gives up on the
// prime as soon as one reduces to zero.
#include "kelvo/la.h"
#include "kelvo/memory.h"
#include "kelvo/trace.h"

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

inline void add_counter(double &c, const double v)
{
    std::atomic_ref<double>(c).fetch_add(v, std::memory_order_relaxed);
}

// The learning twin of the known-pivot kernel for one width.
template <typename CF> struct trace_width;
template <> struct trace_width<cf8_t> {
    static hm_t *reduce(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                        const hm_t tmp_pos, const len_t bi, const len_t mh, stat_t *st)
    {
        return trace_reduce_dense_row_by_known_pivots_sparse_ff_8(rba, dr, mat, bs, pivs, dpiv, tmp_pos, bi, mh,
                                                                  st->fc);
    }
};
template <> struct trace_width<cf16_t> {
    static hm_t *reduce(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                        const hm_t tmp_pos, const len_t bi, const len_t mh, stat_t *st)
    {
        return trace_reduce_dense_row_by_known_pivots_sparse_ff_16(rba, dr, mat, bs, pivs, dpiv, tmp_pos, bi, mh,
                                                                   st->fc);
    }
};
template <> struct trace_width<cf32_t> {
    static hm_t *reduce(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                        const hm_t tmp_pos, const len_t bi, const len_t mh, stat_t *st)
    {
        return trace_reduce_dense_row_by_known_pivots_sparse_ff_32(rba, dr, mat, bs, pivs, dpiv, tmp_pos, bi, mh,
                                                                   st);
    }
};

// Normalises a new row; with 32-bit coefficients the work is counted in counter.
template <typename CF> inline void normalize_new_row(hm_t *row, CF *cf, stat_t *st, double &counter)
{
    if (cf[0] == 1) return;
    sparse_width<CF>::normalize(cf, row[ROW_UNROLL_REST], row[ROW_LENGTH], st->fc);
    if (sizeof(CF) == 4) add_counter(counter, row[ROW_LENGTH] / 1000.0);
}

// Learning: tr[i] ends as the row installed for row i, or NULL; rba[i] collects the
// reducers used over every pass of the row (a lost claim continues on the same dr).
template <typename CF> void learn_lower_row(const len_t i, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t **pivs,
                                            stat_t *st)
{
    CF **mcf = coefficients<CF>(mat);
    hm_t *row = mat->tr[i];
    mat->tr[i] = NULL;
    const len_t bi = row[ROW_BASIS_INDEX], mh = row[ROW_MULTIPLIER];
    if (row[ROW_LENGTH] == 0) {
        free(row);
        return;
    }
    load_row_into_accumulator(dr, row, coefficients<CF>(bs)[row[ROW_COEFFS]]);
    hi_t sc = row[ROW_HEADER_WORDS];
    free(row);
    while ((row = trace_width<CF>::reduce(mat->rba[i], dr, mat, bs, pivs, sc, i, bi, mh, st)) != NULL) {
        CF *cf = mcf[i];
        normalize_new_row(row, cf, st, st->trace_nr_mult);
        sc = row[ROW_HEADER_WORDS];
        if (claim_pivot(pivs, sc, row)) {
            clear_accumulator_columns(dr, row);
            mat->tr[i] = row;
            return;
        }
        free(row);
        free(cf);
        mcf[i] = NULL;
    }
}

// Applying: 1 when row i gave a pivot, 0 when it reduced to zero.
template <typename CF> int apply_lower_row(const len_t i, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t **pivs,
                                           stat_t *st)
{
    CF **mcf = coefficients<CF>(mat);
    hm_t *row = mat->tr[i];
    mat->tr[i] = NULL;
    if (row[ROW_LENGTH] == 0) {
        free(row);
        return 0;
    }
    load_row_into_accumulator(dr, row, coefficients<CF>(bs)[row[ROW_COEFFS]]);
    hi_t sc = row[ROW_HEADER_WORDS];
    free(row);
    while ((row = sparse_width<CF>::reduce(dr, mat, bs, pivs, sc, i, st)) != NULL) {
        CF *cf = mcf[i];
        normalize_new_row(row, cf, st, st->application_nr_mult);
        sc = row[ROW_HEADER_WORDS];
        if (claim_pivot(pivs, sc, row)) {
            clear_accumulator_columns(dr, row);
            return 1;
        }
        free(row);
        free(cf);
        mcf[i] = NULL;
    }
    return 0;
}

struct echelon_work {
    hm_t **pivs;
    int64_t *dr;
};

template <typename CF> echelon_work start_echelon_form(mat_t *mat, const int nthrds)
{
    CF **&mcf = coefficients<CF>(mat);
    mcf = (CF **)checked_realloc(mcf, (size_t)(mat->nrl ? mat->nrl : 1) * sizeof(CF *));
    memset(mcf, 0, (size_t)mat->nrl * sizeof(CF *));
    echelon_work w;
    w.pivs = (hm_t **)checked_calloc(mat->nc ? mat->nc : 1, sizeof(hm_t *));
    for (len_t k = 0; k < mat->nru; ++k) w.pivs[mat->rr[k][ROW_HEADER_WORDS]] = mat->rr[k];
    w.dr = (int64_t *)checked_calloc((size_t)nthrds * (mat->nc ? mat->nc : 1), sizeof(int64_t));
    return w;
}

void release_reducers(mat_t *mat, hm_t **pivs)
{
    for (len_t k = 0; k < mat->nru; ++k) {
        pivs[mat->rr[k][ROW_HEADER_WORDS]] = NULL;
        free(mat->rr[k]);
        mat->rr[k] = NULL;
    }
}

template <typename CF> void finish_echelon_form(mat_t *mat, echelon_work &w, const len_t np, stat_t *st,
                                                const double ct, const double rt)
{
    free(w.pivs);
    free(w.dr);
    mat->tr = (hm_t **)checked_realloc(mat->tr, (size_t)(np ? np : 1) * sizeof(hm_t *));
    mat->np = mat->nr = mat->sz = np;
    st->num_zerored += (int64_t)mat->nrl - (int64_t)np;
    st->la_ctime += cputime() - ct;
    st->la_rtime += realtime() - rt;
    if (st->info_level > 1) {
        printf("%7u new %7u zero", np, mat->nrl - np);
        fflush(stdout);
    }
}

template <typename CF> void trace_linear_algebra_of_width(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st)
{
    const double ct = cputime();
    const double rt = realtime();
    const int nthrds = st->nthrds > 0 ? st->nthrds : 1;
    echelon_work w = start_echelon_form<CF>(mat, nthrds);
    const len_t nc = mat->nc;
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t i = 0; i < mat->nrl; ++i)
        learn_lower_row<CF>(i, w.dr + (size_t)omp_get_thread_num() * nc, mat, bs, w.pivs, st);
    // tr[i] now names the pivot that row i gave; the trace reads it with the reducers.
    construct_trace(trace, mat);
    release_reducers(mat, w.pivs);
    const len_t np = back_reduce_new_pivots<CF>(mat, bs, w.pivs, w.dr, st);
    finish_echelon_form<CF>(mat, w, np, st, ct, rt);
}

// The pivots installed before a row reduced to zero, with their coefficients.
template <typename CF> len_t release_installed_pivots(mat_t *mat, hm_t **pivs)
{
    CF **mcf = coefficients<CF>(mat);
    len_t n = 0;
    for (len_t c = mat->ncl; c < mat->nc; ++c) {
        hm_t *row = pivs[c];
        if (row == NULL) continue;
        free(mcf[row[ROW_COEFFS]]);
        mcf[row[ROW_COEFFS]] = NULL;
        free(row);
        pivs[c] = NULL;
        n++;
    }
    return n;
}

template <typename CF> int application_linear_algebra_of_width(mat_t *mat, const bs_t *bs, stat_t *st)
{
    const double ct = cputime();
    const double rt = realtime();
    const int nthrds = st->nthrds > 0 ? st->nthrds : 1;
    echelon_work w = start_echelon_form<CF>(mat, nthrds);
    const len_t nc = mat->nc;
    std::atomic<int> flag(1);
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t i = 0; i < mat->nrl; ++i) {
        if (flag.load(std::memory_order_relaxed) == 0) {
            // Skipped without being loaded; its row array is still ours to release.
            free(mat->tr[i]);
            mat->tr[i] = NULL;
            continue;
        }
        if (!apply_lower_row<CF>(i, w.dr + (size_t)omp_get_thread_num() * nc, mat, bs, w.pivs, st)) {
            fprintf(stderr, "Unlucky prime detected, row reduced to zero.");
            flag.store(0, std::memory_order_relaxed);
        }
    }
    release_reducers(mat, w.pivs);
    if (flag.load() == 1) {
        const len_t np = back_reduce_new_pivots<CF>(mat, bs, w.pivs, w.dr, st);
        finish_echelon_form<CF>(mat, w, np, st, ct, rt);
        return 0;
    }
    // Nothing of this matrix survives: the caller abandons the prime.
    const len_t installed = release_installed_pivots<CF>(mat, w.pivs);
    free(w.pivs);
    free(w.dr);
    mat->np = mat->nr = mat->sz = 0;
    st->num_zerored += (int64_t)mat->nrl - (int64_t)installed;
    st->la_ctime += cputime() - ct;
    st->la_rtime += realtime() - rt;
    if (st->info_level > 1) {
        printf("%7u new %7ld zero", installed, (long)((int64_t)mat->nrl - (int64_t)installed));
        fflush(stdout);
    }
    return 1;
}

} // namespace

void exact_trace_sparse_linear_algebra_ff_32(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st)
{
    trace_linear_algebra_of_width<cf32_t>(trace, mat, bs, st);
}
void exact_trace_sparse_linear_algebra_ff_16(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st)
{
    trace_linear_algebra_of_width<cf16_t>(trace, mat, bs, st);
}
void exact_trace_sparse_linear_algebra_ff_8(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st)
{
    trace_linear_algebra_of_width<cf8_t>(trace, mat, bs, st);
}
int exact_application_sparse_linear_algebra_ff_32(mat_t *mat, const bs_t *bs, stat_t *st)
{
    return application_linear_algebra_of_width<cf32_t>(mat, bs, st);
}
int exact_application_sparse_linear_algebra_ff_16(mat_t *mat, const bs_t *bs, stat_t *st)
{
    return application_linear_algebra_of_width<cf16_t>(mat, bs, st);
}
int exact_application_sparse_linear_algebra_ff_8(mat_t *mat, const bs_t *bs, stat_t *st)
{
    return application_linear_algebra_of_width<cf8_t>(mat, bs, st);
}
