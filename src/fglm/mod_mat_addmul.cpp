// D <- D + A * B^T modulo fc for row-major matrices of 32-bit residues.
#include "fglm/libfglm.h"

#include <immintrin.h>

// Dot product of two rows of l residues, as the exact pair (H, L) with value H * 2^32 + L.
// Every 64-bit product (below 2^62) is split into its 32-bit halves before it is added,
// so a lane takes 2^32 additions before it can overflow: rows up to 2^34 entries.
static inline void split_dot_product(const CF_t *a, const CF_t *b, szmat_t l, uint64_t *high,
                                     uint64_t *low)
{
    const __m256i low_mask = _mm256_set1_epi64x(0xFFFFFFFF);
    __m256i acc_low = _mm256_setzero_si256();
    __m256i acc_high = _mm256_setzero_si256();
    const szmat_t nblocks = l / 64;
    for (szmat_t blk = 0; blk < nblocks; blk++) {
        const CF_t *x = a + (size_t)blk * 64;
        const CF_t *y = b + (size_t)blk * 64;
        for (int g = 0; g < 8; g++) {
            const __m256i u = _mm256_loadu_si256((const __m256i *)(x + 8 * g));
            const __m256i v = _mm256_loadu_si256((const __m256i *)(y + 8 * g));
            const __m256i even = _mm256_mul_epu32(u, v);
            const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(u, 32), _mm256_srli_epi64(v, 32));
            acc_low = _mm256_add_epi64(acc_low, _mm256_and_si256(even, low_mask));
            acc_high = _mm256_add_epi64(acc_high, _mm256_srli_epi64(even, 32));
            acc_low = _mm256_add_epi64(acc_low, _mm256_and_si256(odd, low_mask));
            acc_high = _mm256_add_epi64(acc_high, _mm256_srli_epi64(odd, 32));
        }
    }
    alignas(32) uint64_t lo[4], hi[4];
    _mm256_store_si256((__m256i *)lo, acc_low);
    _mm256_store_si256((__m256i *)hi, acc_high);
    uint64_t L = lo[0] + lo[1] + lo[2] + lo[3];
    uint64_t H = hi[0] + hi[1] + hi[2] + hi[3];
    for (szmat_t k = nblocks * 64; k < l; k++) {
        const uint64_t p = (uint64_t)a[k] * b[k];
        L += p & 0xFFFFFFFF;
        H += p >> 32;
    }
    *high = H;
    *low = L;
}

// The exact residue of H * 2^32 + L: H = (H >> 32) * 2^32 + (H mod 2^32), so the value is
// (H >> 32) * 2^64 + (H mod 2^32) * 2^32 + L; each product is below 2^63 and every part is
// reduced on its own, so nothing overflows whatever the size of fc.
static inline uint64_t fold_split_sum(uint64_t H, uint64_t L, uint64_t fc, uint64_t red32, uint64_t red64)
{
    const uint64_t a = ((H >> 32) * red64) % fc;
    const uint64_t b = ((H & 0xFFFFFFFF) * red32) % fc;
    return (a + b + L % fc) % fc;
}

void _mod_mat_addmul_transpose_op(CF_t *D, const CF_t *A, const CF_t *B, szmat_t m, szmat_t l, szmat_t n,
                                  mod_t fc, uint64_t preinv, uint32_t RED_32, uint32_t RED_64)
{
    (void)preinv;
    for (szmat_t i = 0; i < m; i++) {
        const CF_t *a = A + (size_t)i * l;
        for (szmat_t j = 0; j < n; j++) {
            uint64_t H, L;
            split_dot_product(a, B + (size_t)j * l, l, &H, &L);
            CF_t *d = D + (size_t)i * n + j;
            *d = (CF_t)((fold_split_sum(H, L, fc, RED_32, RED_64) + *d) % fc);
        }
    }
}
