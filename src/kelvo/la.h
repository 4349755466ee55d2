// Linear algebra of the engine: row-reduction kernels modulo a prime and echelon forms.
#pragma once

#include "kelvo/data.h"
#include "kelvo/memory.h"
#include "kelvo/width.h"

#include <atomic>
#include <cstring>

// Known-pivot kernels: reduce the dense accumulator dr from column dpiv on by the sparse
// pivots; return a new sparse row (not normalised, coefficients in mat->cf_W[tmp_pos]) or
// NULL when the row reduced to zero. dr is left reduced modulo p from dpiv on.
hm_t *reduce_dense_row_by_known_pivots_sparse_17_bit(int64_t *dr, mat_t *mat, const bs_t *bs,
                                                     hm_t *const *pivs, const hi_t dpiv,
                                                     const hm_t tmp_pos, stat_t *st);
hm_t *reduce_dense_row_by_known_pivots_sparse_31_bit(int64_t *dr, mat_t *mat, const bs_t *bs,
                                                     hm_t *const *pivs, const hi_t dpiv,
                                                     const hm_t tmp_pos, stat_t *st);
hm_t *reduce_dense_row_by_known_pivots_sparse_32_bit(int64_t *dr, mat_t *mat, const bs_t *bs,
                                                     hm_t *const *pivs, const hi_t dpiv,
                                                     const hm_t tmp_pos, stat_t *st);
hm_t *reduce_dense_row_by_known_pivots_sparse_ff_16(int64_t *dr, mat_t *mat, const bs_t *bs,
                                                    hm_t *const *pivs, const hi_t dpiv,
                                                    const hm_t tmp_pos, const uint32_t fc);
hm_t *reduce_dense_row_by_known_pivots_sparse_ff_8(int64_t *dr, mat_t *mat, const bs_t *bs,
                                                   hm_t *const *pivs, const hi_t dpiv,
                                                   const hm_t tmp_pos, const uint32_t fc);

// Learning twins: as above, and set bit m of rba for every reducer row (m < ncl) used;
// the result carries ROW_BASIS_INDEX = bi and ROW_MULTIPLIER = mh.
hm_t *trace_reduce_dense_row_by_known_pivots_sparse_17_bit(rba_t *rba, int64_t *dr, mat_t *mat,
                                                           const bs_t *bs, hm_t *const *pivs,
                                                           const hi_t dpiv, const hm_t tmp_pos,
                                                           const len_t bi, const len_t mh, stat_t *st);
hm_t *trace_reduce_dense_row_by_known_pivots_sparse_31_bit(rba_t *rba, int64_t *dr, mat_t *mat,
                                                           const bs_t *bs, hm_t *const *pivs,
                                                           const hi_t dpiv, const hm_t tmp_pos,
                                                           const len_t bi, const len_t mh, stat_t *st);
hm_t *trace_reduce_dense_row_by_known_pivots_sparse_32_bit(rba_t *rba, int64_t *dr, mat_t *mat,
                                                           const bs_t *bs, hm_t *const *pivs,
                                                           const hi_t dpiv, const hm_t tmp_pos,
                                                           const len_t bi, const len_t mh, stat_t *st);
hm_t *trace_reduce_dense_row_by_known_pivots_sparse_ff_16(rba_t *rba, int64_t *dr, mat_t *mat,
                                                          const bs_t *bs, hm_t *const *pivs,
                                                          const hi_t dpiv, const hm_t tmp_pos,
                                                          const len_t bi, const len_t mh,
                                                          const uint32_t fc);
hm_t *trace_reduce_dense_row_by_known_pivots_sparse_ff_8(rba_t *rba, int64_t *dr, mat_t *mat,
                                                         const bs_t *bs, hm_t *const *pivs,
                                                         const hi_t dpiv, const hm_t tmp_pos,
                                                         const len_t bi, const len_t mh,
                                                         const uint32_t fc);

// Old-pivot kernels: apply the reducer block only; dense array of ncr entries or NULL.
cf32_t *reduce_dense_row_by_old_pivots_17_bit(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                              const hi_t dpiv, const uint32_t fc);
cf32_t *reduce_dense_row_by_old_pivots_31_bit(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                              const hi_t dpiv, const uint32_t fc);
cf16_t *reduce_dense_row_by_old_pivots_ff_16(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                             const hi_t dpiv, const uint32_t fc);
cf8_t *reduce_dense_row_by_old_pivots_ff_8(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                           const hi_t dpiv, const uint32_t fc);

// All-pivot kernels: reducer block, then dense pivots of the right block.
cf32_t *reduce_dense_row_by_all_pivots_17_bit(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc,
                                              hm_t *const *pivs, cf32_t *const *dpivs, const uint32_t fc);
cf32_t *reduce_dense_row_by_all_pivots_31_bit(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc,
                                              hm_t *const *pivs, cf32_t *const *dpivs, const uint32_t fc);
cf16_t *reduce_dense_row_by_all_pivots_ff_16(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc,
                                             hm_t *const *pivs, cf16_t *const *dpivs, const uint32_t fc);
cf8_t *reduce_dense_row_by_all_pivots_ff_8(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc,
                                           hm_t *const *pivs, cf8_t *const *dpivs, const uint32_t fc);

// Dense-new-pivot kernels on an accumulator of ncr entries.
cf32_t *reduce_dense_row_by_dense_new_pivots_17_bit(int64_t *dr, len_t *pc, cf32_t *const *pivs,
                                                    const len_t ncr, const uint32_t fc);
cf32_t *reduce_dense_row_by_dense_new_pivots_31_bit(int64_t *dr, len_t *pc, cf32_t *const *pivs,
                                                    const len_t ncr, const uint32_t fc);
cf16_t *reduce_dense_row_by_dense_new_pivots_ff_16(int64_t *dr, len_t *pc, cf16_t *const *pivs,
                                                   const len_t ncr, const uint32_t fc);
cf8_t *reduce_dense_row_by_dense_new_pivots_ff_8(int64_t *dr, len_t *pc, cf8_t *const *pivs,
                                                 const len_t ncr, const uint32_t fc);

// Normalisation. mod_p_inverse: the inverse of val modulo p in [0, p), 0 when p divides val
// (p < 2^32); the width-named ones forward to it.
uint64_t mod_p_inverse(const int64_t val, const int64_t p);
cf32_t mod_p_inverse_32(const int64_t val, const int64_t p);
cf16_t mod_p_inverse_16(const int32_t val, const int32_t p);
cf8_t mod_p_inverse_8(const int16_t val, const int16_t p);
cf32_t *normalize_sparse_matrix_row_ff_32(cf32_t *row, const len_t os, const len_t len, const uint32_t fc);
cf16_t *normalize_sparse_matrix_row_ff_16(cf16_t *row, const len_t os, const len_t len, const uint32_t fc);
cf8_t *normalize_sparse_matrix_row_ff_8(cf8_t *row, const len_t os, const len_t len, const uint32_t fc);
cf32_t *normalize_dense_matrix_row_ff_32(cf32_t *row, const len_t len, const uint32_t fc);
cf16_t *normalize_dense_matrix_row_ff_16(cf16_t *row, const len_t len, const uint32_t fc);
cf8_t *normalize_dense_matrix_row_ff_8(cf8_t *row, const len_t len, const uint32_t fc);

// Exact sparse echelon forms (slot linear_algebra for option 2) and final interreduction.
void exact_sparse_linear_algebra_ff_32(mat_t *mat, const bs_t *bs, stat_t *st);
void exact_sparse_linear_algebra_ff_16(mat_t *mat, const bs_t *bs, stat_t *st);
void exact_sparse_linear_algebra_ff_8(mat_t *mat, const bs_t *bs, stat_t *st);
void interreduce_matrix_rows_ff_32(mat_t *mat, bs_t *bs, stat_t *st, int free_basis);
void interreduce_matrix_rows_ff_16(mat_t *mat, bs_t *bs, stat_t *st, int free_basis);
void interreduce_matrix_rows_ff_8(mat_t *mat, bs_t *bs, stat_t *st, int free_basis);

// Fraction-free echelon forms over the rationals (slot linear_algebra: option 1 first
// interreduces the reducers, every other option uses them as given) and the final
// interreduction. New rows are primitive with a positive first coefficient; the
// interreduction's rows are integer multiples of those.
void exact_sparse_linear_algebra_qq(mat_t *mat, const bs_t *bs, stat_t *st);
void exact_sparse_linear_algebra_ab_first_qq(mat_t *mat, const bs_t *bs, stat_t *st);
void exact_sparse_reduced_echelon_form_qq(mat_t *mat, const bs_t *bs, hm_t **pivs, mpz_t *dr, stat_t *st);
void exact_sparse_reduced_echelon_form_ab_first_qq(mat_t *mat, const bs_t *bs, hm_t **pivs, mpz_t *dr, stat_t *st);
void interreduce_matrix_rows_qq(mat_t *mat, bs_t *bs, stat_t *st, int free_basis);
// Reduces the integer accumulator dr (nc entries) from column dpiv on; the result is a
// nonzero integer multiple of the exactly reduced row (coefficients in mat->cf_qq[tmp_pos])
// or NULL. Pivots below ncl take their coefficients from bs, the others from mat.
hm_t *reduce_dense_row_by_known_pivots_sparse_qq(mpz_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                                 const hi_t dpiv, const hm_t tmp_pos);
// Divides the coefficients by their gcd and makes the first one positive; one coefficient becomes 1.
void remove_content_of_sparse_matrix_row_qq(mpz_t *row, const len_t os, const len_t len);

// The applying form and the final interreduction of a replay through a layout, whose
// matrix only borrows its rows (the layout's, shared read-only): the rows are read and
// never released. Results as application_linear_algebra and interreduce_matrix_rows
// (with free_basis 1) for the width of st.
int application_linear_algebra_of_borrowed_rows(mat_t *mat, const bs_t *bs, stat_t *st);
void interreduce_borrowed_rows(mat_t *mat, bs_t *bs, stat_t *st);

// Learning and applying echelon forms of the tracer (slots trace_linear_algebra and
// application_linear_algebra, filled per prime).
void exact_trace_sparse_linear_algebra_ff_32(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st);
void exact_trace_sparse_linear_algebra_ff_16(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st);
void exact_trace_sparse_linear_algebra_ff_8(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st);
// 0 when every row gave a new pivot; 1 when a row reduced to zero (the prime is unlucky).
int exact_application_sparse_linear_algebra_ff_32(mat_t *mat, const bs_t *bs, stat_t *st);
int exact_application_sparse_linear_algebra_ff_16(mat_t *mat, const bs_t *bs, stat_t *st);
int exact_application_sparse_linear_algebra_ff_8(mat_t *mat, const bs_t *bs, stat_t *st);

// Parallel bodies of the exact sparse echelon forms: reduce every row of mat->tr against the
// pivot table pivs (nc slots), installing new pivots by compare-and-swap; dr holds nc
// accumulator entries per thread, all zero on entry and again on return.
void exact_sparse_reduced_echelon_form_ff_32(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st);
void exact_sparse_reduced_echelon_form_ff_16(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st);
void exact_sparse_reduced_echelon_form_ff_8(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st);

// Probabilistic sparse echelon forms (slot linear_algebra for option 44): the rows to reduce
// are cut into blocks and each block is reduced through random combinations of its rows until
// one vanishes; output and counters as those of the exact sparse forms.
void probabilistic_sparse_linear_algebra_ff_32(mat_t *mat, const bs_t *bs, stat_t *st);
void probabilistic_sparse_linear_algebra_ff_16(mat_t *mat, const bs_t *bs, stat_t *st);
void probabilistic_sparse_linear_algebra_ff_8(mat_t *mat, const bs_t *bs, stat_t *st);
// Their parallel bodies, with the pivot table and accumulators of the exact bodies.
void probabilistic_sparse_reduced_echelon_form_ff_32(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st);
void probabilistic_sparse_reduced_echelon_form_ff_16(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st);
void probabilistic_sparse_reduced_echelon_form_ff_8(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st);

// Sparse-dense echelon forms (slot linear_algebra for options 1, 42 and 43). On return
// mat->tr[0 .. np) holds the new rows as the exact sparse forms give them, except that row l
// uses coefficient slot l (mat->cf_W has np slots); they set np only.
void exact_sparse_dense_linear_algebra_ff_32(mat_t *mat, const bs_t *bs, stat_t *st);
void exact_sparse_dense_linear_algebra_ff_16(mat_t *mat, const bs_t *bs, stat_t *st);
void exact_sparse_dense_linear_algebra_ff_8(mat_t *mat, const bs_t *bs, stat_t *st);
void probabilistic_sparse_dense_linear_algebra_ff_32(mat_t *mat, const bs_t *bs, stat_t *st);
void probabilistic_sparse_dense_linear_algebra_ff_16(mat_t *mat, const bs_t *bs, stat_t *st);
void probabilistic_sparse_dense_linear_algebra_ff_8(mat_t *mat, const bs_t *bs, stat_t *st);
void probabilistic_sparse_dense_linear_algebra_ff_32_2(mat_t *mat, const bs_t *bs, stat_t *st);
void probabilistic_sparse_dense_linear_algebra_ff_16_2(mat_t *mat, const bs_t *bs, stat_t *st);
void probabilistic_sparse_dense_linear_algebra_ff_8_2(mat_t *mat, const bs_t *bs, stat_t *st);

// Their building blocks. Dense pivots nps / dm: ncr slots, slot c NULL or a row of ncr - c
// coefficients with lead 1.
// The rows to reduce reduced by the reducers alone (all rows and reducers released): the
// nonzero dense right-block rows, mat->np of them, or NULL with mat->np = 0.
cf32_t **sparse_AB_CD_linear_algebra_ff_32(mat_t *mat, const bs_t *bs, stat_t *st);
cf16_t **sparse_AB_CD_linear_algebra_ff_16(mat_t *mat, const bs_t *bs, stat_t *st);
cf8_t **sparse_AB_CD_linear_algebra_ff_8(mat_t *mat, const bs_t *bs, stat_t *st);
// The ntr full-width dense rows tbr (released) reduced into new pivots of nps, one by one
// (exact) or through random combinations of blocks of rows (probabilistic).
void exact_dense_linear_algebra_ff_32(cf32_t **nps, cf32_t *const *tbr, const len_t ntr, const len_t ncr, const stat_t *st);
void exact_dense_linear_algebra_ff_16(cf16_t **nps, cf16_t *const *tbr, const len_t ntr, const len_t ncr, const stat_t *st);
void exact_dense_linear_algebra_ff_8(cf8_t **nps, cf8_t *const *tbr, const len_t ntr, const len_t ncr, const stat_t *st);
void probabilistic_dense_linear_algebra_ff_32(cf32_t **nps, cf32_t *const *tbr, const len_t ntr, const len_t ncr,
                                              const stat_t *st);
void probabilistic_dense_linear_algebra_ff_16(cf16_t **nps, cf16_t *const *tbr, const len_t ntr, const len_t ncr,
                                              const stat_t *st);
void probabilistic_dense_linear_algebra_ff_8(cf8_t **nps, cf8_t *const *tbr, const len_t ntr, const len_t ncr,
                                             const stat_t *st);
// Blocks of the rows to reduce through random combinations, reduced by the reducers and the
// dense pivots at once; fills nps, releases all rows and reducers, sets mat->np.
void probabilistic_sparse_dense_echelon_form_ff_32(mat_t *mat, const bs_t *bs, cf32_t **nps, stat_t *st);
void probabilistic_sparse_dense_echelon_form_ff_16(mat_t *mat, const bs_t *bs, cf16_t **nps, stat_t *st);
void probabilistic_sparse_dense_echelon_form_ff_8(mat_t *mat, const bs_t *bs, cf8_t **nps, stat_t *st);
// Full interreduction of the dense pivots dm in place; returns dm.
cf32_t **interreduce_dense_matrix_ff_32(cf32_t **dm, const len_t ncr, const uint32_t fc);
cf16_t **interreduce_dense_matrix_ff_16(cf16_t **dm, const len_t ncr, const uint32_t fc);
cf8_t **interreduce_dense_matrix_ff_8(cf8_t **dm, const len_t ncr, const uint32_t fc);
// The mat->np dense pivots of dm as sparse rows of mat->tr, rightmost first, row l with
// coefficient slot l; dm is left to the caller.
void convert_to_sparse_matrix_rows_ff_32(mat_t *mat, cf32_t *const *dm);
void convert_to_sparse_matrix_rows_ff_16(mat_t *mat, cf16_t *const *dm);
void convert_to_sparse_matrix_rows_ff_8(mat_t *mat, cf8_t *const *dm);

// Folding constants of the 32-bit kernel class: 2^32 mod p and 2^64 mod p.
void folding_constants_32(const uint32_t p, uint64_t *red_32, uint64_t *red_64);

// The known-pivot kernel and the sparse normalisation of one width; the 32-bit width goes
// through its slot, which holds the kernel of the prime's class.
template <typename CF> struct sparse_width;
template <> struct sparse_width<cf8_t> {
    static hm_t *reduce(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                        const hm_t tmp_pos, stat_t *st)
    {
        return reduce_dense_row_by_known_pivots_sparse_ff_8(dr, mat, bs, pivs, dpiv, tmp_pos, st->fc);
    }
    static void normalize(cf8_t *row, const len_t os, const len_t len, const uint32_t fc)
    {
        normalize_sparse_matrix_row_ff_8(row, os, len, fc);
    }
};
template <> struct sparse_width<cf16_t> {
    static hm_t *reduce(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                        const hm_t tmp_pos, stat_t *st)
    {
        return reduce_dense_row_by_known_pivots_sparse_ff_16(dr, mat, bs, pivs, dpiv, tmp_pos, st->fc);
    }
    static void normalize(cf16_t *row, const len_t os, const len_t len, const uint32_t fc)
    {
        normalize_sparse_matrix_row_ff_16(row, os, len, fc);
    }
};
template <> struct sparse_width<cf32_t> {
    static hm_t *reduce(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                        const hm_t tmp_pos, stat_t *st)
    {
        return reduce_dense_row_by_known_pivots_sparse_ff_32(dr, mat, bs, pivs, dpiv, tmp_pos, st);
    }
    static void normalize(cf32_t *row, const len_t os, const len_t len, const uint32_t fc)
    {
        normalize_sparse_matrix_row_ff_32(row, os, len, fc);
    }
};

// Scatters a sparse row with coefficients cf into the dense accumulator dr.
template <typename CF> inline void load_row_into_accumulator(int64_t *dr, const hm_t *row, const CF *cf)
{
    const hm_t *t = row + ROW_HEADER_WORDS;
    const len_t os = row[ROW_UNROLL_REST];
    const len_t len = row[ROW_LENGTH];
    // The unrolled part must be whole quadruples.
    TARVIK_ASSERT(os <= len && (len - os) % 4 == 0);
    len_t j = 0;
    for (; j < os; ++j) dr[t[j]] = cf[j];
    for (; j < len; j += 4) {
        dr[t[j]] = cf[j];
        dr[t[j + 1]] = cf[j + 1];
        dr[t[j + 2]] = cf[j + 2];
        dr[t[j + 3]] = cf[j + 3];
    }
}

// Zeroes the accumulator entries of the columns of a row; a kernel leaves nonzero entries
// only in the columns of its result, so this restores an all-zero accumulator.
inline void clear_accumulator_columns(int64_t *dr, const hm_t *row)
{
    const hm_t *t = row + ROW_HEADER_WORDS;
    const len_t len = row[ROW_LENGTH];
    for (len_t j = 0; j < len; ++j) dr[t[j]] = 0;
}

// Back-reduction of the new pivots of the right block, from the rightmost one: each is
// reduced by the pivots to its right; they become mat->tr[0 .. np), the returned np.
template <typename CF> len_t back_reduce_new_pivots(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    CF **mcf = coefficients<CF>(mat);
    mat->tr = (hm_t **)checked_realloc(mat->tr, (size_t)(mat->ncr ? mat->ncr : 1) * sizeof(hm_t *));
    len_t np = 0;
    for (len_t i = mat->nc; i-- > mat->ncl;) {
        hm_t *row = pivs[i];
        if (row == NULL) continue;
        const hm_t slot = row[ROW_COEFFS];
        CF *cf = mcf[slot];
        load_row_into_accumulator(dr, row, cf);
        const hi_t sc = row[ROW_HEADER_WORDS];
        free(row);
        free(cf);
        mcf[slot] = NULL;
        pivs[i] = NULL;
        row = sparse_width<CF>::reduce(dr, mat, bs, pivs, sc, slot, st);
        if (row == NULL) continue;
        clear_accumulator_columns(dr, row);
        mat->tr[np++] = row;
        pivs[i] = row;
    }
    return np;
}

// Installs row (sparse or dense) as the pivot of column c unless another thread got there
// first. The row and its coefficient array are complete before the claim; the release half
// of the exchange publishes them, and a kernel that reads the slot (an acquire load) sees
// the whole row. A lost claim leaves the candidate with its owner, who frees it.
template <typename T> inline bool claim_pivot(T **pivs, const len_t c, T *row)
{
    T *expected = NULL;
    return std::atomic_ref<T *>(pivs[c]).compare_exchange_strong(expected, row, std::memory_order_acq_rel,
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

// The reducer rows leave the pivot table and are released (unless the matrix only borrows them).
inline void release_reducer_rows(mat_t *mat, hm_t **pivs, const bool owned = true)
{
    for (len_t k = 0; k < mat->nru; ++k) {
        pivs[mat->rr[k][ROW_HEADER_WORDS]] = NULL;
        if (owned) free(mat->rr[k]);
        mat->rr[k] = NULL;
    }
}

// Bookkeeping of an echelon form that made np new rows out of nrl rows to reduce, started at
// processor time ct and wall time rt; the line continues the round's line of the F4 table.
inline void record_echelon_form(stat_t *st, const len_t nrl, const len_t np, const double ct, const double rt)
{
    st->num_zerored += (int64_t)nrl - (int64_t)np;
    st->la_ctime += cputime() - ct;
    st->la_rtime += realtime() - rt;
    if (st->info_level > 1) {
        printf("%7u new %7u zero", np, nrl - np);
        fflush(stdout);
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
    record_echelon_form(st, mat->nrl, np, ct, rt);
}

// The sparse echelon form around a parallel body: pivot table with the reducers, one
// accumulator of nc entries per thread, reduce_rows(mat, bs, pivs, dr, st) installing the new
// pivots of the right block, then back-reduction into mat->tr[0 .. np) and the bookkeeping.
template <typename CF, typename Body> void sparse_echelon_form(mat_t *mat, const bs_t *bs, stat_t *st, Body &&reduce_rows)
{
    const double ct = cputime();
    const double rt = realtime();
    TARVIK_ASSERT(width_holds<CF>(st->fc));
    echelon_work w = start_echelon_form<CF>(mat, st->nthrds > 0 ? st->nthrds : 1);
    reduce_rows(mat, bs, w.pivs, w.dr, st);
    release_reducer_rows(mat, w.pivs);
    const len_t np = back_reduce_new_pivots<CF>(mat, bs, w.pivs, w.dr, st);
    finish_echelon_form(mat, w, np, st, ct, rt);
}
