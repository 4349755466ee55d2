// Exact sparse echelon form of an F4 matrix modulo a prime: the rows to reduce are reduced
// in parallel against a shared pivot table, new pivots claimed by compare-and-swap, then the
// new pivots are back-reduced from the right into the reduced row echelon form.
#include "kelvo/la.h"
#include "kelvo/la_echelon.h"

namespace {

template <typename CF> void reduce_lower_rows(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    for_each_lower_row(mat, dr, st, [&](const len_t i, int64_t *tdr) {
        reduce_row_to_new_pivot<CF, plain_rows>(i, tdr, mat, bs, pivs, st);
    });
}

template <typename CF> void exact_sparse_linear_algebra(mat_t *mat, const bs_t *bs, stat_t *st)
{
    sparse_echelon_form<CF>(mat, bs, st, reduce_lower_rows<CF>);
}

} // namespace

void exact_sparse_reduced_echelon_form_ff_32(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    reduce_lower_rows<cf32_t>(mat, bs, pivs, dr, st);
}
void exact_sparse_reduced_echelon_form_ff_16(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    reduce_lower_rows<cf16_t>(mat, bs, pivs, dr, st);
}
void exact_sparse_reduced_echelon_form_ff_8(mat_t *mat, const bs_t *bs, hm_t **pivs, int64_t *dr, stat_t *st)
{
    reduce_lower_rows<cf8_t>(mat, bs, pivs, dr, st);
}

void exact_sparse_linear_algebra_ff_32(mat_t *mat, const bs_t *bs, stat_t *st)
{
    exact_sparse_linear_algebra<cf32_t>(mat, bs, st);
}
void exact_sparse_linear_algebra_ff_16(mat_t *mat, const bs_t *bs, stat_t *st)
{
    exact_sparse_linear_algebra<cf16_t>(mat, bs, st);
}
void exact_sparse_linear_algebra_ff_8(mat_t *mat, const bs_t *bs, stat_t *st)
{
    exact_sparse_linear_algebra<cf8_t>(mat, bs, st);
}
