// Krylov sequence of the multiplication matrix: l(t^k), l(t^k x_c) and l(t^k x_c^2).
#include "fglm/libfglm.h"
#include "fglm/fglm_internal.h"
#include "fglm/column_classes.h"
#include "kelvo/memory.h"

#include <utility>

// Applies the matrix repeatedly to vecinit and records chosen entries of each vector as sequence
// terms. Entry 0 is kept for all 2D steps, while the entries for variables and their squares are
// kept for the first D. Each product goes to vvec, which then trades places with vecinit to feed
// the next step.
void generate_sequence_verif(const sp_matfglm_t *matrix, fglm_data_t *data,
                             int64_t block_size, szmat_t dimquot, const uint64_t *squvars,
                             const uint64_t *linvars, int64_t nvars, mod_t prime,
                             const stat_t *st)
{
    const int64_t D = dimquot;
    const int64_t bs = block_size;
    uint32_t RED_32, RED_64;
    fglm_reduction_constants(prime, &RED_32, &RED_64);

    // Staircase position of x_c^2 for the variable of each column c >= 1.
    uint64_t *square_pos = (uint64_t *)checked_malloc((size_t)(bs > 0 ? bs : 1) * sizeof(uint64_t));
    int64_t c = 0;
    for (int64_t v = nvars - 2; v >= 0 && c + 1 < bs; v--)
        if (!fglm_is_linear(linvars, v)) square_pos[++c] = squvars[v];

    fglm_column_classes classes;
    const bool by_classes = fglm_build_column_classes(matrix, classes) != 0;
    CF_t *res = data->res;
    // The squares for k = 0 must be taken before the loop replaces vecinit.
    for (c = 1; c < bs; c++) res[D * bs + c] = data->vecinit[square_pos[c]];
    data->pts[0] = data->vecinit[0];
    for (int64_t k = 1; k < 2 * D; k++) {
        if (by_classes)
            fglm_classes_mult_vec(data->vvec, matrix, classes, data->vecinit, data->vecmult, prime,
                                  RED_32, RED_64, st);
        else
            sparse_mat_fglm_mult_vec(data->vvec, matrix, data->vecinit, data->vecmult, prime,
                                     RED_32, RED_64, st);
        // Swapping the pointers avoids a copy, but pointers to these buffers taken earlier by a
        // caller may now name the other one.
        std::swap(data->vecinit, data->vvec);
        const CF_t *v = data->vecinit;
        data->pts[k] = v[0];
        if (bs == 0) continue;
        res[k * bs] = v[0];
        if (k >= D) continue;
        for (c = 1; c < bs; c++) {
            res[k * bs + c] = v[c + 1];
            // Columns c >= 1 need just D rows for the variables, so their squares fill the rows
            // after: with D = 3, step 1 writes row 4.
            res[(k + D) * bs + c] = v[square_pos[c]];
        }
    }
    free(square_pos);
}
