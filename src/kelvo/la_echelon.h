// The skeleton the parallel sparse echelon forms share: the pivot table and accumulators of
// one matrix, the claim of a new pivot, and the reduction of one row until it gives a new
// pivot or vanishes. What differs between the plain, learning and applying forms (which
// kernel reduces, what is counted) is a policy type.
#pragma once

#include "kelvo/la.h"
#include "kelvo/invariant.h"
#include "kelvo/memory.h"

#include <omp.h>

#include <atomic>
#include <cstring>

// Installs row as the pivot of column c unless another thread got there first. The row
// and its coefficient array are complete before the claim; the release half of the
// exchange publishes them, and a kernel that reads the slot (an acquire load) sees the
// whole row. A lost claim leaves the candidate with its owner, who frees it.
inline bool claim_pivot(hm_t **pivs, const len_t c, hm_t *row)
{
    hm_t *expected = NULL;
    return std::atomic_ref<hm_t *>(pivs[c]).compare_exchange_strong(expected, row, std::memory_order_acq_rel,
                                                                    std::memory_order_acquire);
}

// Pivot table (nc slots, the reducer rows in place) and one accumulator of nc entries per
// thread, all zero.
struct echelon_work {
    hm_t **pivs;
    int64_t *dr;
};

// The rows of mat use columns below nc and each reducer has a column of its own.
template <typename CF> echelon_work start_echelon_form(mat_t *mat, const int nthrds)
{
    CF **&mcf = coefficients<CF>(mat);
    mcf = (CF **)checked_realloc(mcf, (size_t)(mat->nrl ? mat->nrl : 1) * sizeof(CF *));
    memset(mcf, 0, (size_t)mat->nrl * sizeof(CF *));
    echelon_work w;
    w.pivs = (hm_t **)checked_calloc(mat->nc ? mat->nc : 1, sizeof(hm_t *));
    for (len_t k = 0; k < mat->nru; ++k) {
        const hm_t *r = mat->rr[k];
        TARVIK_ASSERT(r[ROW_LENGTH] > 0 && r[ROW_HEADER_WORDS + r[ROW_LENGTH] - 1] < mat->nc);
        TARVIK_ASSERT(w.pivs[r[ROW_HEADER_WORDS]] == NULL);
        w.pivs[r[ROW_HEADER_WORDS]] = mat->rr[k];
    }
#ifndef NDEBUG
    for (len_t i = 0; i < mat->nrl; ++i) {
        const hm_t *r = mat->tr[i];
        TARVIK_ASSERT(r[ROW_LENGTH] <= mat->nc);
        TARVIK_ASSERT(r[ROW_LENGTH] == 0 || r[ROW_HEADER_WORDS + r[ROW_LENGTH] - 1] < mat->nc);
    }
#endif
    w.dr = (int64_t *)checked_calloc((size_t)nthrds * (mat->nc ? mat->nc : 1), sizeof(int64_t));
    return w;
}

// The reducer rows leave the pivot table and are released.
inline void release_reducers(mat_t *mat, hm_t **pivs)
{
    for (len_t k = 0; k < mat->nru; ++k) {
        pivs[mat->rr[k][ROW_HEADER_WORDS]] = NULL;
        free(mat->rr[k]);
        mat->rr[k] = NULL;
    }
}

// Releases the work, keeps the np rows of mat->tr and books the round.
inline void finish_echelon_form(mat_t *mat, echelon_work &w, const len_t np, stat_t *st, const double ct,
                                const double rt)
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

// Runs f(i, dr_of_this_thread) for every row i of mat->tr on the run's threads. Rows are
// handed out one by one: their costs differ by orders of magnitude.
template <typename F> void for_each_lower_row(mat_t *mat, int64_t *dr, const stat_t *st, F &&f)
{
    const len_t nc = mat->nc;
    const len_t nrl = mat->nrl;
    const int nthrds = st->nthrds > 0 ? st->nthrds : 1;
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t i = 0; i < nrl; ++i) f(i, dr + (size_t)omp_get_thread_num() * nc);
}

// Row i of mat->tr, reduced until it gives a new pivot: returns the installed row, or NULL
// when the row vanished. Policy supplies
//   reduce<CF>(i, dr, mat, bs, pivs, from, bi, mh, st): the known-pivot kernel of the form;
//   normalize<CF>(row, cf, st): makes a new row monic (and counts it if the form counts).
// Invariant of the loop: dr holds row i minus a combination of pivots, zero left of sc, and
// its nonzero entries are the candidate's terms (unnormalised); a lost claim at sc means
// another thread put a pivot there, so the kernel continues on the same dr from sc. dr is all zero on entry and
// again on return, and mat->cf_W[i] holds the installed row's coefficients.
template <typename CF, typename Policy>
inline hm_t *reduce_row_to_new_pivot(const len_t i, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t **pivs, stat_t *st)
{
    CF **mcf = coefficients<CF>(mat);
    hm_t *row = mat->tr[i];
    mat->tr[i] = NULL;
    if (row[ROW_LENGTH] == 0) {
        free(row);
        return NULL;
    }
    const len_t bi = row[ROW_BASIS_INDEX], mh = row[ROW_MULTIPLIER];
    load_row_into_accumulator(dr, row, coefficients<CF>(bs)[row[ROW_COEFFS]]);
    hi_t sc = row[ROW_HEADER_WORDS];
    free(row);
    while ((row = Policy::template reduce<CF>(i, dr, mat, bs, pivs, sc, bi, mh, st)) != NULL) {
        CF *cf = mcf[i];
        Policy::template normalize<CF>(row, cf, st);
        sc = row[ROW_HEADER_WORDS];
        TARVIK_ASSERT(sc < mat->nc && row[ROW_LENGTH] <= mat->nc - sc);
        if (claim_pivot(pivs, sc, row)) {
            clear_accumulator_columns(dr, row);
            return row;
        }
        free(row);
        free(cf);
        mcf[i] = NULL;
    }
    return NULL;
}

// The plain form: the width's known-pivot kernel, nothing counted.
struct plain_rows {
    template <typename CF>
    static hm_t *reduce(const len_t i, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t from,
                        const len_t, const len_t, stat_t *st)
    {
        return sparse_width<CF>::reduce(dr, mat, bs, pivs, from, i, st);
    }
    template <typename CF> static void normalize(hm_t *row, CF *cf, stat_t *st)
    {
        if (cf[0] != 1) sparse_width<CF>::normalize(cf, row[ROW_UNROLL_REST], row[ROW_LENGTH], st->fc);
    }
};
