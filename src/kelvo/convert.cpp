// Column numbering of a round's matrix, and new rows back into basis elements.
#include "kelvo/convert.h"

#include "kelvo/basis.h"
#include "kelvo/hash.h"
#include "kelvo/memory.h"
#include "kelvo/width.h"

// Numbers the monomials of one matrix as columns and later turns columns back into hash indices.
// The idx fields of the symbolic table and the array hcm are the two directions of one map:
// convert_hashes_to_columns fills both and rewrites the rows through idx, while the conversions
// back read hcm, which must stay unchanged until then. New rows become basis elements through
// install_element.
uint64_t count_terms(hm_t *const *rows, const len_t n)
{
    uint64_t s = 0;
    for (len_t i = 0; i < n; ++i) s += rows[i][ROW_LENGTH];
    return s;
}

// Below this many terms the rewriting is not worth a parallel region.
static const uint64_t PARALLEL_REWRITE_TERMS = 1 << 17;

// Works in place, so a row may pass through once: a second pass would take its columns for hash
// indices. Threads share hd read-only and write their own rows, so no array may be listed twice.
void rewrite_rows(hm_t **rows, const len_t nrows, const uint64_t terms, const ht_t *sht, const int nthrds)
{
    const hd_t *hd = sht->hd;
#pragma omp parallel for num_threads(nthrds) schedule(static) if (terms >= PARALLEL_REWRITE_TERMS)
    for (len_t i = 0; i < nrows; ++i) {
        hm_t *row = rows[i];
        const len_t os = row[ROW_UNROLL_REST];
        const len_t len = row[ROW_LENGTH];
        hm_t *t = row + ROW_HEADER_WORDS;
#ifndef NDEBUG
        for (len_t k = 0; k < len; ++k) TARVIK_ASSERT(t[k] > 0 && t[k] < sht->eld);
#endif
        // The rest must equal len modulo 4, or the groups of four would run past the row. With len
        // 7 and os 3, terms 0 to 2 go singly and one group covers 3 to 6.
        len_t j = 0;
        for (; j < os; ++j) t[j] = hd[t[j]].idx;
        for (; j < len; j += 4) {
            t[j] = hd[t[j]].idx;
            t[j + 1] = hd[t[j + 1]].idx;
            t[j + 2] = hd[t[j + 2]].idx;
            t[j + 3] = hd[t[j + 3]].idx;
        }
    }
}


void convert_hashes_to_columns(hi_t **hcmp, mat_t *mat, stat_t *st, ht_t *sht)
{
    const double ct = cputime();
    const double rt = realtime();
    // Entry 0 is scratch, so eld 5 means the four monomials 1 to 4.
    const len_t n = (len_t)(sht->eld - 1);
    hi_t *hcm = (hi_t *)checked_realloc(*hcmp, (n ? n : 1) * sizeof(hi_t));
    len_t npiv = 0;
    for (len_t i = 1; i <= n; ++i) {
        hcm[i - 1] = i;
        if (sht->hd[i].idx == COLUMN_PIVOT) npiv++;
    }
    // Sorting and counting need the COLUMN_* marks, which the numbering below overwrites. The
    // order must put pivots first, since ncl is just their count.
    qsort_r(hcm, n, sizeof(hi_t), hcm_cmp, sht);
    mat->ncl = npiv;
    mat->ncr = n - npiv;
    st->num_rowsred += mat->nrl;
    // With hcm = {3, 1, 2}, entry 3 gets column 0, entry 1 column 1 and entry 2 column 2.
    for (len_t j = 0; j < n; ++j) sht->hd[hcm[j]].idx = j;
    const uint64_t terms_rr = count_terms(mat->rr, mat->nru);
    const uint64_t terms_tr = count_terms(mat->tr, mat->nrl);
    rewrite_rows(mat->rr, mat->nru, terms_rr, sht, st->nthrds);
    rewrite_rows(mat->tr, mat->nrl, terms_tr, sht, st->nthrds);
    const uint64_t terms = terms_rr + terms_tr;
    st->convert_ctime += cputime() - ct;
    st->convert_rtime += realtime() - rt;
    if (st->info_level > 1) {
        // Dividing twice in double avoids the 32-bit product nr * nc, which could wrap.
        const double density = mat->nr && mat->nc ? (double)terms * 100 / mat->nr / mat->nc : 0.0;
        printf(" %7u x %-7u %8.2f%%", mat->nr, mat->nc, density);
        fflush(stdout);
    }
    *hcmp = hcm;
}

void convert_columns_to_hashes(bs_t *bs, const hi_t *hcm, const hi_t *hcmm)
{
    for (bl_t i = 0; i < bs->ld; ++i) {
        hm_t *row = bs->hm[i];
        if (row == NULL) continue;
        const len_t len = row[ROW_LENGTH];
        for (len_t j = ROW_HEADER_WORDS; j < ROW_HEADER_WORDS + len; ++j) row[j] = hcm[row[j]];
        // Without hcmm the multiplier word is left as it is.
        if (hcmm != NULL) row[ROW_MULTIPLIER] = hcmm[row[ROW_MULTIPLIER]];
    }
}

// Moves the coefficient array of a new row from the matrix's list into basis slot s.
static void move_coefficients(mat_t *mat, bs_t *bs, hm_t *row, const bl_t s, const int32_t ff_bits)
{
    // The matrix slot must be read before the last line replaces it with the basis slot.
    const len_t cp = row[ROW_COEFFS];
    if (ff_bits == 0) {
        bs->cf_qq[s] = mat->cf_qq[cp];
    } else {
        dispatch_width(ff_bits, [&](auto tag) {
            using CF = decltype(tag);
            coefficients<CF>(bs)[s] = coefficients<CF>(mat)[cp];
        });
    }
    row[ROW_COEFFS] = s;
}

// The row needs at least one term. Term degrees 2, 5, 3 give 2 without blocks and 5 with them,
// where a later term may exceed the leading one.
static deg_t row_degree(const hm_t *row, const ht_t *ht, const int blocks)
{
    const hm_t *t = row + ROW_HEADER_WORDS;
    deg_t d = ht->hd[t[0]].deg;
    if (!blocks) return d;
    for (len_t j = 1; j < row[ROW_LENGTH]; ++j)
        if (ht->hd[t[j]].deg > d) d = ht->hd[t[j]].deg;
    return d;
}

void install_element(mat_t *mat, bs_t *bs, hm_t *row, const bl_t s, const deg_t d, const stat_t *st)
{
    move_coefficients(mat, bs, row, s, st->ff_bits);
    row[ROW_DEGREE] = (hm_t)d;
    bs->hm[s] = row;
    bs->red[s] = 0;
    if (d == 0) bs->constant = 1;
}

void convert_sparse_matrix_rows_to_basis_elements(const int sort, mat_t *mat, bs_t *bs, ht_t *bht,
                                                  const ht_t *sht, const hi_t *hcm, stat_t *st)
{
    new_rows_to_elements(sort, mat, bs, st, [&](hm_t *row, const len_t) {
        // Each term may need a new entry, so room for the whole row is made first.
        ensure_hash_table_room(bht, row[ROW_LENGTH]);
        insert_in_basis_hash_table_pivots(row, bht, sht, hcm, st);
        return row_degree(row, bht, st->nev > 0);
    });
}

void convert_sparse_matrix_rows_to_basis_elements_use_sht(const int sort, mat_t *mat, bs_t *bs,
                                                          const ht_t *sht, const hi_t *hcm, stat_t *st)
{
    new_rows_to_elements(sort, mat, bs, st, [&](hm_t *row, const len_t) {
        const len_t len = row[ROW_LENGTH];
        // Terms stay indices of sht, not of a basis table, so the degree is looked up there too.
        for (len_t j = ROW_HEADER_WORDS; j < ROW_HEADER_WORDS + len; ++j) row[j] = hcm[row[j]];
        return row_degree(row, sht, st->nev != 0);
    });
}
