// Final interreduction of a basis given as matrix rows: each row, from the rightmost leading
// column, is reduced by the rows already interreduced to its right.
#include "kelvo/la.h"
#include "kelvo/basis.h"
#include "kelvo/memory.h"

#include <cstring>

namespace {

// Works from the rightmost column leftwards, so the rows that reduce a row are already in final
// form when it is reached. pivs maps a leading column to its row. A nonzero free_basis releases
// the elements of bs at the end; owns_rows decides whether the input rows are freed once loaded.
template <typename CF> void interreduce_rows(mat_t *mat, bs_t *bs, stat_t *st, const int free_basis,
                                             const bool owns_rows = true)
{
    const len_t nc = mat->nc;
    const len_t nr = mat->nr;
    TARVIK_ASSERT(width_holds<CF>(st->fc));
    if (st->info_level > 1) {
        printf("                        ");
        fflush(stdout);
    }
    CF **&mcf = coefficients<CF>(mat);
    mat->tr = (hm_t **)checked_realloc(mat->tr, (size_t)nc * sizeof(hm_t *));
    // Coefficient arrays are filed under the row's leading column, hence nc slots. Leading columns
    // are distinct, so nr <= nc and tr has room too.
    mcf = (CF **)checked_realloc(mcf, (size_t)nc * sizeof(CF *));
    memset(mcf, 0, (size_t)nc * sizeof(CF *));
    hm_t **pivs = (hm_t **)checked_calloc(nc, sizeof(hm_t *));
    for (len_t k = 0; k < nr; ++k) {
        TARVIK_ASSERT(mat->rr[k][ROW_HEADER_WORDS] < nc && pivs[mat->rr[k][ROW_HEADER_WORDS]] == NULL);
        pivs[mat->rr[k][ROW_HEADER_WORDS]] = mat->rr[k];
    }
    int64_t *dr = (int64_t *)checked_calloc(nc, sizeof(int64_t));

    CF *const *bcf = coefficients<CF>(bs);
    len_t k = nr;
    for (len_t c = nc; c-- > 0;) {
        hm_t *row = pivs[c];
        if (row == NULL) continue;
        load_row_into_accumulator(dr, row, bcf[row[ROW_COEFFS]]);
        if (owns_rows) free(row);
        // Emptied before the reduction, or the row would cancel against its own old entry.
        pivs[c] = NULL;
        row = sparse_width<CF>::reduce(dr, mat, bs, pivs, c, c, st);
        if (row == NULL) continue;
        CF *cf = mcf[c];
        if (cf[0] != 1) sparse_width<CF>::normalize(cf, row[ROW_UNROLL_REST], row[ROW_LENGTH], st->fc);
        // The remainder is still in dr; zeroing its columns hands the next row an all-zero
        // accumulator.
        clear_accumulator_columns(dr, row);
        // Filling from the back while c falls leaves tr in ascending order of leading column. With
        // nr = 5 and one vanished row, k ends at 1.
        mat->tr[--k] = row;
        pivs[c] = row;
    }
    // Only a row whose leading coefficient vanishes modulo p gives no result; close the gap.
    if (k > 0) memmove(mat->tr, mat->tr + k, (size_t)(nr - k) * sizeof(hm_t *));

    if (free_basis != 0) free_basis_elements(bs);
    free(mat->rr);
    mat->rr = NULL;
    mat->np = nr - k;
    free(pivs);
    free(dr);
}

} // namespace

void interreduce_matrix_rows_ff_32(mat_t *mat, bs_t *bs, stat_t *st, int free_basis)
{
    interreduce_rows<cf32_t>(mat, bs, st, free_basis);
}
void interreduce_matrix_rows_ff_16(mat_t *mat, bs_t *bs, stat_t *st, int free_basis)
{
    interreduce_rows<cf16_t>(mat, bs, st, free_basis);
}
void interreduce_matrix_rows_ff_8(mat_t *mat, bs_t *bs, stat_t *st, int free_basis)
{
    interreduce_rows<cf8_t>(mat, bs, st, free_basis);
}
void interreduce_borrowed_rows(mat_t *mat, bs_t *bs, stat_t *st)
{
    // The type of tag selects CF. The caller's rows survive, but the basis elements are released.
    dispatch_width(st->ff_bits, [&](auto tag) { interreduce_rows<decltype(tag)>(mat, bs, st, 1, false); });
}
