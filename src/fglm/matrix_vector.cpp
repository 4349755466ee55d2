// Dense part of the multiplication matrix times a vector modulo p, and one matrix step.
#include "fglm/libfglm.h"
#include "fglm/row_product.h"

#include <immintrin.h>
#include <omp.h>

#include <flint/ulong_extras.h>

// Multiplies a matrix, stored as a dense block plus rows that merely copy one vector entry, by a
// vector modulo p. The step functions first place the copied entries, then compute the dense rows
// into the scratch vector vres, and finally scatter vres into res. The dense product splits its
// rows among threads, and the kernel folds 64-bit sums with the residues of 2^32 and 2^64 prepared
// here for the same prime.
void fglm_reduction_constants(mod_t prime, uint32_t *RED_32, uint32_t *RED_64)
{
    // 2^64 does not fit in 64 bits, so its residue comes from doubling that of 2^63. For p = 7,
    // 2^63 leaves 1, which gives 2 for RED_64, and RED_32 is 4.
    const uint64_t p = prime;
    *RED_32 = (uint32_t)(((uint64_t)1 << 32) % p);
    *RED_64 = (uint32_t)((2 * (((uint64_t)1 << 63) % p)) % p);
}

// Rows [begin, end) of the dense part times vec.
static void dense_rows_times_vector(CF_t *vec_res, const CF_t *mat, const CF_t *vec,
                                    const szmat_t *dst, szmat_t ncols, szmat_t begin,
                                    szmat_t end, mod_t p, mp_limb_t pinv, uint32_t RED_32,
                                    uint32_t RED_64)
{
    // The last dst[r] entries of row r are not read, so they must be zero for the result to be the
    // full row product; the stride stays ncols.
    fglm_rows_by_fours(
        begin, end, vec, [&](szmat_t r) { return mat + (size_t)r * ncols; },
        [&](szmat_t r) { return ncols - dst[r]; }, [&](szmat_t r, CF_t v) { vec_res[r] = v; }, p, pinv,
        RED_32, RED_64);
}

void _8mul_matrix_vector_product(CF_t *vec_res, const CF_t *mat, const CF_t *vec,
                                 const szmat_t *dst, szmat_t ncols, szmat_t nrows,
                                 mod_t PRIME, uint32_t RED_32, uint32_t RED_64,
                                 const stat_t *st)
{
    if (nrows == 0) return;
    const mp_limb_t pinv = n_preinvert_limb(PRIME);
    // The division rounds down: work for 3.5 times the minimum with 8 threads allowed runs on 3,
    // and anything below twice the minimum runs on one.
    const uint64_t worth = (uint64_t)nrows * ncols / FGLM_MIN_PRODUCTS_PER_THREAD;
    int nthrds = (st != NULL && st->nthrds > 1) ? st->nthrds : 1;
    if ((uint64_t)nthrds > worth) nthrds = worth > 1 ? (int)worth : 1;
    if (nthrds == 1) {
        dense_rows_times_vector(vec_res, mat, vec, dst, ncols, 0, nrows, PRIME, pinv, RED_32,
                                RED_64);
        return;
    }
#pragma omp parallel num_threads(nthrds)
    {
        // Contiguous static ranges; the runtime may grant fewer threads than asked.
        const szmat_t T = (szmat_t)omp_get_num_threads();
        const szmat_t tau = (szmat_t)omp_get_thread_num();
        // The first extra threads take one row more: 10 rows on 4 threads give counts 3, 3, 2, 2
        // and starts 0, 3, 6, 8. The ranges are disjoint, so writes to vec_res need no lock.
        const szmat_t q = nrows / T, extra = nrows % T;
        const szmat_t count = tau < extra ? q + 1 : q;
        const szmat_t start = tau < extra ? tau * (q + 1) : tau * q + extra;
        dense_rows_times_vector(vec_res, mat, vec, dst, ncols, start, start + count, PRIME, pinv,
                                RED_32, RED_64);
    }
}

void sparse_mat_fglm_mult_vec(CF_t *res, const sp_matfglm_t *mat, const CF_t *vec,
                              CF_t *vres, mod_t prime, uint32_t RED_32, uint32_t RED_64,
                              const stat_t *st)
{
    const szmat_t ntriv = mat->ncols - mat->nrows;
    // res must not overlap vec, because the dense product below still reads vec after these
    // writes.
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
    // res may still hold an earlier vector, so zero rows are written explicitly.
    for (szmat_t z = 0; z < mat->nzero; z++) res[mat->zero_idx[z]] = 0;
    _8mul_matrix_vector_product(vres, mat->dense_mat, vec, mat->dst, mat->ncols, mat->nrows,
                                prime, RED_32, RED_64, st);
    for (szmat_t r = 0; r < mat->nrows; r++) res[mat->dense_idx[r]] = vres[r];
}
