// Normal forms: import of the polynomials to reduce, their reduction modulo a Gröbner basis,
// and the matrix of the results.
#include "kelvo/nf.h"

#include "kelvo/basis.h"
#include "kelvo/convert.h"
#include "kelvo/f4.h"
#include "kelvo/hash.h"
#include "kelvo/import.h"
#include "kelvo/la_special.h"
#include "kelvo/memory.h"
#include "kelvo/order.h"
#include "kelvo/params.h"
#include "kelvo/symbol.h"
#include "kelvo/width.h"

#include <cstring>
#include <vector>

static const char *DASH_LINE =
    "-----------------------------------------------------------------------------------------\n";

namespace {

// ROW_DEGREE: the leading monomial's degree, with an elimination block the largest degree.
void set_row_degree(hm_t *row, const ht_t *ht)
{
    // The row must already be sorted, because without an elimination block only its first term is
    // read. With a block a later term may have the larger degree: degrees 1, 5, 3 give 5. An empty
    // row gets 0.
    const hm_t *t = row + ROW_HEADER_WORDS;
    const len_t len = row[ROW_LENGTH];
    deg_t d = len > 0 ? ht->hd[t[0]].deg : 0;
    if (ht->ebl != 0)
        for (len_t j = 1; j < len; ++j) d = ht->hd[t[j]].deg > d ? ht->hd[t[j]].deg : d;
    row[ROW_DEGREE] = (hm_t)d;
}

// Row of the terms keep[] (offsets into the flat input) in slot s, monomials in ht.
hm_t *flat_row(const std::vector<int64_t> &keep, const bl_t s, ht_t *ht, const stat_t *st, const int32_t *exps)
{
    // The table grows before the loop until more than n entries are free, so the inserts below
    // have room even if every monomial is new.
    const len_t n = (len_t)keep.size();
    while (ht->esz - ht->eld <= n) enlarge_hash_table(ht);
    // calloc leaves the header words that are not set here at zero; ROW_DEGREE is filled in later
    // by set_row_degree, once the terms are sorted.
    hm_t *row = (hm_t *)checked_calloc(ROW_HEADER_WORDS + (size_t)n, sizeof(hm_t));
    row[ROW_COEFFS] = s;
    row[ROW_UNROLL_REST] = n % 4;
    row[ROW_LENGTH] = n;
    std::vector<exp_t> v(ht->evl, 0);
    const len_t nv = (len_t)st->nvars;
    for (len_t j = 0; j < n; ++j) {
        // keep[j] counts terms, not words: with 3 variables, term 5 has its exponents at exps[15]
        // to exps[17]. The buffer v is reused from term to term.
        exponent_vector(v.data(), exps + keep[j] * nv, nv, (len_t)st->nev, ht->ebl);
        row[ROW_HEADER_WORDS + j] = insert_in_hash_table(v.data(), ht);
    }
    return row;
}

// The two words have to change together: when merging shrinks a row from 10 terms to 7, the length
// becomes 7 and the rest goes from 2 to 3.
void set_length(hm_t *row, const len_t n)
{
    row[ROW_LENGTH] = n;
    row[ROW_UNROLL_REST] = n % 4;
}

// Prime field: RESIDUE maps the flat coefficient at an offset to [0, p).
template <typename CF, typename RESIDUE>
void import_ff(bs_t *tbr, ht_t *ht, stat_t *st, const int32_t start, const int32_t stop, const int32_t *lens,
               const int32_t *exps, RESIDUE residue, const char *what)
{
    // A container without an array of this width is refused before anything in it is changed.
    CF **list = coefficients<CF>(tbr);
    if (list == NULL) {
        fprintf(stderr, "%s needs a container of its coefficient width.\n", what);
        exit(1);
    }
    // Skips the terms of the generators before start: lens 3, 2, 4 with start 2 begin at term 5.
    // The sum is 64 bits wide, as the term counts together may exceed an int32_t.
    int64_t off = 0;
    for (int32_t g = 0; g < start; ++g) off += lens[g];
    check_enlarge_basis(tbr, (len_t)(stop - start), st);
    // Read again, because the pointer taken above may be stale once the basis has been enlarged.
    list = coefficients<CF>(tbr);
    std::vector<int64_t> keep;
    for (int32_t g = start; g < stop; ++g) {
        // Slots count from 0 whatever start is, so whatever the first stop - start slots of tbr
        // held is overwritten.
        const bl_t s = (bl_t)(g - start);
        keep.clear();
        for (int32_t j = 0; j < lens[g]; ++j)
            if (residue(off + j) != 0) keep.push_back(off + j);
        // Row and coefficients are both built from keep, so term j of the row belongs to cf[j]
        // until the sort moves the two together.
        hm_t *row = flat_row(keep, s, ht, st, exps);
        CF *cf = (CF *)checked_malloc((keep.size() ? keep.size() : 1) * sizeof(CF));
        for (size_t j = 0; j < keep.size(); ++j) cf[j] = (CF)residue(keep[j]);
        list[s] = cf;
        // Sorting comes before merging so that equal monomials stand next to each other. The merge
        // returns the number of terms left, and set_length must store it before set_row_degree
        // walks the row.
        if constexpr (sizeof(CF) == 4) {
            sort_terms_ff_32(&list[s], &row, ht);
            set_length(row, merge_equal_terms_ff_32(row, list[s], st->fc));
        } else {
            sort_terms_ff_16(&list[s], &row, ht);
            set_length(row, merge_equal_terms_ff_16(row, list[s], st->fc));
        }
        set_row_degree(row, ht);
        tbr->hm[s] = row;
        tbr->red[s] = 0;
        off += lens[g];
    }
}

// Empty rows for empty slots, copies with their monomials in sht for the others.
void select_slots(const bs_t *tbr, const len_t start, mat_t *mat, ht_t *sht, const ht_t *bht)
{
    // A start beyond the last slot gives an empty matrix instead of a wrapped unsigned difference.
    const len_t n = tbr->ld > start ? tbr->ld - start : 0;
    mat->sz = 100;
    mat->rr = (hm_t **)checked_realloc(mat->rr, mat->sz * sizeof(hm_t *));
    mat->tr = (hm_t **)checked_realloc(mat->tr, (n ? n : 1) * sizeof(hm_t *));
    mat->nr = mat->nc = mat->ncl = mat->ncr = 0;
    // The zero exponent vector is the monomial 1, so multiplied_row yields the element itself with
    // its monomials entered in sht; the row in tbr is not changed.
    const std::vector<exp_t> one(bht->evl, 0);
    for (len_t k = 0; k < n; ++k) {
        const hm_t *elem = tbr->hm[start + k];
        hm_t *row;
        if (elem == NULL) {
            // The zeroed header gives length 0. The row still carries its slot number and takes
            // its place in tr, so row k stands for slot start + k even when that slot is empty.
            row = (hm_t *)checked_calloc(ROW_HEADER_WORDS, sizeof(hm_t));
            row[ROW_COEFFS] = start + k;
        } else {
            row = multiplied_row(elem, one.data(), 0, bht, sht);
        }
        mat->tr[k] = row;
        mat->nr++;
    }
}

} // namespace

void import_input_data_nf_ff_32(bs_t *tbr, ht_t *ht, stat_t *st, const int32_t start, const int32_t stop,
                                const int32_t *lens, const int32_t *exps, const void *vcfs)
{
    const int32_t *cfs = (const int32_t *)vcfs;
    const uint32_t p = st->fc;
    import_ff<cf32_t>(tbr, ht, st, start, stop, lens, exps,
                      [&](const int64_t t) { return input_coefficient_mod_p(cfs[t], p); }, "The 32-bit import");
}

void import_input_data_nf_ff_16(bs_t *tbr, ht_t *ht, stat_t *st, const int32_t start, const int32_t stop,
                                const int32_t *lens, const int32_t *exps, const void *vcfs)
{
    const int32_t *cfs = (const int32_t *)vcfs;
    const uint32_t p = st->fc;
    import_ff<cf16_t>(tbr, ht, st, start, stop, lens, exps,
                      [&](const int64_t t) { return input_coefficient_mod_p((int16_t)cfs[t], p); },
                      "The 16-bit import");
}

// Numerators and denominators alternate: term t has its numerator at cfs[2t] and its denominator
// at cfs[2t + 1]. No denominator may be zero, since each one enters the product and is divided out
// of it again; validate_input_data rejects such input.
void import_input_data_nf_qq(bs_t *tbr, ht_t *ht, stat_t *st, const int32_t start, const int32_t stop,
                             const int32_t *lens, const int32_t *exps, const void *vcfs)
{
    mpz_t *const *cfs = (mpz_t *const *)vcfs;
    if (tbr->cf_qq == NULL) {
        fprintf(stderr, "The rational import needs a container of rational coefficients.\n");
        exit(1);
    }
    int64_t off = 0;
    for (int32_t g = 0; g < start; ++g) off += lens[g];
    check_enlarge_basis(tbr, (len_t)(stop - start), st);
    std::vector<int64_t> keep;
    mpz_t prod;
    mpz_init(prod);
    for (int32_t g = start; g < stop; ++g) {
        const bl_t s = (bl_t)(g - start);
        keep.clear();
        // The product starts afresh for each generator and also takes in the denominators of terms
        // dropped for a zero numerator, so the result can have a common factor.
        mpz_set_ui(prod, 1);
        for (int32_t j = 0; j < lens[g]; ++j) {
            const int64_t t = off + j;
            mpz_mul(prod, prod, *cfs[2 * t + 1]);
            if (mpz_sgn(*cfs[2 * t]) != 0) keep.push_back(t);
        }
        hm_t *row = flat_row(keep, s, ht, st, exps);
        mpz_t *cf = (mpz_t *)checked_malloc((keep.size() ? keep.size() : 1) * sizeof(mpz_t));
        // Multiplied by the product of all denominators, the coefficients are integers.
        for (size_t j = 0; j < keep.size(); ++j) {
            mpz_init(cf[j]);
            // The division is exact because this denominator is a factor of prod. For 1/2 and 2/3
            // the product is 6, and the coefficients become 6/2 * 1 = 3 and 6/3 * 2 = 4.
            mpz_divexact(cf[j], prod, *cfs[2 * keep[j] + 1]);
            mpz_mul(cf[j], cf[j], *cfs[2 * keep[j]]);
        }
        tbr->cf_qq[s] = cf;
        sort_terms_qq(&tbr->cf_qq[s], &row, ht);
        set_length(row, merge_equal_terms_qq(row, tbr->cf_qq[s]));
        set_row_degree(row, ht);
        tbr->hm[s] = row;
        tbr->red[s] = 0;
        off += lens[g];
    }
    mpz_clear(prod);
}

// The polynomials of tbr become the rows to reduce, symbolic_preprocessing adds the reducers from
// bs, and the echelon form leaves in tr[i] either a reduced row or NULL. The results go behind the
// existing slots: if ld was 3, tr[0] lands in slot 3, tr[1] in slot 4.
int core_nf(bs_t **tbrp, ht_t **bhtp, stat_t **stp, const exp_t *mul, const bs_t *bs)
{
    bs_t *tbr = *tbrp;
    ht_t *bht = *bhtp;
    stat_t *st = *stp;
    // Everything from the echelon form on works with cf_32 arrays, so the width is checked before
    // any memory is taken.
    require_special_width(st, "The normal form computation", 0);
    (void)mul;
    const double rt = realtime();
    hi_t *hcm = (hi_t *)checked_malloc(sizeof(hi_t));
    mat_t *mat = (mat_t *)checked_calloc(1, sizeof(mat_t));
    ht_t *sht = initialize_secondary_hash_table(bht, st);

    select_slots(tbr, 0, mat, sht, bht);
    symbolic_preprocessing(mat, bs, st, sht, NULL, bht);
    if (st->info_level > 1) printf("nf computation data");
    convert_hashes_to_columns(&hcm, mat, st, sht);
    mat->nc = mat->ncl + mat->ncr;
    // The comparator reads column numbers, so the sort has to follow convert_hashes_to_columns;
    // before it the rows hold hash table indices.
    qsort(mat->rr, mat->nru, sizeof(hm_t *), matrix_row_cmp_decreasing);
    exact_sparse_reduced_echelon_form_nf_ff_32(mat, tbr, bs, st);

    const double ct = cputime();
    const double crt = realtime();
    const len_t n = mat->nrl;
    len_t zeros = 0;
    // Counted now because the loop below also sets tr[i] to NULL for the rows it moves into tbr.
    for (len_t i = 0; i < n; ++i) zeros += mat->tr[i] == NULL;
    if (st->info_level > 1) {
        printf("%7u new    %4u zero", n, zeros);
        fflush(stdout);
    }
    check_enlarge_basis(tbr, n, st);
    for (len_t i = 0; i < n; ++i) {
        const bl_t s = tbr->ld;
        hm_t *row = mat->tr[i];
        // The slot is emptied first, so a row that reduced to zero leaves a valid empty slot
        // behind.
        tbr->hm[s] = NULL;
        tbr->cf_32[s] = NULL;
        tbr->red[s] = 0;
        if (row != NULL) {
            // The row still holds column numbers, which are turned back into monomials of bht by
            // way of hcm and sht; both must therefore live until this loop is done.
            ensure_hash_table_room(bht, row[ROW_LENGTH]);
            insert_in_basis_hash_table_pivots(row, bht, sht, hcm, st);
            // The coefficient array changes owner: ROW_COEFFS is still its index in the matrix, so
            // the array is taken and its old entry cleared before the word is overwritten with the
            // slot. Clearing this entry and tr[i] keeps clear_matrix away from memory that tbr now
            // holds.
            tbr->cf_32[s] = mat->cf_32[row[ROW_COEFFS]];
            mat->cf_32[row[ROW_COEFFS]] = NULL;
            row[ROW_COEFFS] = s;
            set_row_degree(row, bht);
            tbr->hm[s] = row;
            mat->tr[i] = NULL;
        }
        // Empty slots enter the lead list too, so positions in it keep matching the rows of the
        // matrix.
        tbr->lmps[tbr->lml++] = s;
        tbr->ld++;
    }
    st->convert_ctime += cputime() - ct;
    st->convert_rtime += realtime() - crt;
    clear_matrix(mat);
    if (st->info_level > 1) {
        printf("%13.2f sec\n", realtime() - rt);
        printf("%s", DASH_LINE);
    }
    free(hcm);
    free_hash_table(&sht);
    free(mat);
    *tbrp = tbr;
    *bhtp = bht;
    *stp = st;
    return 1;
}

// Lays the polynomials out without reducing them: every row is a lower row and there are no
// reducers. sht should start out without monomials, since each one it holds is counted as a
// column.
void get_normal_form_matrix(const bs_t *tbr, ht_t *bht, const len_t start, stat_t *st, ht_t **shtp, hi_t **hcmp,
                            mat_t **matp)
{
    mat_t *mat = *matp;
    ht_t *sht = *shtp;
    select_slots(tbr, start, mat, sht, bht);
    mat->nrl = mat->nr;
    mat->nru = 0;
    // Entry 0 of the table is not a monomial, so eld = 8 means 7 columns.
    mat->nc = (len_t)(sht->eld - 1);
    convert_hashes_to_columns(hcmp, mat, st, sht);
    *matp = mat;
    *shtp = sht;
}
