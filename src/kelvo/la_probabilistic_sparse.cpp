// Probabilistic sparse echelon form: the rows to reduce are cut into blocks, and each block
// is reduced through random combinations of its rows. A block of m rows whose span modulo
// the known pivots has dimension d costs d + 1 reductions instead of m: the first combination
// that reduces to zero ends it. Pivot table, claiming, back-reduction and bookkeeping are
// those of the exact sparse form.
#include "kelvo/la.h"
#include "kelvo/la_echelon.h"
#include "kelvo/la_random.h"

#include <omp.h>

namespace {

// One block of m rows from row s. Invariant: the accumulator dr is all zero between attempts,
// and the slot s + k of attempt k is used by this attempt only.
template <typename CF>
void reduce_block(const len_t s, const len_t m, int64_t *dr, int64_t *mul, multiplier_source &rng,
                  const uint64_t lim, const int64_t mod2, mat_t *mat, const bs_t *bs, hm_t **pivs, stat_t *st)
{
    CF *const *bcf = coefficients<CF>(bs);
    hm_t *const *rows = mat->tr + s;
    for (len_t k = 0; k < m; ++k) {
        for (len_t j = 0; j < m; ++j) mul[j] = (int64_t)rng.draw(lim);
        for (len_t j = 0; j < m; ++j) subtract_sparse_multiple(dr, rows[j], bcf[rows[j][ROW_COEFFS]], mul[j], mod2);
        // A combination that reduced to zero: the block's span is (most likely) exhausted.
        if (reduce_accumulator_to_new_pivot<CF, plain_rows>(s + k, dr, 0, 0, 0, mat, bs, pivs, st) == NULL) break;
    }
    for (len_t j = 0; j < m; ++j) {
        free(mat->tr[s + j]);
        mat->tr[s + j] = NULL;
    }
}

template <typename CF> void reduce_blocks(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    const len_t nc = mat->nc;
    const len_t nrl = mat->nrl;
    const int nthrds = st->nthrds > 0 ? st->nthrds : 1;
    const block_schedule bl = random_blocks(nrl);
    const int64_t mod2 = (int64_t)combination_bound(st->fc, (int32_t)(8 * sizeof(CF)));
    const uint64_t lim = largest_multiplier(st->fc);
    const uint64_t seed = draw_run_seed();
    int64_t *mul = (int64_t *)checked_calloc((size_t)bl.rpb * nthrds, sizeof(int64_t));
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (len_t b = 0; b < bl.nb; ++b) {
        const len_t m = bl.size(b, nrl);
        if (m == 0) continue;
        const size_t t = (size_t)omp_get_thread_num();
        multiplier_source rng(seed, b);
        reduce_block<CF>(bl.first(b), m, dr + t * nc, mul + t * bl.rpb, rng, lim, mod2, mat, bs, pivs, st);
    }
    free(mul);
}

template <typename CF> void probabilistic_sparse_linear_algebra(mat_t *mat, const bs_t *bs, stat_t *st)
{
    sparse_echelon_form<CF>(mat, bs, st, reduce_blocks<CF>);
}

} // namespace

void probabilistic_sparse_reduced_echelon_form_ff_32(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    reduce_blocks<cf32_t>(mat, bs, pivs, dr, st);
}
void probabilistic_sparse_reduced_echelon_form_ff_16(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    reduce_blocks<cf16_t>(mat, bs, pivs, dr, st);
}
void probabilistic_sparse_reduced_echelon_form_ff_8(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    reduce_blocks<cf8_t>(mat, bs, pivs, dr, st);
}

void probabilistic_sparse_linear_algebra_ff_32(mat_t *mat, const bs_t *bs, stat_t *st)
{
    probabilistic_sparse_linear_algebra<cf32_t>(mat, bs, st);
}
void probabilistic_sparse_linear_algebra_ff_16(mat_t *mat, const bs_t *bs, stat_t *st)
{
    probabilistic_sparse_linear_algebra<cf16_t>(mat, bs, st);
}
void probabilistic_sparse_linear_algebra_ff_8(mat_t *mat, const bs_t *bs, stat_t *st)
{
    probabilistic_sparse_linear_algebra<cf8_t>(mat, bs, st);
}
