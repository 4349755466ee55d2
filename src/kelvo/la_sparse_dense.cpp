// Sparse-dense echelon forms. The F4 matrix is split into the reducers (A | B) and the rows to
// reduce (C | D): the rows to reduce are first reduced by the reducers alone, sparsely, which
// leaves D - C·A⁻¹·B as dense right-block rows; these are then reduced with dense pivots,
// exactly (option 1) or through random combinations (options 42 and 43), interreduced, and
// turned back into sparse rows. The output equals that of the exact sparse form, except that
// the coefficient slots of the new rows are numbered 0 .. np - 1 in output order.
//
// Dense pivots nps[c] (c a right-block column) hold ncr - c coefficients, lead 1; a slot
// changes once, from NULL to a finished row, by a compare-and-swap with release ordering.
#include "kelvo/la.h"
#include "kelvo/la_random.h"

#include <omp.h>

#include <vector>

namespace {

// The dense kernels and the dense normalisation of one width; the 32-bit width goes through
// the slots, which hold the kernels of the prime's class.
template <typename CF> struct dense_width;
template <> struct dense_width<cf8_t> {
    static constexpr auto old_pivots = reduce_dense_row_by_old_pivots_ff_8;
    static constexpr auto all_pivots = reduce_dense_row_by_all_pivots_ff_8;
    static constexpr auto new_pivots = reduce_dense_row_by_dense_new_pivots_ff_8;
    static constexpr auto normalize = normalize_dense_matrix_row_ff_8;
};
template <> struct dense_width<cf16_t> {
    static constexpr auto old_pivots = reduce_dense_row_by_old_pivots_ff_16;
    static constexpr auto all_pivots = reduce_dense_row_by_all_pivots_ff_16;
    static constexpr auto new_pivots = reduce_dense_row_by_dense_new_pivots_ff_16;
    static constexpr auto normalize = normalize_dense_matrix_row_ff_16;
};
template <> struct dense_width<cf32_t> {
    static cf32_t *old_pivots(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                              const uint32_t fc)
    {
        return reduce_dense_row_by_old_pivots_ff_32(dr, mat, bs, pivs, dpiv, fc);
    }
    static cf32_t *all_pivots(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc, hm_t *const *pivs,
                              cf32_t *const *dpivs, const uint32_t fc)
    {
        return reduce_dense_row_by_all_pivots_ff_32(dr, mat, bs, pc, pivs, dpivs, fc);
    }
    static cf32_t *new_pivots(int64_t *dr, len_t *pc, cf32_t *const *pivs, const len_t ncr, const uint32_t fc)
    {
        return reduce_dense_row_by_dense_new_pivots_ff_32(dr, pc, pivs, ncr, fc);
    }
    static constexpr auto normalize = normalize_dense_matrix_row_ff_32;
};

inline int thread_count(const stat_t *st)
{
    return st->nthrds > 0 ? st->nthrds : 1;
}

template <typename CF> len_t filled_slots(CF *const *slots, const len_t n)
{
    len_t k = 0;
    for (len_t i = 0; i < n; ++i) k += slots[i] != NULL;
    return k;
}

// The pivot table of the reducers: slot k holds the reducer that leads column k.
std::vector<hm_t *> reducer_pivots(const mat_t *mat)
{
    std::vector<hm_t *> pivs(mat->nc, NULL);
    for (len_t k = 0; k < mat->nru; ++k) pivs[mat->rr[k][ROW_HEADER_WORDS]] = mat->rr[k];
    return pivs;
}

void release_reducers(mat_t *mat)
{
    for (len_t k = 0; k < mat->nru; ++k) {
        free(mat->rr[k]);
        mat->rr[k] = NULL;
    }
}

// Row i reduced by the reducers alone: its right-block part as a dense array, or NULL.
// The accumulator is all zero on entry and again on return: the kernel leaves the pivot
// block zero (every pivot-block column has a reducer) and the right block as its result.
template <typename CF>
CF *reduce_by_reducers(const len_t i, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const uint32_t fc)
{
    hm_t *row = mat->tr[i];
    mat->tr[i] = NULL;
    if (row[ROW_LENGTH] == 0) {
        free(row);
        return NULL;
    }
    load_row_into_accumulator(dr, row, coefficients<CF>(bs)[row[ROW_COEFFS]]);
    const hi_t sc = row[ROW_HEADER_WORDS];
    free(row);
    CF *d = dense_width<CF>::old_pivots(dr, mat, bs, pivs, sc, fc);
    memset(dr + mat->ncl, 0, (size_t)mat->ncr * sizeof(int64_t));
    return d;
}

template <typename CF> CF **sparse_AB_CD(mat_t *mat, const bs_t *bs, stat_t *st)
{
    const len_t nc = mat->nc;
    const len_t nrl = mat->nrl;
    const int nthrds = thread_count(st);
    const std::vector<hm_t *> pivs = reducer_pivots(mat);
    CF **drs = (CF **)checked_calloc(nrl, sizeof(CF *));
    std::vector<int64_t> dr((size_t)nthrds * nc, 0);
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t i = 0; i < nrl; ++i)
        drs[i] = reduce_by_reducers<CF>(i, dr.data() + (size_t)omp_get_thread_num() * nc, mat, bs, pivs.data(), st->fc);
    release_reducers(mat);
    len_t np = 0;
    for (len_t i = 0; i < nrl; ++i)
        if (drs[i] != NULL) drs[np++] = drs[i];
    mat->np = np;
    if (np == 0) {
        free(drs);
        return NULL;
    }
    return drs;
}

// Rows whose first column is still free become pivots at once (shifted to start there,
// normalised); the others are returned to be reduced.
template <typename CF>
std::vector<CF *> direct_pivots(CF **drs, const len_t n, CF **nps, const len_t ncr, const uint32_t fc)
{
    std::vector<CF *> tbr;
    tbr.reserve(n);
    for (len_t i = 0; i < n; ++i) {
        CF *row = drs[i];
        len_t j = 0;
        while (row[j] == 0) ++j;
        if (nps[j] != NULL) {
            tbr.push_back(row);
            continue;
        }
        memmove(row, row + j, (size_t)(ncr - j) * sizeof(CF));
        row = (CF *)checked_realloc(row, (size_t)(ncr - j) * sizeof(CF));
        dense_width<CF>::normalize(row, ncr - j, fc);
        nps[j] = row;
    }
    return tbr;
}

// Reduces the dense accumulator dr (ncr entries) from column 0 against nps and installs
// what is left as a new pivot; a lost claim continues from the column where it lost.
template <typename CF> void install_dense_reduction(int64_t *dr, CF **nps, const len_t ncr, const uint32_t fc)
{
    len_t pc = 0;
    CF *row;
    while ((row = dense_width<CF>::new_pivots(dr, &pc, nps, ncr, fc)) != NULL) {
        if (claim_pivot(nps, pc, row)) return;
        free(row);
    }
}

template <typename CF> void exact_dense(CF **nps, CF *const *tbr, const len_t ntr, const len_t ncr, const stat_t *st)
{
    const int nthrds = thread_count(st);
    std::vector<int64_t> dr((size_t)nthrds * ncr, 0);
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t i = 0; i < ntr; ++i) {
        int64_t *d = dr.data() + (size_t)omp_get_thread_num() * ncr;
        for (len_t j = 0; j < ncr; ++j) d[j] = tbr[i][j];
        free(tbr[i]);
        install_dense_reduction(d, nps, ncr, st->fc);
    }
}

// Blocks of the dense rows tbr, reduced through random combinations; a block ends at its
// first combination that reduces to zero, and its rows are released then.
template <typename CF>
void probabilistic_dense(CF **nps, CF *const *tbr, const len_t ntr, const len_t ncr, const stat_t *st)
{
    const int nthrds = thread_count(st);
    const block_schedule bl = random_blocks(ntr);
    const int64_t mod2 = (int64_t)combination_bound(st->fc, (int32_t)(8 * sizeof(CF)));
    const uint64_t lim = largest_multiplier(st->fc);
    const uint64_t seed = draw_run_seed();
    std::vector<int64_t> dr((size_t)nthrds * ncr, 0);
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t b = 0; b < bl.nb; ++b) {
        const len_t m = bl.size(b, ntr);
        if (m == 0) continue;
        CF *const *rows = tbr + bl.first(b);
        int64_t *d = dr.data() + (size_t)omp_get_thread_num() * ncr;
        multiplier_source rng(seed, b);
        for (len_t k = 0; k < m; ++k) {
            memset(d, 0, (size_t)ncr * sizeof(int64_t));
            for (len_t j = 0; j < m; ++j) subtract_dense_multiple(d, rows[j], ncr, (int64_t)rng.draw(lim), mod2);
            len_t pc = 0;
            CF *row;
            bool installed = false;
            while ((row = dense_width<CF>::new_pivots(d, &pc, nps, ncr, st->fc)) != NULL) {
                if ((installed = claim_pivot(nps, pc, row))) break;
                free(row);
            }
            if (!installed) break;
        }
        for (len_t j = 0; j < m; ++j) free(rows[j]);
    }
}

// Option 42: blocks of the sparse rows to reduce, each reduced through random combinations by
// the reducers and the dense pivots of the right block at once.
template <typename CF> void probabilistic_sparse_dense_echelon_form(mat_t *mat, const bs_t *bs, CF **nps, stat_t *st)
{
    const len_t nc = mat->nc;
    const len_t ncl = mat->ncl;
    const len_t nrl = mat->nrl;
    const int nthrds = thread_count(st);
    const std::vector<hm_t *> pivs = reducer_pivots(mat);
    const block_schedule bl = random_blocks(nrl);
    const int64_t mod2 = (int64_t)((uint64_t)st->fc * st->fc);
    const uint64_t lim = st->fc - 1;
    const uint64_t seed = draw_run_seed();
    CF *const *bcf = coefficients<CF>(bs);
    std::vector<int64_t> dr((size_t)nthrds * nc, 0);
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t b = 0; b < bl.nb; ++b) {
        const len_t m = bl.size(b, nrl);
        if (m == 0) continue;
        hm_t *const *rows = mat->tr + bl.first(b);
        int64_t *d = dr.data() + (size_t)omp_get_thread_num() * nc;
        multiplier_source rng(seed, b);
        for (len_t k = 0; k < m; ++k) {
            memset(d, 0, (size_t)nc * sizeof(int64_t));
            for (len_t j = 0; j < m; ++j)
                subtract_sparse_multiple(d, rows[j], bcf[rows[j][ROW_COEFFS]], (int64_t)rng.draw(lim), mod2);
            len_t pc = 0;
            CF *row;
            bool installed = false;
            while ((row = dense_width<CF>::all_pivots(d, mat, bs, &pc, pivs.data(), nps, st->fc)) != NULL) {
                if ((installed = claim_pivot(nps, pc, row))) break;
                free(row);
                // The pivot block is reduced to zero already; rescan only the right block.
                pc = ncl;
            }
            if (!installed) break;
        }
        for (len_t j = 0; j < m; ++j) {
            free(mat->tr[bl.first(b) + j]);
            mat->tr[bl.first(b) + j] = NULL;
        }
    }
    release_reducers(mat);
    mat->np = filled_slots(nps, mat->ncr);
}

// From the rightmost pivot on, each pivot is reduced by the (already interreduced) pivots to
// its right; column c stays its first free column, so the result keeps ncr - c entries.
template <typename CF> CF **interreduce_dense(CF **dm, const len_t ncr, const uint32_t fc)
{
    std::vector<int64_t> dr(ncr, 0);
    for (len_t c = ncr; c-- > 0;) {
        CF *row = dm[c];
        if (row == NULL) continue;
        for (len_t j = 0; j < c; ++j) dr[j] = 0;
        for (len_t j = c; j < ncr; ++j) dr[j] = row[j - c];
        free(row);
        dm[c] = NULL;
        len_t pc = c;
        dm[c] = dense_width<CF>::new_pivots(dr.data(), &pc, dm, ncr, fc);
    }
    return dm;
}

// The np dense pivots as sparse rows, rightmost first: tr[l] uses coefficient slot l.
template <typename CF> void convert_to_sparse_rows(mat_t *mat, CF *const *dm)
{
    const len_t np = mat->np;
    if (np == 0) return;
    const len_t ncl = mat->ncl;
    const len_t ncr = mat->ncr;
    mat->tr = (hm_t **)checked_realloc(mat->tr, (size_t)np * sizeof(hm_t *));
    CF **&mcf = coefficients<CF>(mat);
    mcf = (CF **)checked_realloc(mcf, (size_t)np * sizeof(CF *));
    len_t l = 0;
    for (len_t c = ncr; c-- > 0;) {
        const CF *d = dm[c];
        if (d == NULL) continue;
        len_t n = 0;
        for (len_t j = 0; j < ncr - c; ++j) n += d[j] != 0;
        hm_t *row = (hm_t *)checked_malloc((ROW_HEADER_WORDS + (size_t)n) * sizeof(hm_t));
        CF *cf = (CF *)checked_malloc((size_t)n * sizeof(CF));
        len_t k = 0;
        for (len_t j = 0; j < ncr - c; ++j) {
            if (d[j] == 0) continue;
            row[ROW_HEADER_WORDS + k] = ncl + c + j;
            cf[k++] = d[j];
        }
        row[ROW_DEGREE] = 0;
        row[ROW_BASIS_INDEX] = 0;
        row[ROW_MULTIPLIER] = 0;
        row[ROW_COEFFS] = l;
        row[ROW_UNROLL_REST] = n % 4;
        row[ROW_LENGTH] = n;
        mat->tr[l] = row;
        mcf[l] = cf;
        l++;
    }
}

// Interreduction, conversion and the bookkeeping shared by the three forms.
template <typename CF>
void finish_sparse_dense(mat_t *mat, std::vector<CF *> &nps, const len_t nrl, stat_t *st, const double ct,
                         const double rt)
{
    const len_t ncr = mat->ncr;
    interreduce_dense(nps.data(), ncr, st->fc);
    mat->np = filled_slots(nps.data(), ncr);
    convert_to_sparse_rows<CF>(mat, nps.data());
    for (CF *d : nps) free(d);
    record_echelon_form(st, nrl, mat->np, ct, rt);
}

// Options 1 (exact dense phase) and 43 (probabilistic dense phase).
template <typename CF, bool Probabilistic> void sparse_then_dense(mat_t *mat, const bs_t *bs, stat_t *st)
{
    const double ct = cputime();
    const double rt = realtime();
    const len_t nrl = mat->nrl;
    const len_t ncr = mat->ncr;
    std::vector<CF *> nps(ncr, NULL);
    CF **drs = sparse_AB_CD<CF>(mat, bs, st);
    std::vector<CF *> tbr = direct_pivots(drs, mat->np, nps.data(), ncr, st->fc);
    free(drs);
    if (Probabilistic)
        probabilistic_dense(nps.data(), tbr.data(), (len_t)tbr.size(), ncr, st);
    else
        exact_dense(nps.data(), tbr.data(), (len_t)tbr.size(), ncr, st);
    finish_sparse_dense(mat, nps, nrl, st, ct, rt);
}

template <typename CF> void probabilistic_sparse_then_dense(mat_t *mat, const bs_t *bs, stat_t *st)
{
    const double ct = cputime();
    const double rt = realtime();
    const len_t nrl = mat->nrl;
    std::vector<CF *> nps(mat->ncr, NULL);
    probabilistic_sparse_dense_echelon_form(mat, bs, nps.data(), st);
    finish_sparse_dense(mat, nps, nrl, st, ct, rt);
}

} // namespace

#define SPARSE_DENSE_MEMBERS(W, CF)                                                                         \
    void exact_sparse_dense_linear_algebra_ff_##W(mat_t *mat, const bs_t *bs, stat_t *st)                   \
    {                                                                                                        \
        sparse_then_dense<CF, false>(mat, bs, st);                                                           \
    }                                                                                                        \
    void probabilistic_sparse_dense_linear_algebra_ff_##W##_2(mat_t *mat, const bs_t *bs, stat_t *st)        \
    {                                                                                                        \
        sparse_then_dense<CF, true>(mat, bs, st);                                                            \
    }                                                                                                        \
    void probabilistic_sparse_dense_linear_algebra_ff_##W(mat_t *mat, const bs_t *bs, stat_t *st)           \
    {                                                                                                        \
        probabilistic_sparse_then_dense<CF>(mat, bs, st);                                                    \
    }                                                                                                        \
    CF **sparse_AB_CD_linear_algebra_ff_##W(mat_t *mat, const bs_t *bs, stat_t *st)                          \
    {                                                                                                        \
        return sparse_AB_CD<CF>(mat, bs, st);                                                                \
    }                                                                                                        \
    void exact_dense_linear_algebra_ff_##W(CF **nps, CF *const *tbr, const len_t ntr, const len_t ncr,       \
                                           const stat_t *st)                                                 \
    {                                                                                                        \
        exact_dense<CF>(nps, tbr, ntr, ncr, st);                                                             \
    }                                                                                                        \
    void probabilistic_dense_linear_algebra_ff_##W(CF **nps, CF *const *tbr, const len_t ntr, const len_t ncr, \
                                                   const stat_t *st)                                         \
    {                                                                                                        \
        probabilistic_dense<CF>(nps, tbr, ntr, ncr, st);                                                     \
    }                                                                                                        \
    void probabilistic_sparse_dense_echelon_form_ff_##W(mat_t *mat, const bs_t *bs, CF **nps, stat_t *st)     \
    {                                                                                                        \
        probabilistic_sparse_dense_echelon_form<CF>(mat, bs, nps, st);                                       \
    }                                                                                                        \
    CF **interreduce_dense_matrix_ff_##W(CF **dm, const len_t ncr, const uint32_t fc)                        \
    {                                                                                                        \
        return interreduce_dense<CF>(dm, ncr, fc);                                                           \
    }                                                                                                        \
    void convert_to_sparse_matrix_rows_ff_##W(mat_t *mat, CF *const *dm)                                     \
    {                                                                                                        \
        convert_to_sparse_rows<CF>(mat, dm);                                                                 \
    }

SPARSE_DENSE_MEMBERS(32, cf32_t)
SPARSE_DENSE_MEMBERS(16, cf16_t)
SPARSE_DENSE_MEMBERS(8, cf8_t)
