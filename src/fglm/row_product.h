// The dot product of a matrix row with a vector modulo p, shared by the matrix-vector
// product and the block product.
#pragma once

#include "fglm/data_fglm.h"

#include <immintrin.h>

#include <flint/ulong_extras.h>

// Distance at which the matrix is prefetched: 16 KiB, the next rows included.
inline constexpr uintptr_t FGLM_PREFETCH_BYTES = 16384;

// Row times vector over the first len entries. Blocks of 32 entries: each 64-bit lane
// sums eight products (below 2^64 for p <= FGLM_MAX_PRIME); the lane sums are split
// into their low and high 32 bits so that the accumulators never overflow, and the
// row is reduced modulo p once, at the end.
inline CF_t fglm_row_times_vector(const CF_t *row, const CF_t *vec, szmat_t len, mp_limb_t p,
                                  mp_limb_t pinv, uint64_t red32, uint64_t red64)
{
    const szmat_t nblocks = len / 32;
    const __m256i low_mask = _mm256_set1_epi64x(0xFFFFFFFF);
    __m256i acc_low = _mm256_setzero_si256();
    __m256i acc_high = _mm256_setzero_si256();
    for (szmat_t b = 0; b < nblocks; b++) {
        const CF_t *r = row + (size_t)b * 32;
        const CF_t *v = vec + (size_t)b * 32;
        // The hardware prefetcher alone leaves one thread far below the memory bandwidth.
        const uintptr_t ahead = (uintptr_t)r + FGLM_PREFETCH_BYTES;
        _mm_prefetch((const char *)ahead, _MM_HINT_T0);
        _mm_prefetch((const char *)(ahead + 64), _MM_HINT_T0);
        __m256i sum = _mm256_setzero_si256();
        for (int g = 0; g < 4; g++) {
            const __m256i m = _mm256_loadu_si256((const __m256i *)(r + 8 * g));
            const __m256i x = _mm256_loadu_si256((const __m256i *)(v + 8 * g));
            sum = _mm256_add_epi64(sum, _mm256_mul_epu32(m, x));
            sum = _mm256_add_epi64(sum, _mm256_mul_epu32(_mm256_srli_epi64(m, 32),
                                                         _mm256_srli_epi64(x, 32)));
        }
        acc_low = _mm256_add_epi64(acc_low, _mm256_and_si256(sum, low_mask));
        acc_high = _mm256_add_epi64(acc_high, _mm256_srli_epi64(sum, 32));
    }
    alignas(32) uint64_t lo[4], hi[4];
    _mm256_store_si256((__m256i *)lo, acc_low);
    _mm256_store_si256((__m256i *)hi, acc_high);
    uint64_t L = lo[0] + lo[1] + lo[2] + lo[3];
    uint64_t H = hi[0] + hi[1] + hi[2] + hi[3];
    // Tail: groups of at most eight products, split the same way.
    uint64_t group = 0;
    int in_group = 0;
    for (szmat_t j = nblocks * 32; j < len; j++) {
        group += (uint64_t)row[j] * vec[j];
        if (++in_group == 8) {
            L += group & 0xFFFFFFFF;
            H += group >> 32;
            group = 0;
            in_group = 0;
        }
    }
    L += group & 0xFFFFFFFF;
    H += group >> 32;
    // H*2^32 + L = (H >> 32)*2^64 + (H mod 2^32)*2^32 + L; both products are below 2^63.
    const uint64_t folded = (H >> 32) * red64 + (H & 0xFFFFFFFF) * red32;
    const uint64_t low = folded + L;
    const uint64_t carry = low < folded;
    return (CF_t)n_ll_mod_preinv(carry, low, p, pinv);
}
