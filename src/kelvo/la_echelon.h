// The row loop the parallel sparse echelon forms share: the reduction of one row until it
// gives a new pivot or vanishes, on the run's threads. What differs between the plain,
// learning and applying forms (which kernel reduces, what is counted) is a policy type; the
// pivot table, its claim and the bookkeeping around are in la.h.
#pragma once

#include "kelvo/la.h"
#include "kelvo/parallel_work.h"

#include <omp.h>

// Runs f(i, dr_of_this_thread) for every row i of mat->tr on the run's threads. Rows are
// handed out one by one: their costs differ by orders of magnitude.
template <typename F> void for_each_lower_row(mat_t *mat, int64_t *dr, const stat_t *st, F &&f)
{
    const len_t nc = mat->nc;
    const len_t nrl = mat->nrl;
    // A small matrix is reduced sooner by one thread than by a team that must be woken.
    const bool small = (uint64_t)nrl * nc < parallel_work().rows_times_columns;
    const int nthrds = st->nthrds > 1 && !small ? st->nthrds : 1;
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t i = 0; i < nrl; ++i) f(i, dr + (size_t)omp_get_thread_num() * nc);
}

// The accumulator dr (zero left of sc), reduced until it gives a new pivot whose coefficients
// land in mat->cf_W[slot]: returns the installed row, or NULL when dr vanished.
template <typename CF, typename Policy>
inline hm_t *reduce_accumulator_to_new_pivot(const len_t slot, int64_t *dr, hi_t sc, const len_t bi, const len_t mh,
                                             mat_t *mat, const bs_t *bs, hm_t **pivs, stat_t *st)
{
    CF **mcf = coefficients<CF>(mat);
    hm_t *row;
    while ((row = Policy::template reduce<CF>(slot, dr, mat, bs, pivs, sc, bi, mh, st)) != NULL) {
        CF *cf = mcf[slot];
        Policy::template normalize<CF>(row, cf, st);
        sc = row[ROW_HEADER_WORDS];
        TARVIK_ASSERT(sc < mat->nc && row[ROW_LENGTH] <= mat->nc - sc);
        if (claim_pivot(pivs, sc, row)) {
            clear_accumulator_columns(dr, row);
            return row;
        }
        free(row);
        free(cf);
        mcf[slot] = NULL;
    }
    return NULL;
}

// Row i of mat->tr, reduced until it gives a new pivot: returns the installed row, or NULL
// when the row vanished; the row itself is released unless the matrix only borrows its
// rows. Policy supplies
//   owns_rows: false when the rows to reduce belong to someone else (a replay layout);
//   reduce<CF>(i, dr, mat, bs, pivs, from, bi, mh, st): the known-pivot kernel of the form;
//   normalize<CF>(row, cf, st): makes a new row monic (and counts it if the form counts).
// Invariant of the loop: dr holds row i minus a combination of pivots, zero left of sc, and
// its nonzero entries are the candidate's terms (unnormalised); a lost claim at sc means
// another thread put a pivot there, so the kernel continues on the same dr from sc. dr is
// all zero on entry and again on return; mat->cf_W[i] holds the installed row's coefficients.
template <typename CF, typename Policy>
inline hm_t *reduce_row_to_new_pivot(const len_t i, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t **pivs, stat_t *st)
{
    hm_t *row = mat->tr[i];
    mat->tr[i] = NULL;
    if (row[ROW_LENGTH] == 0) {
        if (Policy::owns_rows) free(row);
        return NULL;
    }
    const len_t bi = row[ROW_BASIS_INDEX], mh = row[ROW_MULTIPLIER];
    load_row_into_accumulator(dr, row, coefficients<CF>(bs)[row[ROW_COEFFS]]);
    const hi_t sc = row[ROW_HEADER_WORDS];
    if (Policy::owns_rows) free(row);
    return reduce_accumulator_to_new_pivot<CF, Policy>(i, dr, sc, bi, mh, mat, bs, pivs, st);
}

// The plain form: the width's known-pivot kernel, nothing counted.
struct plain_rows {
    static constexpr bool owns_rows = true;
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
