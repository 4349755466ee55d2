// The linear elements of a zero-dimensional basis: which variables they eliminate and their
// rows of coefficients, for hashed and for exported bases.
#include "tarvik/quotient_matrix.h"
#include "tarvik/quotient_internal.h"

#include "kelvo/memory.h"
#include "kelvo/width.h"

#include <cstring>
#include <vector>

// The variable v with lm = x_v, or -1.
static int64_t linear_variable(const int32_t *lm, const int64_t nv)
{
    int64_t v = -1, deg = 0;
    for (int64_t j = 0; j < nv; ++j) {
        deg += lm[j];
        if (lm[j] == 1) v = j;
    }
    return deg == 1 ? v : -1;
}

// Row of a linear element: coefficients of x_0 .. x_{n-1}, then the constant.
template <class CF> static void fill_linear_row(uint32_t *row, const hm_t *elem, const CF *cf, const ht_t *ht)
{
    const len_t nv = ht->nv;
    for (len_t k = 0; k < elem[ROW_LENGTH]; ++k) {
        const exp_t *e = ht->ev[elem[ROW_HEADER_WORDS + k]];
        len_t pos = nv;
        for (len_t j = 0; j < nv; ++j)
            if (exponent_of(e, ht, j) == 1) pos = j;
        row[pos] = cf[k];
    }
}

template <class CF> static void fill_linear_rows(const int64_t nlins, uint32_t *lineqs, const uint64_t *linvars,
                                                 const ht_t *bht, const bs_t *bs)
{
    const len_t nv = bht->nv;
    memset(lineqs, 0, (size_t)nlins * (nv + 1) * sizeof(uint32_t));
    CF *const *cfs = coefficients<CF>(bs);
    int64_t r = 0;
    for (len_t v = 0; v < nv; ++v) {
        if (linvars[v] == 0) continue;
        const hm_t *elem = bs->hm[bs->lmps[linvars[v] - 1]];
        fill_linear_row(lineqs + (size_t)r * (nv + 1), elem, cfs[elem[ROW_COEFFS]], bht);
        r++;
    }
}

template <class CF> static void find_linear_elements(int64_t *nlins_ptr, uint64_t *linvars, uint32_t **lineqs_ptr,
                                                     const ht_t *bht, const int32_t *bexp_lm, const bs_t *bs)
{
    const len_t nv = bht->nv;
    int64_t nlins = 0;
    for (bl_t j = 0; j < bs->lml; ++j) {
        const int64_t v = linear_variable(bexp_lm + (size_t)j * nv, nv);
        if (v < 0) continue;
        linvars[v] = j + 1;
        nlins++;
    }
    *nlins_ptr = nlins;
    *lineqs_ptr = (uint32_t *)checked_calloc((size_t)(nlins ? nlins : 1) * (nv + 1), sizeof(uint32_t));
    fill_linear_rows<CF>(nlins, *lineqs_ptr, linvars, bht, bs);
}

template <class CF> static void fill_linear_rows_of(const int64_t n, uint32_t *le, const uint64_t *lv, const ht_t *h,
                                                     const int32_t *, const bs_t *bs)
{
    fill_linear_rows<CF>(n, le, lv, h, bs);
}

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
    uint32_t *lineqs = (uint32_t *)checked_calloc((size_t)(nlins ? nlins : 1) * (nv + 1), sizeof(uint32_t));
    std::vector<int64_t> start(bld[0] + 1, 0);
    for (int32_t j = 0; j < bld[0]; ++j) start[j + 1] = start[j] + blen[j];
    int64_t r = 0;
    for (int64_t v = 0; v < nv; ++v) {
        if (linvars[v] == 0) continue;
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
