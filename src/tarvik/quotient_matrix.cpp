// The multiplication matrix of the last variable on the staircase of a zero-dimensional
// basis (hashed or exported), and the slots of the width-dependent readers.
#include "tarvik/quotient_matrix.h"
#include "tarvik/quotient_internal.h"

#include "kelvo/memory.h"
#include "kelvo/width.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

// Builds the matrix of multiplication by the last variable t on a staircase, the monomials b_0,
// b_1, ... held as rows of lmb. Each product t * b_i is either a later staircase monomial,
// recorded as an index pair, or the leading monomial of a basis element, whose negated tail
// becomes a dense row. The walk over a hashed basis writes its rows through a function pointer, so
// set_linear_function_pointer has to run first; exported arrays need no pointer. For a further
// prime the walk is repeated in place, or a recorded layout scatters the coefficients without
// comparing monomials.
check_and_set_linear_poly_fn check_and_set_linear_poly = NULL;
set_linear_poly_fn set_linear_poly = NULL;
copy_poly_in_matrix_from_bs_fn copy_poly_in_matrix_from_bs = NULL;

// Goes through exponent_of because the table's vector also carries degree words, so its words do
// not line up with the nv plain exponents of a staircase row.
static int same_monomial(const int32_t *a, const exp_t *e, const ht_t *ht)
{
    for (len_t j = 0; j < ht->nv; ++j)
        if (a[j] != exponent_of(e, ht, j)) return 0;
    return 1;
}

// f(k, j) for every tail term k of element lmps[idx] (len terms) that is staircase monomial j.
template <class F> static void for_each_dense_entry(const bs_t *bs, const ht_t *ht, const len_t idx, const len_t len,
                                                    const int32_t *lmb, const int nv, const len_t ncols, F &&f)
{
    // lmps translates a position in the list of leading monomials into the element's index in hm.
    const hm_t *elem = bs->hm[bs->lmps[idx]];
    // The tail is in decreasing order: walk the staircase upward from the smallest term.
    len_t k = len - 1;
    // Both sequences ascend, so one pass is enough, and k >= 1 leaves out term 0, the leading
    // monomial. With 3 terms whose tail sits at rows 0 and 3, k goes from 2 to 1 at j = 0 and to 0
    // at j = 3, which ends the loop. The tail has to lie inside the staircase: a term without a
    // row would hold k in place and keep the larger terms from being reported.
    for (len_t j = 0; j < ncols && k >= 1; ++j) {
        if (same_monomial(lmb + (size_t)j * nv, ht->ev[elem[ROW_HEADER_WORDS + k]], ht)) {
            f(k, j);
            k--;
        }
    }
}

// Dense row nrows: entry j = p - (coefficient of staircase monomial j in the element).
template <class CF> static void copy_poly_in_matrix(sp_matfglm_t *matrix, const len_t nrows, const bs_t *bs,
                                                    const ht_t *ht, const len_t idx, const len_t len,
                                                    const int32_t *lmb, const int nv, const uint32_t fc)
{
    const CF *cf = coefficients<CF>(bs)[bs->hm[bs->lmps[idx]][ROW_COEFFS]];
    // allocate_matrix admits up to 2^40 entries, so the row offset is formed in size_t.
    CF_t *row = matrix->dense_mat + (size_t)nrows * matrix->ncols;
    // With a leading coefficient of 1, the leading monomial equals minus the tail. For fc = 7 a
    // coefficient 3 is stored as 4; a 0 stays 0, because 7 - 0 would not be a reduced residue.
    for_each_dense_entry(bs, ht, idx, len, lmb, nv, matrix->ncols,
                         [&](const len_t k, const len_t j) { row[j] = cf[k] == 0 ? 0 : (CF_t)(fc - cf[k]); });
}

// Adapts the copy to the signature of the function pointer. The two unnamed arguments, start and
// pos, are ignored: the row number and the element's own coefficient index locate everything.
template <class CF>
static void copy_poly_in_matrix_of(sp_matfglm_t *m, const len_t r, const bs_t *bs, const ht_t *ht, const len_t idx,
                                   const len_t len, const len_t, const len_t, const int32_t *lmb, const int nv,
                                   const uint32_t fc)
{
    copy_poly_in_matrix<CF>(m, r, bs, ht, idx, len, lmb, nv, fc);
}

void copy_poly_in_matrix_from_bs_8(sp_matfglm_t *m, const len_t r, const bs_t *bs, const ht_t *ht, const len_t idx,
                                   const len_t len, const len_t start, const len_t pos, const int32_t *lmb,
                                   const int nv, const uint32_t fc)
{
    copy_poly_in_matrix_of<cf8_t>(m, r, bs, ht, idx, len, start, pos, lmb, nv, fc);
}
void copy_poly_in_matrix_from_bs_16(sp_matfglm_t *m, const len_t r, const bs_t *bs, const ht_t *ht,
                                    const len_t idx, const len_t len, const len_t start, const len_t pos,
                                    const int32_t *lmb, const int nv, const uint32_t fc)
{
    copy_poly_in_matrix_of<cf16_t>(m, r, bs, ht, idx, len, start, pos, lmb, nv, fc);
}
void copy_poly_in_matrix_from_bs_32(sp_matfglm_t *m, const len_t r, const bs_t *bs, const ht_t *ht,
                                    const len_t idx, const len_t len, const len_t start, const len_t pos,
                                    const int32_t *lmb, const int nv, const uint32_t fc)
{
    copy_poly_in_matrix_of<cf32_t>(m, r, bs, ht, idx, len, start, pos, lmb, nv, fc);
}

// The slots of the width of fc's coefficient storage.
template <class CF> struct quotient_width_slots;
// Each specialization ties together the three functions that read coefficients of one type, so
// they can only be switched as a group.
template <> struct quotient_width_slots<cf8_t> {
    static constexpr auto check = check_and_set_linear_poly_8;
    static constexpr auto set = set_linear_poly_8;
    static constexpr auto copy = copy_poly_in_matrix_from_bs_8;
};
template <> struct quotient_width_slots<cf16_t> {
    static constexpr auto check = check_and_set_linear_poly_16;
    static constexpr auto set = set_linear_poly_16;
    static constexpr auto copy = copy_poly_in_matrix_from_bs_16;
};
template <> struct quotient_width_slots<cf32_t> {
    static constexpr auto check = check_and_set_linear_poly_32;
    static constexpr auto set = set_linear_poly_32;
    static constexpr auto copy = copy_poly_in_matrix_from_bs_32;
};

// Points all three globals at the same width. They are plain shared variables, so they must be set
// before threads call through them, and set again when a characteristic with another storage width
// follows.
void set_linear_function_pointer(const uint32_t fc)
{
    // Over the rationals the bases modulo the (32-bit) learning and lifting primes are read.
    dispatch_width(coefficient_width(fc), [&](auto tag) {
        using slots = quotient_width_slots<decltype(tag)>;
        check_and_set_linear_poly = slots::check;
        set_linear_poly = slots::set;
        copy_poly_in_matrix_from_bs = slots::copy;
    });
}

// A count of 0 still yields one element, so the result is a real pointer that free accepts.
// Failure ends the process, which is why callers do not test the result.
CF_t *aligned_zeroed(const size_t count, const char *what)
{
    void *p = NULL;
    if (posix_memalign(&p, 32, (count ? count : 1) * sizeof(CF_t)) != 0) {
        fprintf(stderr, "Problem when allocating matrix->%s\n", what);
        exit(1);
    }
    memset(p, 0, (count ? count : 1) * sizeof(CF_t));
    return (CF_t *)p;
}

// Only nrows rows are stored densely; the other dquot - nrows are index pairs. For dquot = 6 and
// nrows = 2 that is 12 entries and 4 pairs. The 64-bit product could wrap only for dquot above
// UINT32_MAX, and the last test rejects that case.
static sp_matfglm_t *allocate_matrix(const int64_t dquot, const int64_t nrows, const uint32_t fc)
{
    // dquot * nrows entries: checked in 64 bits before anything is allocated.
    if (dquot <= 0 || nrows < 0 || nrows > dquot || (uint64_t)dquot * (uint64_t)nrows > ((uint64_t)1 << 40) ||
        dquot > UINT32_MAX) {
        fprintf(stderr, "Problem when allocating matrix->dense_mat\n");
        exit(1);
    }
    sp_matfglm_t *m = (sp_matfglm_t *)checked_calloc(1, sizeof(sp_matfglm_t));
    m->charac = fc;
    m->ncols = (szmat_t)dquot;
    m->nrows = (szmat_t)nrows;
    m->dense_mat = aligned_zeroed((size_t)dquot * nrows, "dense_mat");
    // aligned_zeroed counts in CF_t, so the index arrays rely on szmat_t being no wider than CF_t.
    m->triv_idx = (szmat_t *)aligned_zeroed(dquot - nrows, "triv_idx");
    m->triv_pos = (szmat_t *)aligned_zeroed(dquot - nrows, "triv_pos");
    m->dense_idx = (szmat_t *)aligned_zeroed(nrows, "dense_idx");
    m->dst = (szmat_t *)aligned_zeroed(nrows, "dense_idx");
    return m;
}

// Takes the address of the caller's pointer to null it, so a second call does nothing.
void free_sp_matfglm(sp_matfglm_t **matp)
{
    sp_matfglm_t *m = *matp;
    if (m == NULL) return;
    free(m->dense_mat);
    free(m->triv_idx);
    free(m->triv_pos);
    free(m->dense_idx);
    free(m->dst);
    free(m);
    *matp = NULL;
}

// Staircase rows by their exponents, so that t * b_i is found without a scan.
struct staircase_index {
    // The key is the raw bytes of the nv exponents, built with an explicit length so that zero
    // bytes do not cut it short.
    std::unordered_map<std::string, int64_t> rows;
    staircase_index(const int32_t *lmb, const int64_t dquot, const int nv)
    {
        rows.reserve((size_t)dquot);
        // emplace keeps the first entry, so a repeated row would be found under its lowest index.
        for (int64_t j = 0; j < dquot; ++j)
            rows.emplace(std::string((const char *)(lmb + (size_t)j * nv), nv * sizeof(int32_t)), j);
    }
    int64_t find(const int32_t *m, const int nv) const
    {
        auto it = rows.find(std::string((const char *)m, nv * sizeof(int32_t)));
        return it == rows.end() ? -1 : it->second;
    }
};

// t * b_i into scratch; the staircase index j > i with b_j = t * b_i, or -1.
static int64_t trivial_position(const int32_t *lmb, const staircase_index &idx, const int nv, const int64_t i,
                                std::vector<int32_t> &scratch)
{
    memcpy(scratch.data(), lmb + (size_t)i * nv, nv * sizeof(int32_t));
    // For nv = 2 the row (1, 0) becomes (1, 1). The product stays in scratch after the return, and
    // walk_staircase compares it with the next dense lead.
    scratch[nv - 1]++;
    const int64_t j = idx.find(scratch.data(), nv);
    // In an ascending staircase the product comes after b_i, so an index not above i is treated
    // like a missing one.
    return j > i ? j : -1;
}

static void set_trailing_zeros(sp_matfglm_t *m)
{
    // The row 5 0 3 0 0 gives 2, and a row of zeros gives ncols.
    for (szmat_t r = 0; r < m->nrows; ++r) {
        const CF_t *row = m->dense_mat + (size_t)r * m->ncols;
        szmat_t z = 0;
        while (z < m->ncols && row[m->ncols - 1 - z] == 0) ++z;
        m->dst[r] = z;
    }
}

// Trivial and dense rows of the staircase walk; 0 when some t * b_i leaves the staircase.
// dense_lead(r) is the leading monomial of the element of dense row r, write_dense(r)
// writes that row.
template <class LEAD, class WRITE>
static int walk_staircase(sp_matfglm_t *m, const int32_t *lmb, const int64_t dquot, const int nv, LEAD dense_lead,
                          WRITE write_dense, const int verbose, const char *head)
{
    std::vector<int32_t> scratch(nv);
    const staircase_index index(lmb, dquot, nv);
    szmat_t ntriv = 0, r = 0;
    for (int64_t i = 0; i < dquot; ++i) {
        const int64_t j = trivial_position(lmb, index, nv, i, scratch);
        // The second test keeps the pairs within the ncols - nrows places allocated. A further
        // product inside the staircase falls through to the dense test.
        if (j >= 0 && ntriv < m->ncols - m->nrows) {
            m->triv_idx[ntriv] = (szmat_t)i;
            m->triv_pos[ntriv] = (szmat_t)j;
            ntriv++;
            continue;
        }
        // Dense rows are matched strictly in the order of r, so the elements have to be listed in
        // the order in which the walk meets their leading monomials. An element that is never met
        // blocks those after it, and the walk then returns 0.
        if (r < m->nrows && memcmp(dense_lead(r), scratch.data(), nv * sizeof(int32_t)) == 0) {
            m->dense_idx[r] = (szmat_t)i;
            write_dense(r);
            r++;
            continue;
        }
        if (verbose) report_not_generic(lmb + (size_t)i * nv, nv, head);
        // The matrix is left partly filled here and without its dst counts, so the caller must
        // discard or refill it.
        return 0;
    }
    // Each of the dquot steps took one place, and the trivial and dense places add up to dquot, so
    // both groups are full at this point.
    set_trailing_zeros(m);
    return 1;
}

static int fill_matrix_rows(sp_matfglm_t *m, const len_t *div_xn, const len_t *len_gb_xn, const int32_t *lmb,
                            const int64_t dquot, const bs_t *bs, const ht_t *ht, const int32_t *bexp_lm,
                            const int nv, const uint32_t fc, const int verbose, const char *head)
{
    // r counts dense rows, while div_xn[r] is the position of the matching element among the
    // leading monomials.
    return walk_staircase(
        m, lmb, dquot, nv, [&](szmat_t r) { return bexp_lm + (size_t)div_xn[r] * nv; },
        [&](szmat_t r) {
            copy_poly_in_matrix_from_bs(m, r, bs, ht, div_xn[r], len_gb_xn[r], 0, len_gb_xn[r], lmb, nv, fc);
        },
        verbose, head);
}

static void refill_arrays(const bs_t *bs, const len_t *div_xn, const len_t len_xn, len_t *len_gb_xn,
                          len_t *start_cf_gb_xn)
{
    // Prefix sums of the element lengths: lengths 3, 4, 2 give 0, 3, 7, 9, so element 2 starts at
    // 7. The sums run over all listed elements, not just those in div_xn.
    std::vector<uint64_t> before(bs->lml + 1, 0);
    for (bl_t j = 0; j < bs->lml; ++j) before[j + 1] = before[j] + bs->hm[bs->lmps[j]][ROW_LENGTH];
    for (len_t k = 0; k < len_xn; ++k) {
        len_gb_xn[k] = bs->hm[bs->lmps[div_xn[k]]][ROW_LENGTH];
        start_cf_gb_xn[k] = (len_t)before[div_xn[k]];
    }
}

sp_matfglm_t *build_matrixn_from_bs_trace(len_t **bdiv_xn, len_t **blen_gb_xn, len_t **bstart_cf_gb_xn,
                                          const int32_t *lmb, const int64_t dquot, const bs_t *bs,
                                          const ht_t *ht, const int32_t *bexp_lm, const int nv,
                                          const uint32_t fc, const int info_level)
{
    std::vector<len_t> div;
    // A leading monomial of the form t * b_i contains t, so only elements with a positive last
    // exponent can supply a dense row. The ascending j fixes the row order that the walk expects.
    for (bl_t j = 0; j < bs->lml; ++j)
        if (bexp_lm[(size_t)j * nv + nv - 1] > 0) div.push_back(j);
    const len_t len_xn = (len_t)div.size();
    len_t *div_xn = (len_t *)checked_malloc((len_xn ? len_xn : 1) * sizeof(len_t));
    if (len_xn) memcpy(div_xn, div.data(), len_xn * sizeof(len_t));
    len_t *len_gb_xn = (len_t *)checked_malloc((len_xn ? len_xn : 1) * sizeof(len_t));
    len_t *start_cf_gb_xn = (len_t *)checked_malloc((len_xn ? len_xn : 1) * sizeof(len_t));
    refill_arrays(bs, div_xn, len_xn, len_gb_xn, start_cf_gb_xn);
    // Tested before the allocation, because allocate_matrix would end the process for nrows >
    // dquot, whereas here the caller gets NULL.
    if (len_xn > dquot) {
        if (info_level > 0) fprintf(stderr, "Staircase is not generic\n");
        free(div_xn), free(len_gb_xn), free(start_cf_gb_xn);
        *bdiv_xn = *blen_gb_xn = *bstart_cf_gb_xn = NULL;
        return NULL;
    }
    sp_matfglm_t *m = allocate_matrix(dquot, len_xn, fc);
    if (!fill_matrix_rows(m, div_xn, len_gb_xn, lmb, dquot, bs, ht, bexp_lm, nv, fc, info_level > 0,
                          "Staircase is not generic\n")) {
        // On failure nothing stays allocated and the three output pointers are null; on success
        // the caller owns the matrix and the three arrays.
        free_sp_matfglm(&m);
        free(div_xn), free(len_gb_xn), free(start_cf_gb_xn);
        *bdiv_xn = *blen_gb_xn = *bstart_cf_gb_xn = NULL;
        return NULL;
    }
    *bdiv_xn = div_xn;
    *blen_gb_xn = len_gb_xn;
    *bstart_cf_gb_xn = start_cf_gb_xn;
    return m;
}

int build_matrixn_from_bs_trace_application(sp_matfglm_t *matrix, const len_t *div_xn, len_t *len_gb_xn,
                                            len_t *start_cf_gb_xn, const int32_t *lmb, const int64_t dquot,
                                            const bs_t *bs, const ht_t *ht, const int32_t *bexp_lm,
                                            const int nv, const uint32_t fc)
{
    // The shape and the choice of elements in div_xn are kept from the earlier build; only
    // lengths, starts and entries are taken from the new basis.
    matrix->charac = fc;
    // The row writers touch only columns that have a tail term, so values of the previous prime
    // would survive in the others.
    memset(matrix->dense_mat, 0, (size_t)matrix->ncols * matrix->nrows * sizeof(CF_t));
    memset(matrix->triv_idx, 0, (size_t)(matrix->ncols - matrix->nrows) * sizeof(szmat_t));
    memset(matrix->triv_pos, 0, (size_t)(matrix->ncols - matrix->nrows) * sizeof(szmat_t));
    memset(matrix->dense_idx, 0, (size_t)matrix->nrows * sizeof(szmat_t));
    memset(matrix->dst, 0, (size_t)matrix->nrows * sizeof(szmat_t));
    refill_arrays(bs, div_xn, matrix->nrows, len_gb_xn, start_cf_gb_xn);
    return fill_matrix_rows(matrix, div_xn, len_gb_xn, lmb, dquot, bs, ht, bexp_lm, nv, fc, 1,
                            "Staircase is not generic\n");
}

// The dense rows' entries as (term, column) pairs, the trivial and dense row indices as the
// refill leaves them, for bases with the terms of bs.
quotient_layout_t *build_quotient_layout(const sp_matfglm_t *shape, const len_t *div_xn, const int32_t *lmb,
                                         const int64_t dquot, const bs_t *bs, const ht_t *ht,
                                         const int32_t *bexp_lm, const int nv, const uint32_t fc,
                                         const int64_t nlins, const uint64_t *linvars)
{
    // A matrix of its own receives the walk, so shape is read only for its number of dense rows.
    sp_matfglm_t *ref = allocate_matrix(dquot, shape->nrows, fc);
    std::vector<len_t> len_gb_xn(shape->nrows ? shape->nrows : 1), start_cf_gb_xn(shape->nrows ? shape->nrows : 1);
    if (!build_matrixn_from_bs_trace_application(ref, div_xn, len_gb_xn.data(), start_cf_gb_xn.data(), lmb, dquot, bs,
                                                 ht, bexp_lm, nv, fc)) {
        free_sp_matfglm(&ref);
        return NULL;
    }
    quotient_layout_t *q = new quotient_layout_t;
    const szmat_t ntriv = ref->ncols - ref->nrows;
    q->triv_idx.assign(ref->triv_idx, ref->triv_idx + ntriv);
    q->triv_pos.assign(ref->triv_pos, ref->triv_pos + ntriv);
    q->dense_idx.assign(ref->dense_idx, ref->dense_idx + ref->nrows);
    // start gets one more entry than there are rows: rows with 2 and 3 entries give 0, 2, 5, and
    // an empty row repeats the previous value.
    q->dense.start.push_back(0);
    for (szmat_t r = 0; r < ref->nrows; ++r) {
        // Stored with lmps already applied, so the scatter indexes hm directly.
        q->dense.element.push_back(bs->lmps[div_xn[r]]);
        for_each_dense_entry(bs, ht, div_xn[r], len_gb_xn[r], lmb, nv, ref->ncols, [&](const len_t k, const len_t j) {
            // k counts from the leading term as 0, which is also how the element's coefficients
            // are indexed.
            q->dense.term.push_back(k);
            q->dense.pos.push_back(j);
        });
        q->dense.start.push_back(q->dense.term.size());
    }
    record_linear_layout(&q->linear, nlins, linvars, ht, bs);
    // The layout must give the very matrix the walk gave.
    sp_matfglm_t *check = allocate_matrix(dquot, shape->nrows, fc);
    fill_matrix_by_layout(check, q, bs, fc);
    const int same = memcmp(check->dense_mat, ref->dense_mat, (size_t)ref->ncols * ref->nrows * sizeof(CF_t)) == 0 &&
                     memcmp(check->dst, ref->dst, ref->nrows * sizeof(szmat_t)) == 0;
    free_sp_matfglm(&check);
    free_sp_matfglm(&ref);
    // Freeing also nulls q, so a mismatch is returned as NULL.
    if (!same) free_quotient_layout(&q);
    return q;
}

void free_quotient_layout(quotient_layout_t **qp)
{
    delete *qp;
    *qp = NULL;
}

// Gives the same negated residues as copy_poly_in_matrix, but takes the positions from the layout.
// The basis must hold the same terms in the same order as the reference, since an extra or absent
// term would shift the coefficients behind it.
template <class CF> static void scatter_dense_rows(sp_matfglm_t *m, const quotient_layout_t *q, const bs_t *bs,
                                                   const uint32_t fc)
{
    CF *const *cfs = coefficients<CF>(bs);
    for (szmat_t r = 0; r < m->nrows; ++r) {
        const CF *cf = cfs[bs->hm[q->dense.element[r]][ROW_COEFFS]];
        CF_t *row = m->dense_mat + (size_t)r * m->ncols;
        for (size_t e = q->dense.start[r]; e < q->dense.start[r + 1]; ++e) {
            const CF c = cf[q->dense.term[e]];
            row[q->dense.pos[e]] = c == 0 ? 0 : (CF_t)(fc - c);
        }
    }
}

void fill_matrix_by_layout(sp_matfglm_t *m, const quotient_layout_t *q, const bs_t *bs, const uint32_t fc)
{
    m->charac = fc;
    // The layout names only the columns with a term, so the rest must be cleared first.
    memset(m->dense_mat, 0, (size_t)m->ncols * m->nrows * sizeof(CF_t));
    std::copy(q->triv_idx.begin(), q->triv_idx.end(), m->triv_idx);
    std::copy(q->triv_pos.begin(), q->triv_pos.end(), m->triv_pos);
    std::copy(q->dense_idx.begin(), q->dense_idx.end(), m->dense_idx);
    dispatch_width(coefficient_width(fc), [&](auto tag) { scatter_dense_rows<decltype(tag)>(m, q, bs, fc); });
    // Counted again for each basis, because a coefficient at the end of a row may be zero modulo
    // one prime and nonzero modulo another.
    set_trailing_zeros(m);
}

sp_matfglm_t *build_matrixn(const int32_t *lmb, const int64_t dquot, const int32_t bld, const int32_t *blen,
                            const int32_t *bexp, const int32_t *bcf, const int32_t *bexp_lm, const int nv,
                            const uint32_t fc)
{
    std::vector<int32_t> div;
    // start[j] is the first term of element j in the concatenated arrays: lengths 3 and 4 give 0,
    // 3, 7.
    std::vector<int64_t> start(bld + 1, 0);
    for (int32_t j = 0; j < bld; ++j) {
        start[j + 1] = start[j] + blen[j];
        if (bexp_lm[(size_t)j * nv + nv - 1] > 0) div.push_back(j);
    }
    const int64_t len_xn = (int64_t)div.size();
    // Returns NULL for sizes on which allocate_matrix would end the process.
    if (len_xn > dquot || dquot <= 0) {
        fprintf(stderr, "\nStaircase is not generic\n");
        return NULL;
    }
    sp_matfglm_t *m = allocate_matrix(dquot, len_xn, fc);
    // An exported element: its tail terms from the smallest, matched with the staircase.
    auto write_dense = [&](szmat_t r) {
        CF_t *row = m->dense_mat + (size_t)r * m->ncols;
        const int32_t e = div[r];
        int64_t k = start[e + 1] - 1;
        // k stops above start[e], the leading term. An element with terms 3 to 6 is read from k =
        // 6 down to 4, and as in the hashed case its tail must lie in the staircase.
        for (int64_t c = 0; c < dquot && k > start[e]; ++c) {
            // Exported exponents have the plain int32_t layout of the staircase, so whole rows can
            // be compared as bytes.
            if (memcmp(lmb + (size_t)c * nv, bexp + k * nv, nv * sizeof(int32_t)) == 0) {
                // The cast makes the subtraction unsigned; it expects bcf[k] in [0, fc).
                row[c] = bcf[k] == 0 ? 0 : (CF_t)(fc - (uint32_t)bcf[k]);
                k--;
            }
        }
    };
    if (!walk_staircase(
            m, lmb, dquot, nv, [&](szmat_t r) { return bexp_lm + (size_t)div[r] * nv; }, write_dense, 1,
            "\nStaircase is not generic\n")) {
        free_sp_matfglm(&m);
        return NULL;
    }
    return m;
}

int staircase_row_cmp(const int32_t *a, const exp_t *e, const len_t *evi, const len_t nv)
{
    // Degrees are summed in 64 bits, so large exponents do not overflow the total.
    int64_t da = 0, de = 0;
    for (len_t j = 0; j < nv; ++j) {
        da += a[j];
        de += e[evi[j]];
    }
    if (da != de) return da < de ? -1 : 1;
    // At equal degree the last differing variable decides, and the larger exponent there makes the
    // smaller monomial: (1, 1) against (2, 0) gives -1.
    for (len_t j = nv; j-- > 0;)
        if (a[j] != (int32_t)e[evi[j]]) return a[j] > (int32_t)e[evi[j]] ? -1 : 1;
    return 0;
}

// Writes only the rows that match a term, so the caller has to pass a vector already cleared.
// Coefficients are copied with their sign, unlike in the dense rows, and are read as 32-bit values
// whatever the characteristic.
void copy_extrapoly_in_vector_no_zero(CF_t *vector, const len_t ncols, const int32_t *lmb, const len_t pos,
                                      const bs_t *tbr, const ht_t *bht, const len_t *evi, const len_t nv)
{
    const hm_t *elem = tbr->hm[tbr->lmps[pos]];
    const cf32_t *cf = coefficients<cf32_t>(tbr)[elem[ROW_COEFFS]];
    // Both walks go upward: staircase rows and the element's terms from the smallest.
    int64_t k = (int64_t)elem[ROW_LENGTH] - 1;
    // Term 0 takes part here, since the leading monomial of this element may itself be in the
    // staircase. k is signed so that it can reach -1 when the terms run out.
    for (len_t r = 0; r < ncols && k >= 0; ++r) {
        // Terms below the current row are not in the staircase: pass over every one of them.
        int c = staircase_row_cmp(lmb + (size_t)r * nv, bht->ev[elem[ROW_HEADER_WORDS + k]], evi, nv);
        while (c > 0 && --k >= 0) c = staircase_row_cmp(lmb + (size_t)r * nv, bht->ev[elem[ROW_HEADER_WORDS + k]], evi, nv);
        if (k < 0) break;
        // For c < 0 the term waits for a later row. With rows ranked 1, 3, 6 and terms 1, 4, 6,
        // the first row matches, row 3 leaves term 4 waiting, and row 6 passes over 4 and matches
        // 6.
        if (c == 0) {
            vector[r] = cf[k];
            k--;
        }
    }
}
