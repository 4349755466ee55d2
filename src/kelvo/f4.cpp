// F4: rounds of selection, symbolic preprocessing, linear algebra and pair update.
#include "kelvo/f4.h"

#include "kelvo/convert.h"
#include "kelvo/hash.h"
#include "kelvo/memory.h"
#include "kelvo/order.h"
#include "kelvo/symbol.h"
#include "kelvo/update.h"

#include <cstring>

// Computes a Gröbner basis by the F4 method and tidies the result. core_f4 turns the input into
// critical pairs, then repeats run_round until no pair is left; each round builds a matrix from
// selected pairs, reduces it and feeds its new rows back into basis and pair set. Afterwards
// elements with redundant leads are dropped and, on request, the basis is interreduced as one more
// matrix. The main table bht holds basis monomials, while sht holds those of the current matrix.
static const char *DASH_LINE =
    "-----------------------------------------------------------------------------------------\n";

// Frees the matrix arrays but leaves the counters, so np can still be read afterwards. Pointers
// are set to NULL so that the same mat_t serves the next round. The rba rows share one block,
// hence only rba[0] is freed.
void clear_matrix(mat_t *mat)
{
    // With rbal 0 the arrays are lent (a replayed trace) and not the matrix's to free.
    if (mat->rba != NULL && mat->rbal > 0) free(mat->rba[0]);
    free(mat->rba);
    mat->rba = NULL;
    free(mat->rr);
    mat->rr = NULL;
    free(mat->tr);
    mat->tr = NULL;
    free(mat->cf_8);
    mat->cf_8 = NULL;
    free(mat->cf_16);
    mat->cf_16 = NULL;
    free(mat->cf_32);
    mat->cf_32 = NULL;
    free(mat->cf_qq);
    mat->cf_qq = NULL;
    free(mat->cf_ab_qq);
    mat->cf_ab_qq = NULL;
}

// Both c and d are positions in the lead list, not basis indices. The mask test comes first as a
// cheap rejection; only the exponent comparison proves divisibility.
static inline int lead_divides(const bs_t *bs, const bl_t d, const bl_t c, const ht_t *ht)
{
    if (!mask_admits_division(bs->lm[d], bs->lm[c])) return 0;
    return vector_divides(ht->ev[bs->hm[bs->lmps[d]][ROW_HEADER_WORDS]],
                          ht->ev[bs->hm[bs->lmps[c]][ROW_HEADER_WORDS]], ht->evl);
}

void final_remove_redundant_elements(bs_t *bs, const ht_t *ht)
{
    const bl_t lml = bs->lml;
    // Elements redundant before the call are never divisors but are still tested.
    int8_t *was_red = (int8_t *)checked_malloc(lml ? lml : 1);
    int8_t *marked = (int8_t *)checked_calloc(lml ? lml : 1, 1);
    for (bl_t c = 0; c < lml; ++c) was_red[c] = bs->red[bs->lmps[c]];
    for (bl_t c = 0; c < lml; ++c) {
        for (bl_t d = 0; d < lml; ++d) {
            // Skipping marked divisors keeps one of several equal leads: for two equal ones, 0 is
            // marked because of 1, and then 1 finds 0 excluded and stays.
            if (d == c || marked[d] || was_red[d]) continue;
            if (lead_divides(bs, d, c, ht)) {
                marked[c] = 1;
                break;
            }
        }
    }
    bl_t k = 0;
    for (bl_t c = 0; c < lml; ++c) {
        if (marked[c] || was_red[c]) {
            bs->red[bs->lmps[c]] = 1;
            continue;
        }
        // Compacts the list in place; k never exceeds c, so no entry is overwritten before it is
        // read. lm moves along because both arrays share positions.
        bs->lmps[k] = bs->lmps[c];
        bs->lm[k] = bs->lm[c];
        k++;
    }
    bs->lml = k;
    free(was_red);
    free(marked);
}

// Copies of the listed elements as reducer rows of sht; leads marked as seen.
static void load_basis_as_reducers(bs_t *bs, mat_t *mat, const ht_t *bht, ht_t *sht, const stat_t *st)
{
    // Leaves room for as many further reducers as there are elements; the size is at least 1 so
    // that realloc is not asked for 0 bytes.
    mat->sz = 2 * bs->lml;
    mat->rr = (hm_t **)checked_realloc(mat->rr, (mat->sz ? mat->sz : 1) * sizeof(hm_t *));
    if (st->nthrds > 1) {
        copy_rows_into_table(bs, bs->lmps, bs->lml, mat->rr, bht, sht, st->nthrds);
        for (bl_t i = 0; i < bs->lml; ++i) sht->hd[mat->rr[i][ROW_HEADER_WORDS]].idx = COLUMN_SEEN;
        mat->nr = bs->lml;
        mat->nc = bs->lml;
        return;
    }
    len_t nr = 0;
    for (bl_t i = 0; i < bs->lml; ++i) {
        const hm_t *elem = bs->hm[bs->lmps[i]];
        const len_t len = elem[ROW_LENGTH];
        while (sht->eld + len >= sht->esz) enlarge_hash_table(sht);
        hm_t *row = (hm_t *)checked_malloc((ROW_HEADER_WORDS + (size_t)len) * sizeof(hm_t));
        // The header can be copied as it is, but the monomials below are indices into bht and must
        // be translated to sht.
        memcpy(row, elem, ROW_HEADER_WORDS * sizeof(hm_t));
        for (len_t j = 0; j < len; ++j) {
            const hm_t t = elem[ROW_HEADER_WORDS + j];
            // Passes on the hash value stored in bht, so it is not computed again.
            row[ROW_HEADER_WORDS + j] = insert_in_hash_table_with_value(bht->ev[t], bht->hd[t].val, sht);
        }
        sht->hd[row[ROW_HEADER_WORDS]].idx = COLUMN_SEEN;
        mat->rr[nr++] = row;
    }
    mat->nr = nr;
    mat->nc = nr;
}

// List of leading monomials of the interreduced basis, smallest leading monomial first.
void rebuild_lead_list(bs_t *bs, const ht_t *ht)
{
    bl_t k = 0;
    // Goes from the last element to the first because reduced rows are stored by decreasing lead;
    // with ld = 3 the order is 2, 1, 0. Possible divisors are thus listed before their multiples.
    for (bl_t ii = bs->ld; ii > 0; --ii) {
        const bl_t i = ii - 1;
        const hm_t lead = bs->hm[i][ROW_HEADER_WORDS];
        const sdm_t mask = ht->hd[lead].sdm;
        int divisible = 0;
        for (bl_t j = 0; j < k; ++j) {
            if (!mask_admits_division(bs->lm[j], mask)) continue;
            if (vector_divides(ht->ev[bs->hm[bs->lmps[j]][ROW_HEADER_WORDS]], ht->ev[lead], ht->evl)) {
                divisible = 1;
                break;
            }
        }
        bs->red[i] = (int8_t)divisible;
        if (divisible) continue;
        bs->lmps[k] = i;
        bs->lm[k] = ht->hd[lead].sdm;
        k++;
    }
    bs->lml = k;
    // Marks all elements as already handled, so none counts as new.
    bs->lo = bs->ld;
}

// The listed elements and every multiple their tails need, all as reducers of sht.
static void prepare_interreduction(bs_t *bs, mat_t *mat, ht_t *sht, const ht_t *bht, stat_t *st)
{
    memset(bht->ev[0], 0, bht->evl * sizeof(exp_t));
    load_basis_as_reducers(bs, mat, bht, sht, st);
    symbolic_preprocessing(mat, bs, st, sht, NULL, bht);
    // Gives every monomial the same mark before columns are assigned; entry 0 is not a matrix
    // monomial and is left out.
    for (hl_t i = 1; i < sht->eld; ++i) sht->hd[i].idx = COLUMN_SEEN;
}

static void finish_interreduction(mat_t *mat, hi_t **hcmp, ht_t *sht, stat_t *st, bs_t *bs, const char *label,
                                  layout_step_t *rec)
{
    if (st->info_level > 1) {
        printf("%s", label);
        fflush(stdout);
    }
    convert_hashes_to_columns(hcmp, mat, st, sht);
    // The order matters here: conversion determines ncl and ncr, the sort compares column indices,
    // and recording has to see the sorted rows before they are reduced.
    mat->nc = mat->ncl + mat->ncr;
    qsort(mat->rr, mat->nru, sizeof(hm_t *), matrix_row_cmp_decreasing);
    if (rec != NULL) record_matrix_rows(rec, mat);
    interreduce_matrix_rows(mat, bs, st, 1);
}

// Interreduces the basis and makes sht its new main table. On return *bhtp is the former sht and
// *shtp is NULL.
void reduce_basis(bs_t *bs, mat_t *mat, hi_t **hcmp, ht_t **bhtp, ht_t **shtp, stat_t *st)
{
    const double ct = cputime();
    const double rt = realtime();
    ht_t *bht = *bhtp;
    ht_t *sht = *shtp;
    prepare_interreduction(bs, mat, sht, bht, st);
    // All monomials still needed have been copied to sht by now, so the old table can go before
    // the memory-heavy reduction.
    free_hash_table(&bht);
    finish_interreduction(mat, hcmp, sht, st, bs, "reduce final basis ", NULL);
    convert_sparse_matrix_rows_to_basis_elements_use_sht(1, mat, bs, sht, *hcmp, st);
    *bhtp = sht;
    *shtp = NULL;
    // The interreduced rows replace the old basis, so its size becomes the number of pivots.
    bs->ld = mat->np;
    clear_matrix(mat);
    rebuild_lead_list(bs, sht);
    st->reduce_gb_ctime = cputime() - ct;
    st->reduce_gb_rtime = realtime() - rt;
    if (st->info_level > 1) {
        printf("%13.2f sec\n", st->reduce_gb_rtime);
        printf("%s", DASH_LINE);
    }
}

void reduce_basis_no_hash_table_switching(bs_t *bs, mat_t *mat, hi_t **hcmp, ht_t *bht, ht_t *sht, stat_t *st)
{
    reduce_basis_recorded(bs, mat, hcmp, bht, sht, st, NULL);
}

// Interreduces like reduce_basis but keeps bht as the basis table and converts the rows back into
// it. A non-NULL rec receives the rows, new rows and new elements for later replay.
void reduce_basis_recorded(bs_t *bs, mat_t *mat, hi_t **hcmp, ht_t *bht, ht_t *sht, stat_t *st, layout_step_t *rec)
{
    const double ct = cputime();
    const double rt = realtime();
    mat->nr = mat->nc = mat->ncl = mat->ncr = 0;
    prepare_interreduction(bs, mat, sht, bht, st);
    finish_interreduction(mat, hcmp, sht, st, bs, "reduce basis       ", rec);
    if (rec != NULL) record_new_rows(rec, mat, 1);
    // Taken before ld is overwritten with np, since the recorder needs the old end of the basis.
    const bl_t first = bs->ld;
    convert_sparse_matrix_rows_to_basis_elements(1, mat, bs, bht, sht, *hcmp, st);
    if (rec != NULL) record_new_elements(rec, bs, first, mat->np);
    bs->ld = mat->np;
    clear_matrix(mat);
    rebuild_lead_list(bs, bht);
    st->reduce_gb_ctime = cputime() - ct;
    st->reduce_gb_rtime = realtime() - rt;
    if (st->info_level > 1) {
        printf("%13.2f sec\n", st->reduce_gb_rtime);
        printf("%s", DASH_LINE);
    }
}

static void run_round(bs_t *bs, ht_t *bht, ht_t *sht, hi_t **hcmp, mat_t *mat, ps_t *ps, stat_t *st)
{
    select_spairs_by_minimal_degree(mat, bs, ps, st, sht, bht, NULL);
    symbolic_preprocessing(mat, bs, st, sht, NULL, bht);
    convert_hashes_to_columns(hcmp, mat, st, sht);
    // Sorting follows the conversion because rows are compared by column; reducers and rows to be
    // reduced are sorted in opposite directions.
    qsort(mat->rr, mat->nru, sizeof(hm_t *), matrix_row_cmp_decreasing);
    qsort(mat->tr, mat->nrl, sizeof(hm_t *), matrix_row_cmp_increasing);
    if (st->gen_pbm_file) write_pbm_file(mat, st);
    linear_algebra(mat, bs, st);
    // Has to run before sht and the matrix are cleared, as it reads the rows and translates their
    // columns back through hcm and sht.
    if (mat->np > 0) convert_sparse_matrix_rows_to_basis_elements(-1, mat, bs, bht, sht, *hcmp, st);
    clear_hash_table(sht);
    clear_matrix(mat);
    update_basis_f4(ps, bs, bht, st, mat->np);
    // A constant in the basis means the ideal is the whole ring, so the remaining pairs are
    // dropped and the loop in core_f4 ends.
    if (bs->constant == 1) ps->ld = 0;
}

int core_f4(bs_t **bsp, ht_t **bhtp, stat_t **stp)
{
    bs_t *bs = *bsp;
    ht_t *bht = *bhtp;
    stat_t *st = *stp;
    ht_t *sht = initialize_secondary_hash_table(bht, st);
    // Starts with one entry; the conversion gets its address and can replace the array by a larger
    // one.
    hi_t *hcm = (hi_t *)checked_malloc(sizeof(hi_t));
    mat_t *mat = (mat_t *)checked_calloc(1, sizeof(mat_t));
    ps_t *ps = initialize_pairset();

    bs->ld = 0;
    // The input counts as ngens new elements of an empty basis, so its first pairs come from the
    // same update as in later rounds.
    update_basis_f4(ps, bs, bht, st, (len_t)st->ngens);
    if (st->info_level > 1) {
        printf("\ndeg     sel   pairs        mat          density           new data             time(rd)\n");
        printf("%s", DASH_LINE);
    }
    for (int32_t round = 1; ps->ld > 0; ++round) {
        // Rebuilds the table in every reset_ht-th round, with 5 in rounds 5, 10 and so on. The
        // value must not be 0, as it is a divisor.
        if (round % st->reset_ht == 0) {
            reset_hash_table(bht, bs, ps, st);
            st->num_rht++;
        }
        const double rrt = realtime();
        if (bht->esz > st->max_bht_size) st->max_bht_size = bht->esz;
        st->current_rd = round;
        run_round(bs, bht, sht, &hcm, mat, ps, st);
        if (st->info_level > 1) printf("%13.2f sec\n", realtime() - rrt);
    }
    if (st->info_level > 1) printf("%s", DASH_LINE);
    // Comes before the interreduction so that only elements with minimal leads become rows there.
    final_remove_redundant_elements(bs, bht);
    if (st->reduce_gb == 1) reduce_basis(bs, mat, &hcm, &bht, &sht, st);

    *bsp = bs;
    *bhtp = bht;
    *stp = st;
    free(hcm);
    free(mat);
    // After reduce_basis sht is NULL, because that table now belongs to the basis and is returned
    // through bhtp.
    if (sht != NULL) free_hash_table(&sht);
    free_pairset(&ps);
    return 1;
}
