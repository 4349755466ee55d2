// Dense rows grouped by the columns they use. When the quotient is graded (cyclic systems,
// sign symmetries), the normal form of t*b_i lies in one graded piece, so the dense rows
// split into classes with disjoint columns; a step then multiplies each row only against
// its class's columns, gathered once per step.
#pragma once

#include "fglm/data_fglm.h"
#include "kelvo/data.h"

#include <cstddef>
#include <vector>

struct fglm_column_classes {
    // Class c: columns cols[col_start[c] .. col_start[c+1]) and dense rows
    // rows[row_start[c] .. row_start[c+1]), both increasing; every class has a row.
    std::vector<szmat_t> col_start, cols, row_start, rows;
    std::vector<szmat_t> zero_rows; // dense rows without a nonzero entry
    // The i-th row of rows, restricted to its class's columns in order, starts at
    // packed[offset[i]]; its last dst[i] entries are zero.
    std::vector<size_t> offset;
    std::vector<szmat_t> dst;
    std::vector<CF_t> packed;
    std::vector<CF_t> gathered; // the step's vector, class by class
    uint64_t products = 0;      // per step
};

// Fills cls and returns 1 when the classes need at most half the products of the dense
// rows; returns 0 otherwise (cls is then not to be used).
int fglm_build_column_classes(const sp_matfglm_t *m, fglm_column_classes &cls);

// One matrix step as sparse_mat_fglm_mult_vec, through the classes.
void fglm_classes_mult_vec(CF_t *res, const sp_matfglm_t *m, fglm_column_classes &cls,
                           const CF_t *vec, CF_t *vres, mod_t prime, uint32_t RED_32,
                           uint32_t RED_64, const stat_t *st);
