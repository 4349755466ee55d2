// Dot products of matrix rows with a vector modulo p, shared by the matrix-vector product
// and the block product.
#pragma once

#include "fglm/data_fglm.h"

#include <immintrin.h>

#include <cassert>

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

// Products of 8 entries in four 64-bit lanes (two per lane).
inline __m256i fglm_group_products(const CF_t *r, __m256i x, __m256i x_odd)
{
    const __m256i m = _mm256_loadu_si256((const __m256i *)r);
    return _mm256_add_epi64(_mm256_mul_epu32(m, x),
                            _mm256_mul_epu32(_mm256_srli_epi64(m, 32), x_odd));
}

// Blocks of 32 entries: each 64-bit lane sums eight products (below 2^64 for
// p <= FGLM_MAX_PRIME) and is split into its low and high 32 bits before it is added to
// the accumulators, which therefore never overflow.
inline void fglm_fold_lanes(__m256i sum, __m256i &acc_low, __m256i &acc_high)
{
    acc_low = _mm256_add_epi64(acc_low, _mm256_and_si256(sum, _mm256_set1_epi64x(0xFFFFFFFF)));
    acc_high = _mm256_add_epi64(acc_high, _mm256_srli_epi64(sum, 32));
}

// Four rows at once over their first nblocks blocks: one load of the vector serves four
// rows, and the four sums are independent chains (one row alone waits on its additions).
inline void fglm_four_rows_blocks(const CF_t *const rows[4], const CF_t *vec, szmat_t nblocks,
                                  fglm_dot_sum out[4])
{
    __m256i acc_low[4], acc_high[4];
    for (int i = 0; i < 4; i++) acc_low[i] = acc_high[i] = _mm256_setzero_si256();
    for (szmat_t b = 0; b < nblocks; b++) {
        const size_t at = (size_t)b * 32;
        __m256i sum[4];
        for (int i = 0; i < 4; i++) sum[i] = _mm256_setzero_si256();
        for (int g = 0; g < 4; g++) {
            const __m256i x = _mm256_loadu_si256((const __m256i *)(vec + at + 8 * g));
            const __m256i x_odd = _mm256_srli_epi64(x, 32);
            for (int i = 0; i < 4; i++)
                sum[i] = _mm256_add_epi64(sum[i],
                                          fglm_group_products(rows[i] + at + 8 * g, x, x_odd));
        }
        for (int i = 0; i < 4; i++) fglm_fold_lanes(sum[i], acc_low[i], acc_high[i]);
    }
    for (int i = 0; i < 4; i++) fglm_add_lanes(out[i], acc_low[i], acc_high[i]);
}

// Adds the products of entries [from, len) of one row to s; from is a multiple of 32.
inline void fglm_row_accumulate(const CF_t *row, const CF_t *vec, szmat_t from, szmat_t len,
                                fglm_dot_sum &s)
{
    const szmat_t nblocks = len / 32;
    assert(from % 32 == 0 && from / 32 <= nblocks);
    __m256i acc_low = _mm256_setzero_si256();
    __m256i acc_high = _mm256_setzero_si256();
    for (szmat_t b = from / 32; b < nblocks; b++) {
        const CF_t *r = row + (size_t)b * 32;
        const CF_t *v = vec + (size_t)b * 32;
        // The hardware prefetcher alone leaves one thread far below the memory bandwidth.
        const uintptr_t ahead = (uintptr_t)r + FGLM_PREFETCH_BYTES;
        _mm_prefetch((const char *)ahead, _MM_HINT_T0);
        _mm_prefetch((const char *)(ahead + 64), _MM_HINT_T0);
        __m256i sum = _mm256_setzero_si256();
        for (int g = 0; g < 4; g++) {
            const __m256i x = _mm256_loadu_si256((const __m256i *)(v + 8 * g));
            sum = _mm256_add_epi64(sum, fglm_group_products(r + 8 * g, x, _mm256_srli_epi64(x, 32)));
        }
        fglm_fold_lanes(sum, acc_low, acc_high);
    }
    // Groups of eight past the last block: two products per lane.
    szmat_t j = nblocks * 32;
    for (; j + 8 <= len; j += 8) {
        const __m256i x = _mm256_loadu_si256((const __m256i *)(vec + j));
        fglm_fold_lanes(fglm_group_products(row + j, x, _mm256_srli_epi64(x, 32)), acc_low,
                        acc_high);
    }
    fglm_add_lanes(s, acc_low, acc_high);
    // At most seven products: their sum stays below 2^64.
    uint64_t group = 0;
    for (; j < len; j++) group += (uint64_t)row[j] * vec[j];
    s.L += group & 0xFFFFFFFF;
    s.H += group >> 32;
}

inline CF_t fglm_reduce_dot(const fglm_dot_sum &s, mp_limb_t p, mp_limb_t pinv, uint64_t red32,
                            uint64_t red64)
{
    // H*2^32 + L = (H >> 32)*2^64 + (H mod 2^32)*2^32 + L; both products are below 2^63.
    const uint64_t folded = (s.H >> 32) * red64 + (s.H & 0xFFFFFFFF) * red32;
    const uint64_t low = folded + s.L;
    const uint64_t carry = low < folded;
    return (CF_t)n_ll_mod_preinv(carry, low, p, pinv);
}

// Row times vector over the first len entries, reduced modulo p.
inline CF_t fglm_row_times_vector(const CF_t *row, const CF_t *vec, szmat_t len, mp_limb_t p,
                                  mp_limb_t pinv, uint64_t red32, uint64_t red64)
{
    fglm_dot_sum s;
    fglm_row_accumulate(row, vec, 0, len, s);
    return fglm_reduce_dot(s, p, pinv, red32, red64);
}

// Rows i in [begin, end) times vec, row i starting at row_of(i) with length len_of(i); the
// reduced product goes to put(i, value). Rows go by fours over the blocks all four have;
// each then finishes its own length alone.
template <class ROW, class LEN, class PUT>
inline void fglm_rows_by_fours(szmat_t begin, szmat_t end, const CF_t *vec, ROW row_of, LEN len_of,
                               PUT put, mp_limb_t p, mp_limb_t pinv, uint64_t red32, uint64_t red64)
{
    szmat_t i = begin;
    for (; i + 4 <= end; i += 4) {
        const CF_t *rows[4];
        szmat_t common = len_of(i);
        for (int k = 0; k < 4; k++) {
            rows[k] = row_of(i + k);
            if (len_of(i + k) < common) common = len_of(i + k);
        }
        fglm_dot_sum sums[4];
        fglm_four_rows_blocks(rows, vec, common / 32, sums);
        for (int k = 0; k < 4; k++) {
            fglm_row_accumulate(rows[k], vec, common / 32 * 32, len_of(i + k), sums[k]);
            put(i + k, fglm_reduce_dot(sums[k], p, pinv, red32, red64));
        }
    }
    for (; i < end; i++) put(i, fglm_row_times_vector(row_of(i), vec, len_of(i), p, pinv, red32, red64));
}
