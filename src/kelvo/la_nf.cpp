// Remainders of polynomials modulo the reducers of a normal-form matrix.
#include "kelvo/la_special.h"

#include "kelvo/la.h"
#include "kelvo/memory.h"

#include <omp.h>

#include <cstring>

void exact_sparse_reduced_echelon_form_nf_ff_32(mat_t *mat, const bs_t *tbr, const bs_t *bs, stat_t *st)
{
    const double ct = cputime();
    const double rt = realtime();
    const len_t nc = mat->nc;
    const len_t nrl = mat->nrl;
    const int nthrds = st->nthrds > 0 ? st->nthrds : 1;
    mat->cf_32 = (cf32_t **)checked_realloc(mat->cf_32, (nrl ? nrl : 1) * sizeof(cf32_t *));
    memset(mat->cf_32, 0, (nrl ? nrl : 1) * sizeof(cf32_t *));
    hm_t **pivs = (hm_t **)checked_calloc((size_t)nc + 1, sizeof(hm_t *));
    for (len_t k = 0; k < mat->nru; ++k) pivs[mat->rr[k][ROW_HEADER_WORDS]] = mat->rr[k];
    int64_t *dr = (int64_t *)checked_calloc((size_t)nthrds * (nc + 1), sizeof(int64_t));
    // No pivot is installed: every row is reduced by the basis reducers alone, so the rows
    // are independent and the result does not depend on the thread count.
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t i = 0; i < nrl; ++i) {
        int64_t *d = dr + (size_t)omp_get_thread_num() * (nc + 1);
        hm_t *row = mat->tr[i];
        mat->tr[i] = NULL;
        if (row == NULL) continue;
        if (row[ROW_LENGTH] == 0) {
            free(row);
            continue;
        }
        load_row_into_accumulator(d, row, tbr->cf_32[row[ROW_COEFFS]]);
        const hi_t sc = first_column(row);
        free(row);
        hm_t *res = reduce_dense_row_by_known_pivots_sparse_ff_32(d, mat, bs, pivs, sc, i, st);
        if (res != NULL) clear_accumulator_columns(d, res);
        mat->tr[i] = res;
    }
    for (len_t k = 0; k < mat->nru; ++k) {
        free(mat->rr[k]);
        mat->rr[k] = NULL;
    }
    free(pivs);
    free(dr);
    mat->sz = mat->nr = mat->np = nrl;
    st->la_ctime += cputime() - ct;
    st->la_rtime += realtime() - rt;
}
