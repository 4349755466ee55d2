// Echelon forms of F4 matrices over the rationals, fraction-free: a row is scaled instead of
// divided, so every entry stays an integer; new rows are made primitive with a positive
// first coefficient instead of monic. Same parallel scheme as modulo a prime: one dense
// accumulator of GMP integers per thread, pivots installed by compare-and-swap.
#include "kelvo/la.h"
#include "kelvo/basis.h"
#include "kelvo/memory.h"

#include <omp.h>

#include <atomic>
#include <cstring>

namespace {

mpz_t *new_integers(const size_t n)
{
    mpz_t *a = (mpz_t *)checked_malloc((n ? n : 1) * sizeof(mpz_t));
    for (size_t j = 0; j < n; ++j) mpz_init(a[j]);
    return a;
}

void clear_integers(mpz_t *a, const size_t n)
{
    if (a == NULL) return;
    for (size_t j = 0; j < n; ++j) mpz_clear(a[j]);
    free(a);
}

// Where the kernel finds the coefficients of a pivot and puts those of its result.
struct pivot_sources {
    mpz_t *const *low;  // pivots leading a column below ncl
    mpz_t *const *high; // the others
    mpz_t **out;        // list receiving the new row's coefficients
    len_t reduce_end;   // columns from here on are appended unreduced
};

// Reduces the accumulator R from column dpiv on. Invariant of the column loop: the
// row f * (R, moved entries) is an integer multiple of the input row minus integer
// multiples of pivots, every column below i is zero in R, and the moved entries are the
// columns below i without a pivot. Returns NULL when nothing is left; R is zero on return.
hm_t *reduce_row_fraction_free(mpz_t *dr, const mat_t *mat, hm_t *const *pivs, const hi_t dpiv,
                               const hm_t tmp_pos, const pivot_sources &src)
{
    const len_t nc = mat->nc;
    const len_t ncl = mat->ncl;
    hm_t *row = NULL;
    mpz_t *cf = NULL;
    len_t k = 0;
    mpz_t m, l, f;
    mpz_inits(m, l, f, NULL);
    for (len_t i = dpiv; i < nc; ++i) {
        if (mpz_sgn(dr[i]) == 0) continue;
        const hm_t *piv = i < src.reduce_end ? pivs[i] : NULL;
        if (piv == NULL) {
            if (row == NULL) {
                row = (hm_t *)checked_malloc((ROW_HEADER_WORDS + (size_t)(nc - i)) * sizeof(hm_t));
                cf = (mpz_t *)checked_malloc((size_t)(nc - i) * sizeof(mpz_t));
            }
            mpz_init(cf[k]);
            mpz_swap(cf[k], dr[i]);
            row[ROW_HEADER_WORDS + k] = i;
            k++;
            continue;
        }
        const mpz_t *pcf = i < ncl ? src.low[piv[ROW_COEFFS]] : src.high[piv[ROW_COEFFS]];
        if (mpz_divisible_p(dr[i], pcf[0])) {
            mpz_divexact(m, dr[i], pcf[0]);
        } else {
            mpz_lcm(l, dr[i], pcf[0]);
            mpz_divexact(m, l, pcf[0]);
            mpz_divexact(f, l, dr[i]);
            for (len_t j = 0; j < k; ++j) mpz_mul(cf[j], cf[j], f);
            for (len_t j = i + 1; j < nc; ++j)
                if (mpz_sgn(dr[j]) != 0) mpz_mul(dr[j], dr[j], f);
        }
        // f * R[i] - m * c0 vanishes by construction: the pivot's own column is not touched.
        mpz_set_ui(dr[i], 0);
        const hm_t *t = piv + ROW_HEADER_WORDS;
        const len_t len = piv[ROW_LENGTH];
        for (len_t j = 1; j < len; ++j) mpz_submul(dr[t[j]], m, pcf[j]);
    }
    mpz_clears(m, l, f, NULL);
    if (k == 0) return NULL;
    row = (hm_t *)checked_realloc(row, (ROW_HEADER_WORDS + (size_t)k) * sizeof(hm_t));
    cf = (mpz_t *)checked_realloc(cf, (size_t)k * sizeof(mpz_t));
    row[ROW_DEGREE] = 0;
    row[ROW_BASIS_INDEX] = 0;
    row[ROW_MULTIPLIER] = 0;
    row[ROW_COEFFS] = tmp_pos;
    row[ROW_UNROLL_REST] = k % 4;
    row[ROW_LENGTH] = k;
    src.out[tmp_pos] = cf;
    return row;
}

void copy_row_into_accumulator(mpz_t *dr, const hm_t *row, const mpz_t *cf)
{
    const hm_t *t = row + ROW_HEADER_WORDS;
    for (len_t j = 0; j < row[ROW_LENGTH]; ++j) mpz_set(dr[t[j]], cf[j]);
}

void move_row_into_accumulator(mpz_t *dr, const hm_t *row, mpz_t *cf)
{
    const hm_t *t = row + ROW_HEADER_WORDS;
    for (len_t j = 0; j < row[ROW_LENGTH]; ++j) mpz_swap(dr[t[j]], cf[j]);
}

void make_primitive(const hm_t *row, mpz_t *cf)
{
    if (mpz_cmp_ui(cf[0], 1) != 0) remove_content_of_sparse_matrix_row_qq(cf, row[ROW_UNROLL_REST], row[ROW_LENGTH]);
}

// Row i of the rows to reduce; its accumulator is all zero on entry and on return.
void reduce_lower_row_qq(const len_t i, mpz_t *dr, mat_t *mat, const bs_t *bs, hm_t **pivs,
                         const pivot_sources &src)
{
    hm_t *row = mat->tr[i];
    mat->tr[i] = NULL;
    if (row[ROW_LENGTH] == 0) {
        free(row);
        return;
    }
    copy_row_into_accumulator(dr, row, bs->cf_qq[row[ROW_COEFFS]]);
    hi_t sc = row[ROW_HEADER_WORDS];
    free(row);
    while ((row = reduce_row_fraction_free(dr, mat, pivs, sc, i, src)) != NULL) {
        mpz_t *cf = mat->cf_qq[i];
        make_primitive(row, cf);
        sc = row[ROW_HEADER_WORDS];
        if (claim_pivot(pivs, sc, row)) return;
        // Another thread installed a pivot at sc meanwhile: continue from there.
        move_row_into_accumulator(dr, row, cf);
        clear_integers(cf, row[ROW_LENGTH]);
        free(row);
        mat->cf_qq[i] = NULL;
    }
}

void reduce_lower_rows_qq(mat_t *mat, const bs_t *bs, hm_t **pivs, mpz_t *dr, const pivot_sources &src,
                          const int nthrds)
{
    const len_t nc = mat->nc;
    const len_t nrl = mat->nrl;
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t i = 0; i < nrl; ++i)
        reduce_lower_row_qq(i, dr + (size_t)omp_get_thread_num() * nc, mat, bs, pivs, src);
}

// Interreduces the reducers on the pivot block, from the last column up; their
// coefficients go to mat->cf_ab_qq (slot = leading column), the basis keeps its own.
void interreduce_reducers_qq(mat_t *mat, const bs_t *bs, hm_t **pivs, mpz_t *dr)
{
    const len_t ncl = mat->ncl;
    mat->cf_ab_qq = (mpz_t **)checked_realloc(mat->cf_ab_qq, (size_t)(mat->nru ? mat->nru : 1) * sizeof(mpz_t *));
    memset(mat->cf_ab_qq, 0, (size_t)mat->nru * sizeof(mpz_t *));
    const pivot_sources src{mat->cf_ab_qq, mat->cf_qq, mat->cf_ab_qq, ncl};
    for (len_t idx = ncl; idx-- > 0;) {
        hm_t *row = pivs[idx];
        if (row == NULL) continue;
        copy_row_into_accumulator(dr, row, bs->cf_qq[row[ROW_COEFFS]]);
        pivs[idx] = NULL;
        hm_t *red = reduce_row_fraction_free(dr, mat, pivs, idx, idx, src);
        memcpy(red, row, 3 * sizeof(hm_t));
        free(row);
        make_primitive(red, mat->cf_ab_qq[idx]);
        pivs[idx] = red;
    }
}

void release_interreduced_reducers(mat_t *mat, hm_t **pivs)
{
    for (len_t c = 0; c < mat->ncl; ++c) {
        hm_t *row = pivs[c];
        if (row == NULL) continue;
        clear_integers(mat->cf_ab_qq[row[ROW_COEFFS]], row[ROW_LENGTH]);
        mat->cf_ab_qq[row[ROW_COEFFS]] = NULL;
        free(row);
        pivs[c] = NULL;
    }
    for (len_t k = 0; k < mat->nru; ++k) mat->rr[k] = NULL;
}

void release_reducers(mat_t *mat, hm_t **pivs)
{
    for (len_t k = 0; k < mat->nru; ++k) {
        pivs[mat->rr[k][ROW_HEADER_WORDS]] = NULL;
        free(mat->rr[k]);
        mat->rr[k] = NULL;
    }
}

// New pivots of the right block, from the rightmost one, reduced by the pivots to their
// right; they become mat->tr[0 .. np), the returned np.
len_t back_reduce_new_pivots_qq(mat_t *mat, const bs_t *bs, hm_t **pivs, mpz_t *dr)
{
    const pivot_sources src{bs->cf_qq, mat->cf_qq, mat->cf_qq, mat->nc};
    mat->tr = (hm_t **)checked_realloc(mat->tr, (size_t)(mat->ncr ? mat->ncr : 1) * sizeof(hm_t *));
    len_t np = 0;
    for (len_t i = mat->nc; i-- > mat->ncl;) {
        hm_t *row = pivs[i];
        if (row == NULL) continue;
        const hm_t slot = row[ROW_COEFFS];
        mpz_t *cf = mat->cf_qq[slot];
        move_row_into_accumulator(dr, row, cf);
        clear_integers(cf, row[ROW_LENGTH]);
        free(row);
        mat->cf_qq[slot] = NULL;
        pivs[i] = NULL;
        row = reduce_row_fraction_free(dr, mat, pivs, i, slot, src);
        if (row == NULL) continue;
        make_primitive(row, mat->cf_qq[slot]);
        mat->tr[np++] = row;
        pivs[i] = row;
    }
    return np;
}

void rational_linear_algebra(mat_t *mat, const bs_t *bs, stat_t *st, const int ab_first)
{
    const double ct = cputime();
    const double rt = realtime();
    const len_t nc = mat->nc;
    const len_t nrl = mat->nrl;
    const int nthrds = st->nthrds > 0 ? st->nthrds : 1;

    mat->cf_qq = (mpz_t **)checked_realloc(mat->cf_qq, (size_t)(nrl ? nrl : 1) * sizeof(mpz_t *));
    memset(mat->cf_qq, 0, (size_t)nrl * sizeof(mpz_t *));
    hm_t **pivs = (hm_t **)checked_calloc(nc ? nc : 1, sizeof(hm_t *));
    for (len_t k = 0; k < mat->nru; ++k) pivs[mat->rr[k][ROW_HEADER_WORDS]] = mat->rr[k];
    mpz_t *dr = new_integers((size_t)nthrds * nc);

    if (ab_first) {
        interreduce_reducers_qq(mat, bs, pivs, dr);
        reduce_lower_rows_qq(mat, bs, pivs, dr, pivot_sources{mat->cf_ab_qq, mat->cf_qq, mat->cf_qq, nc}, nthrds);
        release_interreduced_reducers(mat, pivs);
    } else {
        reduce_lower_rows_qq(mat, bs, pivs, dr, pivot_sources{bs->cf_qq, mat->cf_qq, mat->cf_qq, nc}, nthrds);
        release_reducers(mat, pivs);
    }
    const len_t np = back_reduce_new_pivots_qq(mat, bs, pivs, dr);
    free(pivs);
    clear_integers(dr, (size_t)nthrds * nc);
    mat->tr = (hm_t **)checked_realloc(mat->tr, (size_t)(np ? np : 1) * sizeof(hm_t *));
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

hm_t *reduce_dense_row_by_known_pivots_sparse_qq(mpz_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                                 const hi_t dpiv, const hm_t tmp_pos)
{
    return reduce_row_fraction_free(dr, mat, pivs, dpiv, tmp_pos,
                                    pivot_sources{bs->cf_qq, mat->cf_qq, mat->cf_qq, mat->nc});
}

void remove_content_of_sparse_matrix_row_qq(mpz_t *row, const len_t os, const len_t len)
{
    (void)os;
    if (len == 0) return;
    if (len == 1) {
        mpz_set_ui(row[0], 1);
        return;
    }
    mpz_t g;
    mpz_init(g);
    mpz_abs(g, row[0]);
    // The gcd stops at the first 1: most rows are primitive long before their end.
    for (len_t j = 1; j < len && mpz_cmp_ui(g, 1) != 0; ++j) mpz_gcd(g, g, row[j]);
    if (mpz_cmp_ui(g, 1) != 0)
        for (len_t j = 0; j < len; ++j) mpz_divexact(row[j], row[j], g);
    if (mpz_sgn(row[0]) < 0)
        for (len_t j = 0; j < len; ++j) mpz_neg(row[j], row[j]);
    mpz_clear(g);
}

void exact_sparse_reduced_echelon_form_qq(mat_t *mat, const bs_t *bs, hm_t **pivs, mpz_t *dr, stat_t *st)
{
    reduce_lower_rows_qq(mat, bs, pivs, dr, pivot_sources{bs->cf_qq, mat->cf_qq, mat->cf_qq, mat->nc},
                         st->nthrds > 0 ? st->nthrds : 1);
}

void exact_sparse_reduced_echelon_form_ab_first_qq(mat_t *mat, const bs_t *bs, hm_t **pivs, mpz_t *dr, stat_t *st)
{
    reduce_lower_rows_qq(mat, bs, pivs, dr, pivot_sources{mat->cf_ab_qq, mat->cf_qq, mat->cf_qq, mat->nc},
                         st->nthrds > 0 ? st->nthrds : 1);
}

void exact_sparse_linear_algebra_qq(mat_t *mat, const bs_t *bs, stat_t *st)
{
    rational_linear_algebra(mat, bs, st, 0);
}

void exact_sparse_linear_algebra_ab_first_qq(mat_t *mat, const bs_t *bs, stat_t *st)
{
    rational_linear_algebra(mat, bs, st, 1);
}

// The rows' coefficients are copied, never moved, out of the basis: several rows (an
// element and its multiples) share one coefficient array, and with free_basis 0 the
// caller keeps using the basis.
void interreduce_matrix_rows_qq(mat_t *mat, bs_t *bs, stat_t *st, int free_basis)
{
    const len_t nc = mat->nc;
    const len_t nr = mat->nr;
    if (st->info_level > 1) {
        printf("                        ");
        fflush(stdout);
    }
    mat->tr = (hm_t **)checked_realloc(mat->tr, (size_t)(nc ? nc : 1) * sizeof(hm_t *));
    mat->cf_qq = (mpz_t **)checked_realloc(mat->cf_qq, (size_t)(nc ? nc : 1) * sizeof(mpz_t *));
    memset(mat->cf_qq, 0, (size_t)nc * sizeof(mpz_t *));
    hm_t **pivs = (hm_t **)checked_calloc(nc ? nc : 1, sizeof(hm_t *));
    for (len_t k = 0; k < nr; ++k) pivs[mat->rr[k][ROW_HEADER_WORDS]] = mat->rr[k];
    mpz_t *dr = new_integers(nc);
    const pivot_sources src{mat->cf_qq, mat->cf_qq, mat->cf_qq, nc};

    len_t k = nr;
    for (len_t c = nc; c-- > 0;) {
        hm_t *row = pivs[c];
        if (row == NULL) continue;
        copy_row_into_accumulator(dr, row, bs->cf_qq[row[ROW_COEFFS]]);
        free(row);
        pivs[c] = NULL;
        // Every pivot right of c is already a result with coefficients in mat->cf_qq.
        row = reduce_row_fraction_free(dr, mat, pivs, c, c, src);
        if (row == NULL) continue;
        mat->tr[--k] = row;
        pivs[c] = row;
    }
    if (k > 0) memmove(mat->tr, mat->tr + k, (size_t)(nr - k) * sizeof(hm_t *));

    if (free_basis != 0) free_basis_elements(bs);
    free(mat->rr);
    mat->rr = NULL;
    mat->np = nr - k;
    free(pivs);
    clear_integers(dr, nc);
}
