// Dot products of matrix rows with a vector modulo p, shared by the matrix-vector product
// and the block product.
#pragma once

#include "fglm/data_fglm.h"

#include <immintrin.h>

#include <flint/ulong_extras.h>

// Distance at which the matrix is prefetched: 16 KiB, the next rows included.
inline constexpr uintptr_t FGLM_PREFETCH_BYTES = 16384;

// Unreduced dot product: the sum of the products is H * 2^32 + L.
struct fglm_dot_sum {
    uint64_t L = 0, H = 0;
};

inline void fglm_add_lanes(fglm_dot_sum &s, __m256i acc_low, __m256i acc_high)
{
    alignas(32) uint64_t lo[4], hi[4];
    _mm256_store_si256((__m256i *)lo, acc_low);
    _mm256_store_si256((__m256i *)hi, acc_high);
    s.L += lo[0] + lo[1] + lo[2] + lo[3];
    s.H += hi[0] + hi[1] + hi[2] + hi[3];
}

// A lane sum of at most eight products (a block of 32 entries; a group of eight gives two)
// is below 2^64 for p <= FGLM_MAX_PRIME; it is split into its low and high 32 bits before
// it is added to the accumulators, which therefore never overflow.
inline void fglm_fold_lanes(__m256i sum, __m256i &acc_low, __m256i &acc_high)
{
    acc_low = _mm256_add_epi64(acc_low, _mm256_and_si256(sum, _mm256_set1_epi64x(0xFFFFFFFF)));
    acc_high = _mm256_add_epi64(acc_high, _mm256_srli_epi64(sum, 32));
}

// Entries at and past n (n < 8) of a group of eight read as zero, and are not touched.
inline __m256i fglm_tail_mask(szmat_t n)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32((int)n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

inline __m256i fglm_masked_load(const CF_t *at, __m256i mask)
{
    return _mm256_maskload_epi32((const int *)at, mask);
}

// Products of 8 entries in four 64-bit lanes (two per lane).
inline __m256i fglm_lane_products(__m256i m, __m256i x, __m256i x_odd)
{
    return _mm256_add_epi64(_mm256_mul_epu32(m, x), _mm256_mul_epu32(_mm256_srli_epi64(m, 32), x_odd));
}

inline __m256i fglm_group_products(const CF_t *r, __m256i x, __m256i x_odd)
{
    return fglm_lane_products(_mm256_loadu_si256((const __m256i *)r), x, x_odd);
}

// Four rows at once over entries [0, len): one load of the vector serves four rows, and the
// four sums are independent chains (one row alone waits on its additions). Each lane sum of
// a block or a group holds at most eight products, so it fits in 64 bits before the fold.
inline void fglm_four_rows_accumulate(const CF_t *const rows[4], const CF_t *vec, szmat_t len,
                                      __m256i acc_low[4], __m256i acc_high[4])
{
    szmat_t j = 0;
    for (; j + 32 <= len; j += 32) {
        __m256i sum[4];
        for (int i = 0; i < 4; i++) sum[i] = _mm256_setzero_si256();
        for (int g = 0; g < 4; g++) {
            const __m256i x = _mm256_loadu_si256((const __m256i *)(vec + j + 8 * g));
            const __m256i x_odd = _mm256_srli_epi64(x, 32);
            for (int i = 0; i < 4; i++)
                sum[i] = _mm256_add_epi64(sum[i], fglm_group_products(rows[i] + j + 8 * g, x, x_odd));
        }
        for (int i = 0; i < 4; i++) fglm_fold_lanes(sum[i], acc_low[i], acc_high[i]);
    }
    for (; j < len; j += 8) {
        __m256i x, m[4];
        if (j + 8 <= len) {
            x = _mm256_loadu_si256((const __m256i *)(vec + j));
            for (int i = 0; i < 4; i++) m[i] = _mm256_loadu_si256((const __m256i *)(rows[i] + j));
        } else {
            const __m256i mask = fglm_tail_mask(len - j);
            x = fglm_masked_load(vec + j, mask);
            for (int i = 0; i < 4; i++) m[i] = fglm_masked_load(rows[i] + j, mask);
        }
        const __m256i x_odd = _mm256_srli_epi64(x, 32);
        for (int i = 0; i < 4; i++) fglm_fold_lanes(fglm_lane_products(m[i], x, x_odd), acc_low[i], acc_high[i]);
    }
}

// Adds the products of entries [from, to) of one row to its lane accumulators.
inline void fglm_row_accumulate(const CF_t *row, const CF_t *vec, szmat_t from, szmat_t to,
                                __m256i &acc_low, __m256i &acc_high)
{
    szmat_t j = from;
    for (; j + 32 <= to; j += 32) {
        const CF_t *r = row + j;
        // The hardware prefetcher alone leaves one thread far below the memory bandwidth.
        const uintptr_t ahead = (uintptr_t)r + FGLM_PREFETCH_BYTES;
        _mm_prefetch((const char *)ahead, _MM_HINT_T0);
        _mm_prefetch((const char *)(ahead + 64), _MM_HINT_T0);
        __m256i sum = _mm256_setzero_si256();
        for (int g = 0; g < 4; g++) {
            const __m256i x = _mm256_loadu_si256((const __m256i *)(vec + j + 8 * g));
            sum = _mm256_add_epi64(sum, fglm_group_products(r + 8 * g, x, _mm256_srli_epi64(x, 32)));
        }
        fglm_fold_lanes(sum, acc_low, acc_high);
    }
    for (; j + 8 <= to; j += 8) {
        const __m256i x = _mm256_loadu_si256((const __m256i *)(vec + j));
        fglm_fold_lanes(fglm_group_products(row + j, x, _mm256_srli_epi64(x, 32)), acc_low, acc_high);
    }
    if (j < to) {
        const __m256i mask = fglm_tail_mask(to - j);
        const __m256i x = fglm_masked_load(vec + j, mask);
        fglm_fold_lanes(fglm_lane_products(fglm_masked_load(row + j, mask), x, _mm256_srli_epi64(x, 32)),
                        acc_low, acc_high);
    }
}

// Lane i of the result is the sum of the four lanes of a_i.
inline __m256i fglm_lane_sums(__m256i a0, __m256i a1, __m256i a2, __m256i a3)
{
    const __m256i s01 = _mm256_add_epi64(_mm256_unpacklo_epi64(a0, a1), _mm256_unpackhi_epi64(a0, a1));
    const __m256i s23 = _mm256_add_epi64(_mm256_unpacklo_epi64(a2, a3), _mm256_unpackhi_epi64(a2, a3));
    return _mm256_add_epi64(_mm256_permute2x128_si256(s01, s23, 0x20), _mm256_permute2x128_si256(s01, s23, 0x31));
}

inline CF_t fglm_reduce_dot(const fglm_dot_sum &s, mp_limb_t p, mp_limb_t pinv, uint64_t red32, uint64_t red64)
{
    // H*2^32 + L = (H >> 32)*2^64 + (H mod 2^32)*2^32 + L; both products are below 2^63.
    const uint64_t folded = (s.H >> 32) * red64 + (s.H & 0xFFFFFFFF) * red32;
    const uint64_t low = folded + s.L;
    const uint64_t carry = low < folded;
    // Below 2^32 entries a row never carries; the general reduction stays for safety.
    return carry ? (CF_t)n_ll_mod_preinv(carry, low, p, pinv) : (CF_t)(low % p);
}

// Row times vector over the first len entries, reduced modulo p.
inline CF_t fglm_row_times_vector(const CF_t *row, const CF_t *vec, szmat_t len, mp_limb_t p,
                                  mp_limb_t pinv, uint64_t red32, uint64_t red64)
{
    __m256i acc_low = _mm256_setzero_si256(), acc_high = _mm256_setzero_si256();
    fglm_row_accumulate(row, vec, 0, len, acc_low, acc_high);
    fglm_dot_sum s;
    fglm_add_lanes(s, acc_low, acc_high);
    return fglm_reduce_dot(s, p, pinv, red32, red64);
}

// Rows i in [begin, end) times vec, row i starting at row_of(i) with length len_of(i); the
// reduced product goes to put(i, value). Rows go by fours over the length all four have;
// each then finishes its own length alone, so no entry past a row's length is read.
template <class ROW, class LEN, class PUT>
inline void fglm_rows_by_fours(szmat_t begin, szmat_t end, const CF_t *vec, ROW row_of, LEN len_of,
                               PUT put, mp_limb_t p, mp_limb_t pinv, uint64_t red32, uint64_t red64)
{
    szmat_t i = begin;
    for (; i + 4 <= end; i += 4) {
        const CF_t *rows[4];
        szmat_t len[4];
        szmat_t common = len_of(i);
        for (int k = 0; k < 4; k++) {
            rows[k] = row_of(i + k);
            len[k] = len_of(i + k);
            if (len[k] < common) common = len[k];
        }
        __m256i acc_low[4], acc_high[4];
        for (int k = 0; k < 4; k++) acc_low[k] = acc_high[k] = _mm256_setzero_si256();
        fglm_four_rows_accumulate(rows, vec, common, acc_low, acc_high);
        for (int k = 0; k < 4; k++)
            if (len[k] > common) fglm_row_accumulate(rows[k], vec, common, len[k], acc_low[k], acc_high[k]);
        alignas(32) uint64_t L[4], H[4];
        _mm256_store_si256((__m256i *)L, fglm_lane_sums(acc_low[0], acc_low[1], acc_low[2], acc_low[3]));
        _mm256_store_si256((__m256i *)H, fglm_lane_sums(acc_high[0], acc_high[1], acc_high[2], acc_high[3]));
        for (int k = 0; k < 4; k++) put(i + k, fglm_reduce_dot(fglm_dot_sum{L[k], H[k]}, p, pinv, red32, red64));
    }
    for (; i < end; i++) put(i, fglm_row_times_vector(row_of(i), vec, len_of(i), p, pinv, red32, red64));
}
