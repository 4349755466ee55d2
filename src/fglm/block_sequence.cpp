// The block variant of the change of ordering: block products of 16 vectors at a time.
// It computes the products and reports its time; the sequence is not recorded yet, so it
// gives no parametrization.
#include "fglm/libfglm.h"
#include "fglm/fglm_internal.h"

#include <cstdlib>
#include <cstring>

#include <omp.h>

// Times a run of matrix products on a block of 16 vectors. nmod_fglm_compute checks the input,
// draws a random vector and hands three aligned buffers to run_block_products, which calls
// block_step in a loop. cur and next hold vector k at k*D .. k*D + D - 1, while prod keeps the 16
// values of dense row r together from r*16, so block_step transposes when it stores them. Work
// data, buffers and the parametrization record are released before the function returns NULL.
static const szmat_t BLOCK_VECTORS = 16;

static CF_t *aligned_block(size_t count)
{
    void *p = NULL;
    // A count of 0, as for prod when the matrix has no dense row, still asks for one entry, so
    // that NULL means failure and not an empty block.
    if (posix_memalign(&p, 32, (count > 0 ? count : 1) * sizeof(CF_t)) != 0) {
        fprintf(stderr, "posix_memalign failed\n");
        return NULL;
    }
    memset(p, 0, (count > 0 ? count : 1) * sizeof(CF_t));
    return (CF_t *)p;
}

// One round: next[k] = M^T applied to cur[k] for the 16 vectors (trivial rows copied, dense
// rows through the block product).
static void block_step(const sp_matfglm_t *m, const CF_t *cur, CF_t *next, CF_t *prod, mod_t p,
                       uint64_t preinv, uint32_t red32, uint32_t red64)
{
    const szmat_t D = m->ncols;
    // Unsigned difference: it needs nrows <= ncols, which fglm_input_is_usable has checked. The
    // size_t casts below keep k*D from wrapping at 32 bits.
    const szmat_t ntriv = D - m->nrows;
    for (szmat_t k = 0; k < BLOCK_VECTORS; k++)
        for (szmat_t c = 0; c < ntriv; c++)
            next[(size_t)k * D + m->triv_idx[c]] = cur[(size_t)k * D + m->triv_pos[c]];
    // The buffer is reused from round to round, so the last round's products are wiped first.
    memset(prod, 0, (size_t)m->nrows * BLOCK_VECTORS * sizeof(CF_t));
    _mod_mat_addmul_transpose_op(prod, m->dense_mat, cur, m->nrows, D, BLOCK_VECTORS, p, preinv, red32, red64);
    for (szmat_t r = 0; r < m->nrows; r++)
        for (szmat_t k = 0; k < BLOCK_VECTORS; k++)
            next[(size_t)k * D + m->dense_idx[r]] = prod[(size_t)r * BLOCK_VECTORS + k];
}

static void run_block_products(const sp_matfglm_t *m, const fglm_data_t *data, mod_t p, CF_t *cur, CF_t *next,
                               CF_t *prod)
{
    const szmat_t D = m->ncols;
    // Fills vector 0 alone; the other 15 keep the zeros from aligned_block.
    memcpy(cur, data->vecinit, (size_t)D * sizeof(CF_t));
    uint32_t red32, red64;
    fglm_reduction_constants(p, &red32, &red64);
    const uint64_t preinv = ((uint64_t)1 << 62) / p;
    // Integer division: D = 100 gives 200 / 16 = 12 rounds, and D below 8 gives none.
    const uint64_t rounds = 2 * (uint64_t)D / BLOCK_VECTORS;
    for (uint64_t r = 0; r < rounds; r++) block_step(m, cur, next, prod, p, preinv, red32, red64);
}

param_t *nmod_fglm_compute(const sp_matfglm_t *matrix, mod_t prime, int64_t nvars, int64_t nlins,
                           const uint64_t *linvars, const uint32_t *lineqs, const uint64_t *squvars,
                           int info_level)
{
    if (prime > FGLM_MAX_PRIME) {
        fprintf(stderr, "Prime %u is too large.\n", prime);
        fprintf(stderr, "One needs to use update linear algebra fglm functions\n");
        return NULL;
    }
    const int64_t block_size = nvars - nlins;
    uint64_t zeros = 0;
    // The NULL test comes first because the input check reads the matrix at once.
    if (matrix == NULL ||
        !fglm_input_is_usable(matrix, prime, nvars, block_size, nlins, linvars, lineqs, squvars, &zeros))
        return NULL;
    const szmat_t D = matrix->ncols;
    fglm_data_t *data = allocate_fglm_data(matrix->nrows, D, nvars);
    param_t *param = allocate_fglm_param(prime, nvars);
    fglm_start_sequence(matrix, data, block_size, prime);
    if (info_level != 0) fglm_print_density(matrix, zeros);
    fprintf(stderr, "Starts computation of matrix sequence\n");
    const double start = omp_get_wtime();
    // Each allocation is tried only if the one before succeeded, so a non-null prod stands for all
    // three; free accepts the NULLs otherwise.
    CF_t *cur = aligned_block((size_t)BLOCK_VECTORS * D);
    CF_t *next = cur != NULL ? aligned_block((size_t)BLOCK_VECTORS * D) : NULL;
    CF_t *prod = next != NULL ? aligned_block((size_t)matrix->nrows * BLOCK_VECTORS) : NULL;
    if (prod != NULL) {
        // The first vector is a new random one, drawn as the sequence's own.
        fglm_start_sequence(matrix, data, block_size, prime);
        run_block_products(matrix, data, prime, cur, next, prod);
    }
    free(cur);
    free(next);
    free(prod);
    if (prod != NULL) {
        fprintf(stderr, "Matrix sequence computed\n");
        fprintf(stderr, "Elapsed time : %.2f\n", omp_get_wtime() - start);
        fprintf(stderr, "Implementation to be completed\n");
    }
    free_fglm_param(param);
    free_fglm_data(data);
    return NULL;
}
