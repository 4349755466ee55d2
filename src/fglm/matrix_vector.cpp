// Dense part of the multiplication matrix times a vector modulo p, and one matrix step.
#include "fglm/libfglm.h"

#include <immintrin.h>
#include <omp.h>

#include <flint/ulong_extras.h>

void fglm_reduction_constants(mod_t prime, uint32_t *RED_32, uint32_t *RED_64)
{
    const uint64_t p = prime;
    *RED_32 = (uint32_t)(((uint64_t)1 << 32) % p);
    *RED_64 = (uint32_t)((2 * (((uint64_t)1 << 63) % p)) % p);
}

// Distance at which the matrix is prefetched: 16 KiB, the next rows included.
static const uintptr_t PREFETCH_BYTES = 16384;

// Row times vector over the first len entries. Blocks of 32 entries: each 64-bit lane
// sums eight products (below 2^64 for p <= FGLM_MAX_PRIME); the lane sums are split
// into their low and high 32 bits so that the accumulators never overflow, and the
// row is reduced modulo p once, at the end.
static inline CF_t dense_row_times_vector(const CF_t *row, const CF_t *vec, szmat_t len,
                                          mp_limb_t p, mp_limb_t pinv, uint64_t red32,
                                          uint64_t red64)
{
    const szmat_t nblocks = len / 32;
    const __m256i low_mask = _mm256_set1_epi64x(0xFFFFFFFF);
    __m256i acc_low = _mm256_setzero_si256();
    __m256i acc_high = _mm256_setzero_si256();
    for (szmat_t b = 0; b < nblocks; b++) {
        const CF_t *r = row + (size_t)b * 32;
        const CF_t *v = vec + (size_t)b * 32;
        // The hardware prefetcher alone leaves one thread far below the memory bandwidth.
        const uintptr_t ahead = (uintptr_t)r + PREFETCH_BYTES;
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

// Below this many products per thread, waking threads costs more than the rows.
static const uint64_t MIN_PRODUCTS_PER_THREAD = (uint64_t)1 << 14;

void _8mul_matrix_vector_product(CF_t *vec_res, const CF_t *mat, const CF_t *vec,
                                 const szmat_t *dst, szmat_t ncols, szmat_t nrows,
                                 mod_t PRIME, uint32_t RED_32, uint32_t RED_64,
                                 const stat_t *st)
{
    if (nrows == 0) return;
    const mp_limb_t pinv = n_preinvert_limb(PRIME);
    const uint64_t worth = (uint64_t)nrows * ncols / MIN_PRODUCTS_PER_THREAD;
    int nthrds = (st != NULL && st->nthrds > 1) ? st->nthrds : 1;
    if ((uint64_t)nthrds > worth) nthrds = worth > 1 ? (int)worth : 1;
    if (nthrds == 1) {
        for (szmat_t r = 0; r < nrows; r++)
            vec_res[r] = dense_row_times_vector(mat + (size_t)r * ncols, vec, ncols - dst[r],
                                                PRIME, pinv, RED_32, RED_64);
        return;
    }
#pragma omp parallel num_threads(nthrds)
    {
        // Contiguous static ranges; the runtime may grant fewer threads than asked.
        const szmat_t T = (szmat_t)omp_get_num_threads();
        const szmat_t tau = (szmat_t)omp_get_thread_num();
        const szmat_t q = nrows / T, extra = nrows % T;
        const szmat_t count = tau < extra ? q + 1 : q;
        const szmat_t start = tau < extra ? tau * (q + 1) : tau * q + extra;
        for (szmat_t r = start; r < start + count; r++) {
            vec_res[r] = dense_row_times_vector(mat + (size_t)r * ncols, vec, ncols - dst[r],
                                                PRIME, pinv, RED_32, RED_64);
        }
    }
}

void sparse_mat_fglm_mult_vec(CF_t *res, const sp_matfglm_t *mat, const CF_t *vec,
                              CF_t *vres, mod_t prime, uint32_t RED_32, uint32_t RED_64,
                              const stat_t *st)
{
    const szmat_t ntriv = mat->ncols - mat->nrows;
    for (szmat_t c = 0; c < ntriv; c++) res[mat->triv_idx[c]] = vec[mat->triv_pos[c]];
    _8mul_matrix_vector_product(vres, mat->dense_mat, vec, mat->dst, mat->ncols, mat->nrows,
                                prime, RED_32, RED_64, st);
    for (szmat_t r = 0; r < mat->nrows; r++) res[mat->dense_idx[r]] = vres[r];
}

void sparse_mat_fglm_colon_mult_vec(CF_t *res, const sp_matfglmcol_t *mat,
                                    const CF_t *vec, CF_t *vres, mod_t prime,
                                    uint32_t RED_32, uint32_t RED_64, const stat_t *st)
{
    const szmat_t ntriv = mat->ncols - mat->nrows - mat->nzero;
    for (szmat_t c = 0; c < ntriv; c++) res[mat->triv_idx[c]] = vec[mat->triv_pos[c]];
    for (szmat_t z = 0; z < mat->nzero; z++) res[mat->zero_idx[z]] = 0;
    _8mul_matrix_vector_product(vres, mat->dense_mat, vec, mat->dst, mat->ncols, mat->nrows,
                                prime, RED_32, RED_64, st);
    for (szmat_t r = 0; r < mat->nrows; r++) res[mat->dense_idx[r]] = vres[r];
}
