// D <- D + A * B^T modulo fc for row-major matrices of 32-bit residues.
#include "fglm/libfglm.h"
#include "fglm/row_product.h"

// Each entry is one row-by-row dot product of the matrix-vector kernel (blocks of
// 256-bit multiplies with split accumulation, one exact reduction per entry); fc must not
// exceed FGLM_MAX_PRIME. The reduction uses FLINT's precomputed inverse of fc, which is
// exact for every modulus; preinv is not needed.
void _mod_mat_addmul_transpose_op(CF_t *D, const CF_t *A, const CF_t *B, szmat_t m, szmat_t l, szmat_t n,
                                  mod_t fc, uint64_t preinv, uint32_t RED_32, uint32_t RED_64)
{
    (void)preinv;
    const mp_limb_t pinv = n_preinvert_limb(fc);
    for (szmat_t i = 0; i < m; i++) {
        const CF_t *a = A + (size_t)i * l;
        for (szmat_t j = 0; j < n; j++) {
            const CF_t dot = fglm_row_times_vector(a, B + (size_t)j * l, l, fc, pinv, RED_32, RED_64);
            CF_t *d = D + (size_t)i * n + j;
            const uint64_t sum = (uint64_t)*d + dot;
            *d = (CF_t)(sum >= fc ? sum - fc : sum);
        }
    }
}
