// The linear elements of a zero-dimensional basis: which variables they eliminate and their
// rows of coefficients, for hashed and for exported bases.
#include "tarvik/quotient_matrix.h"
#include "tarvik/quotient_internal.h"

#include "kelvo/invariant.h"
#include "kelvo/memory.h"
#include "kelvo/width.h"

#include <cstring>
#include <vector>

// The variable v with lm = x_v, or -1.
static int64_t linear_variable(const int32_t *lm, const int64_t nv)
{
    // v keeps the last variable of exponent 1, and the degree sum then decides whether it counts.
    // With nv = 3, (0,1,0) has degree 1 and gives 1; (1,1,0) also leaves v = 1 but has degree 2
    // and gives -1, as does the constant (0,0,0).
    int64_t v = -1, deg = 0;
    for (int64_t j = 0; j < nv; ++j) {
        deg += lm[j];
        if (lm[j] == 1) v = j;
    }
    return deg == 1 ? v : -1;
}

// f(k, pos) for every term k of a linear element: pos is its variable, or nv for the constant.
template <class F> static void for_each_linear_term(const hm_t *elem, const ht_t *ht, F &&f)
{
    const len_t nv = ht->nv;
    for (len_t k = 0; k < elem[ROW_LENGTH]; ++k) {
        const exp_t *e = ht->ev[elem[ROW_HEADER_WORDS + k]];
        // A term without an exponent equal to 1 keeps pos = nv, the constant's column. The mapping
        // therefore relies on terms of degree at most 1: with nv = 3, x_1 goes to 1 and the
        // constant to 3.
        len_t pos = nv;
        for (len_t j = 0; j < nv; ++j)
            if (exponent_of(e, ht, j) == 1) pos = j;
        f(k, pos);
    }
}

// f(r, elem) for the element of every linear row r, in increasing variable order.
template <class F> static void for_each_linear_element(const uint64_t *linvars, const len_t nv, const bs_t *bs, F &&f)
{
    // linvars holds positions plus one, so 0 can mean that a variable is not eliminated. For
    // linvars = {0, 5, 0, 2}, row 0 belongs to x_1 with lmps[4] and row 1 to x_3 with lmps[1].
    int64_t r = 0;
    for (len_t v = 0; v < nv; ++v) {
        if (linvars[v] == 0) continue;
        f(r, bs->lmps[linvars[v] - 1]);
        r++;
    }
}

// Rows of the linear elements: coefficients of x_0 .. x_{n-1}, then the constant.
template <class CF> static void fill_linear_rows(const int64_t nlins, uint32_t *lineqs, const uint64_t *linvars,
                                                 const ht_t *bht, const bs_t *bs)
{
    const len_t nv = bht->nv;
    if (nlins == 0) return; // lineqs may be null
    // The terms write only the columns they occupy, so the rest must be zeroed first; otherwise
    // coefficients of an earlier fill of the same buffer would survive.
    memset(lineqs, 0, (size_t)nlins * (nv + 1) * sizeof(uint32_t));
    CF *const *cfs = coefficients<CF>(bs);
    for_each_linear_element(linvars, nv, bs, [&](const int64_t r, const bl_t e) {
        const hm_t *elem = bs->hm[e];
        // The coefficient array is found through the row's own header, not through e, and its k-th
        // entry belongs to the k-th term.
        const CF *cf = cfs[elem[ROW_COEFFS]];
        uint32_t *row = lineqs + (size_t)r * (nv + 1);
        for_each_linear_term(elem, bht, [&](const len_t k, const len_t pos) { row[pos] = cf[k]; });
    });
}

// Records where each coefficient goes, so that later fills need neither exponents nor linvars. The
// terms of row r occupy start[r] .. start[r + 1] - 1 of term and pos: rows of 3 and 2 terms give
// start = {0, 3, 5}. Only start is reset here, so the other vectors must come in empty.
void record_linear_layout(scatter_layout_t *lin, const int64_t nlins, const uint64_t *linvars, const ht_t *bht,
                          const bs_t *bs)
{
    lin->start.assign(1, 0);
    for_each_linear_element(linvars, bht->nv, bs, [&](const int64_t, const bl_t e) {
        lin->element.push_back(e);
        for_each_linear_term(bs->hm[e], bht, [&](const len_t k, const len_t pos) {
            lin->term.push_back(k);
            lin->pos.push_back(pos);
        });
        lin->start.push_back(lin->term.size());
    });
    // The row buffers are sized by nlins while the scatter runs over element, so the two counts
    // have to agree.
    TARVIK_ASSERT((int64_t)lin->element.size() == nlins);
    (void)nlins;
}

// Replays the recorded positions with the coefficients of bs. This holds only while bs keeps the
// element indices and the term order of the basis the layout was recorded from; the coefficient
// arrays themselves are looked up afresh.
template <class CF> static void scatter_linear_rows(uint32_t *lineqs, const int64_t nv, const scatter_layout_t *lin,
                                                    const bs_t *bs)
{
    CF *const *cfs = coefficients<CF>(bs);
    for (size_t r = 0; r < lin->element.size(); ++r) {
        const CF *cf = cfs[bs->hm[lin->element[r]][ROW_COEFFS]];
        uint32_t *row = lineqs + r * (nv + 1);
        for (size_t e = lin->start[r]; e < lin->start[r + 1]; ++e) row[lin->pos[e]] = cf[lin->term[e]];
    }
}

void fill_linear_rows_by_layout(uint32_t *lineqs, const int64_t nlins, const int64_t nv, const scatter_layout_t *lin,
                                const bs_t *bs, const uint32_t fc)
{
    if (nlins == 0) return; // lineqs may be null
    memset(lineqs, 0, (size_t)nlins * (nv + 1) * sizeof(uint32_t));
    // The width follows from the characteristic fc, and the type of tag selects the matching
    // instantiation. fc must be the one bs stores its coefficients for, or the arrays would be
    // read with the wrong element size.
    dispatch_width(coefficient_width(fc), [&](auto tag) { scatter_linear_rows<decltype(tag)>(lineqs, nv, lin, bs); });
}

// Sets linvars only for the variables found, so the caller must pass it zeroed. The leading
// monomials have to be distinct: a repeated variable would be counted twice in nlins but fill one
// row.
template <class CF> static void find_linear_elements(int64_t *nlins_ptr, uint64_t *linvars, uint32_t **lineqs_ptr,
                                                     const ht_t *bht, const int32_t *bexp_lm, const bs_t *bs)
{
    const len_t nv = bht->nv;
    int64_t nlins = 0;
    for (bl_t j = 0; j < bs->lml; ++j) {
        const int64_t v = linear_variable(bexp_lm + (size_t)j * nv, nv);
        if (v < 0) continue;
        // j is a position in the list of leading monomials, which must follow the order of
        // bs->lmps, since the fill looks the element up there.
        linvars[v] = j + 1;
        nlins++;
    }
    *nlins_ptr = nlins;
    *lineqs_ptr = (uint32_t *)checked_calloc((size_t)(nlins ? nlins : 1) * (nv + 1), sizeof(uint32_t));
    // Filling waits until linvars is complete because rows are ordered by variable, not by the
    // order in which the elements were found.
    fill_linear_rows<CF>(nlins, *lineqs_ptr, linvars, bht, bs);
}

// The leading exponents go unused: linvars already says which elements are linear. Nothing is
// allocated, so le must have room for n rows.
template <class CF> static void fill_linear_rows_of(const int64_t n, uint32_t *le, const uint64_t *lv, const ht_t *h,
                                                     const int32_t *, const bs_t *bs)
{
    fill_linear_rows<CF>(n, le, lv, h, bs);
}

// The caller receives the rows allocated in *le and has to free them.
void check_and_set_linear_poly_8(int64_t *n, uint64_t *lv, uint32_t **le, const ht_t *h, const int32_t *lm,
                                 const bs_t *bs)
{
    find_linear_elements<cf8_t>(n, lv, le, h, lm, bs);
}
void check_and_set_linear_poly_16(int64_t *n, uint64_t *lv, uint32_t **le, const ht_t *h, const int32_t *lm,
                                  const bs_t *bs)
{
    find_linear_elements<cf16_t>(n, lv, le, h, lm, bs);
}
void check_and_set_linear_poly_32(int64_t *n, uint64_t *lv, uint32_t **le, const ht_t *h, const int32_t *lm,
                                  const bs_t *bs)
{
    find_linear_elements<cf32_t>(n, lv, le, h, lm, bs);
}
// Refills existing rows for another basis; n and lv are those found by the check_and_set call.
void set_linear_poly_8(const int64_t n, uint32_t *le, const uint64_t *lv, const ht_t *h, const int32_t *lm,
                       const bs_t *bs)
{
    fill_linear_rows_of<cf8_t>(n, le, lv, h, lm, bs);
}
void set_linear_poly_16(const int64_t n, uint32_t *le, const uint64_t *lv, const ht_t *h, const int32_t *lm,
                        const bs_t *bs)
{
    fill_linear_rows_of<cf16_t>(n, le, lv, h, lm, bs);
}
void set_linear_poly_32(const int64_t n, uint32_t *le, const uint64_t *lv, const ht_t *h, const int32_t *lm,
                        const bs_t *bs)
{
    fill_linear_rows_of<cf32_t>(n, le, lv, h, lm, bs);
}

void check_and_set_linear_poly_non_hashed(int64_t *nlins_ptr, uint64_t *linvars, uint32_t **lineqs_ptr,
                                          const int32_t *bld, const int32_t *bexp_lm, const int32_t *blen,
                                          const int32_t *bexp, const int32_t *bcf, const int64_t nv)
{
    int64_t nlins = 0;
    for (int32_t j = 0; j < bld[0]; ++j) {
        const int64_t v = linear_variable(bexp_lm + (size_t)j * nv, nv);
        if (v < 0) continue;
        linvars[v] = j + 1;
        nlins++;
    }
    *nlins_ptr = nlins;
    // At least one row is allocated, so the pointer is usable even when there are no linear
    // elements.
    uint32_t *lineqs = (uint32_t *)checked_calloc((size_t)(nlins ? nlins : 1) * (nv + 1), sizeof(uint32_t));
    // The elements lie one after the other in bexp and bcf, so prefix sums of the lengths locate
    // them: blen = {3, 2} gives start = {0, 3, 5}, and element 1 owns terms 3 and 4.
    std::vector<int64_t> start(bld[0] + 1, 0);
    for (int32_t j = 0; j < bld[0]; ++j) start[j + 1] = start[j] + blen[j];
    int64_t r = 0;
    for (int64_t v = 0; v < nv; ++v) {
        if (linvars[v] == 0) continue;
        // Undoes the shift by one that keeps 0 free as the mark of a variable without a linear
        // element.
        const int64_t e = (int64_t)linvars[v] - 1;
        for (int64_t k = start[e]; k < start[e + 1]; ++k) {
            int64_t pos = nv;
            for (int64_t j = 0; j < nv; ++j)
                if (bexp[k * nv + j] == 1) pos = j;
            lineqs[r * (nv + 1) + pos] = (uint32_t)bcf[k];
        }
        r++;
    }
    *lineqs_ptr = lineqs;
}
