// The multipliers of a saturation step (the quotient monomials up to a degree), the rows
// m·φ that go with them, and their columns.
#include "kelvo/saturation.h"

#include "kelvo/basis.h"
#include "kelvo/convert.h"
#include "kelvo/hash.h"
#include "kelvo/memory.h"
#include "kelvo/update.h"

#include <cstring>
#include <vector>

// Prepares the rows of a saturation step and carries their terms between the basis table bht and
// the table sht. update_multipliers lists the quotient monomials, keeps the rows whose multipliers
// survive, derives the others from earlier rows and leaves all terms in sht. The two conversions
// then replace terms and multipliers by column numbers. saturation_rows_from_columns undoes both,
// and only after it can return_saturation_rows move the terms back to bht, where the next update
// expects them.
void release_saturation_rows(bs_t *sat, const bl_t from)
{
    for (bl_t i = from; i < sat->ld; ++i) {
        free(sat->hm[i]);
        sat->hm[i] = NULL;
        free(sat->cf_32[i]);
        sat->cf_32[i] = NULL;
    }
}

void empty_kernel(bs_t *kernel)
{
    // The elimination released the row headers; the coefficient arrays are ours.
    for (bl_t i = 0; i < kernel->ld; ++i) {
        free(kernel->cf_32[i]);
        kernel->cf_32[i] = NULL;
        kernel->hm[i] = NULL;
    }
    kernel->ld = 0;
}

namespace {

// Quotient monomials up to degree max_deg, degree by degree; within a degree, pass k multiplies
// by x_{nv-k} the monomials of the previous degree in which no variable after x_{nv-k}
// occurs, so each monomial is made once, from itself with its last variable lowered.
std::vector<hm_t> enumerate_quotient(ht_t *bht, const bs_t *bs, const deg_t max_deg)
{
    const len_t nv = bht->nv;
    std::vector<exp_t> v(bht->evl, 0);
    std::vector<hm_t> qb;
    // The monomial 1 is stored without the zero test used below, because update_multipliers
    // returns before this call when the basis is constant.
    qb.push_back(check_lm_divisibility_and_insert_in_hash_table(v.data(), bht, bs));
    // Pass k reads the previous block from s[k] up to e. With two variables and nothing divisible,
    // degree 1 gives x1, x0; then s = {1, 2}, so pass 0 makes x1^2 and x0*x1, and pass 1 makes
    // only x0^2.
    std::vector<len_t> s(nv, 0);
    len_t e = 1;
    for (deg_t deg = 1; deg <= max_deg; ++deg) {
        for (len_t k = 0; k < nv; ++k) {
            const variable_words w = words_of_variable(bht, nv - 1 - k);
            ensure_hash_table_room(bht, e - s[k] + 1);
            // The bound is e and not qb.size(), so products of this degree are not multiplied
            // again within it.
            for (len_t j = s[k]; j < e; ++j) {
                memcpy(v.data(), bht->ev[qb[j]], bht->evl * sizeof(exp_t));
                // The degree word is at least as large as the exponent counted in it, so this one
                // test before the increments covers both words.
                if (v[w.deg] == MAX_EXPONENT_WORD) fail_exponent_overflow();
                v[w.exp]++;
                v[w.deg]++;
                const hm_t m = check_lm_divisibility_and_insert_in_hash_table(v.data(), bht, bs);
                if (m != 0) qb.push_back(m);
            }
        }
        const len_t ne = (len_t)qb.size();
        // Every divisor of a quotient monomial is in the quotient too, so a degree without new
        // monomials ends the enumeration for all higher degrees.
        if (ne == e) break;
        // Start of each pass's output in the new block.
        s[0] = e;
        for (len_t k = 1; k < nv; ++k) {
            // This is the variable pass k - 1 multiplied by; its products all contain it and lie
            // together, so pass k starts at the first monomial without it.
            const len_t word = words_of_variable(bht, nv - k).exp;
            len_t j = s[k - 1];
            while (j < ne && bht->ev[qb[j]][word] != 0) ++j;
            s[k] = j;
        }
        e = ne;
    }
    return qb;
}

// Closes the gaps left by NULL rows, keeping the order, and renumbers ROW_COEFFS to the new slot.
// Vacated slots are cleared so that no array has two owners.
void compact_rows(bs_t *sat)
{
    bl_t k = 0;
    for (bl_t i = 0; i < sat->ld; ++i) {
        if (sat->hm[i] == NULL) continue;
        sat->hm[k] = sat->hm[i];
        sat->cf_32[k] = sat->cf_32[i];
        sat->hm[k][ROW_COEFFS] = k;
        if (k != i) {
            sat->hm[i] = NULL;
            sat->cf_32[i] = NULL;
        }
        k++;
    }
    sat->ld = k;
}

// Keeps the rows whose multipliers stay in the list, in order; returns their number.
bl_t match_rows(bs_t *sat, const std::vector<hm_t> &qb)
{
    // One forward pass suffices when the old rows follow the order of qb: multipliers 1, a, b
    // against the list 1, b drop a and keep two. If qb[ctr] matches no remaining row, all
    // remaining rows are freed and make_row builds them anew.
    bl_t ctr = 0;
    bl_t i = 0;
    for (; i < sat->ld && ctr < qb.size(); ++i) {
        hm_t *row = sat->hm[i];
        cf32_t *cf = sat->cf_32[i];
        // Cleared before the row is stored again, since ctr may equal i.
        sat->hm[i] = NULL;
        sat->cf_32[i] = NULL;
        if (row[ROW_MULTIPLIER] != qb[ctr]) {
            free(row);
            free(cf);
            continue;
        }
        row[ROW_COEFFS] = ctr;
        sat->hm[ctr] = row;
        sat->cf_32[ctr] = cf;
        ctr++;
    }
    release_saturation_rows(sat, i);
    return ctr;
}

// A mask bit of a that b lacks rules out division cheaply; passing the mask proves nothing, so the
// exponent vectors decide.
bool monomial_divides(const hm_t a, const hm_t b, const ht_t *ht, const bool masks)
{
    if (masks && (ht->hd[a].sdm & ~ht->hd[b].sdm)) return false;
    return vector_divides(ht->ev[a], ht->ev[b], ht->evl);
}

// Row ctr: the nearest earlier row whose multiplier divides qb[ctr], times the quotient.
void make_row(bs_t *sat, const bl_t ctr, const hm_t m, const bl_t kept, const ht_t *bht, ht_t *sht)
{
    // Row 0 has the multiplier 1, so the search stops there at the latest.
    bl_t d = ctr;
    // Rows 0 to ctr - 1 must already exist, which is why the caller builds them in increasing
    // order.
    bool found = false;
    while (!found && d-- > 0) found = monomial_divides(sat->hm[d][ROW_MULTIPLIER], m, bht, d != 0);
    if (!found) {
        fprintf(stderr, "Saturation rows lost the multiplier 1 (internal error).\n");
        exit(1);
    }
    const hm_t *src = sat->hm[d];
    const hm_t dm = src[ROW_MULTIPLIER];
    // Kept rows still have their terms in bht at this point, while rows made by this function
    // already have them in sht.
    const ht_t *from = d < kept ? bht : sht;
    const len_t len = src[ROW_LENGTH];
    std::vector<exp_t> u(bht->evl), v(bht->evl);
    for (len_t j = 0; j < bht->evl; ++j) u[j] = (exp_t)(bht->ev[m][j] - bht->ev[dm][j]);
    // Hash values add up under multiplication, so the quotient's value is a difference and each
    // product's value a sum, with no rehashing.
    const val_t hu = bht->hd[m].val - bht->hd[dm].val;
    while (sht->eld + len >= sht->esz) enlarge_hash_table(sht);
    hm_t *row = (hm_t *)checked_malloc((ROW_HEADER_WORDS + (size_t)len) * sizeof(hm_t));
    memcpy(row, src, ROW_HEADER_WORDS * sizeof(hm_t));
    for (len_t j = 0; j < len; ++j) {
        const hm_t t = src[ROW_HEADER_WORDS + j];
        const exp_t *et = from->ev[t];
        // Only the degree words are tested, as they bound the exponents they count; the sum is
        // taken in 32 bits so that it cannot wrap before the comparison.
        if ((uint32_t)et[0] + u[0] > MAX_EXPONENT_WORD ||
            (bht->ebl && (uint32_t)et[bht->ebl] + u[bht->ebl] > MAX_EXPONENT_WORD))
            fail_exponent_overflow();
        for (len_t w = 0; w < bht->evl; ++w) v[w] = (exp_t)(et[w] + u[w]);
        row[ROW_HEADER_WORDS + j] = insert_in_hash_table_with_value(v.data(), hu + from->hd[t].val, sht);
    }
    row[ROW_MULTIPLIER] = m;
    row[ROW_COEFFS] = ctr;
    cf32_t *cf = (cf32_t *)checked_malloc((len ? len : 1) * sizeof(cf32_t));
    // Multiplying by a monomial leaves the coefficients unchanged, but the row needs its own copy
    // because each row's array is freed separately.
    memcpy(cf, sat->cf_32[d], (size_t)len * sizeof(cf32_t));
    sat->hm[ctr] = row;
    sat->cf_32[ctr] = cf;
}

// Afterwards the row's terms are valid in the table to only. Room for the whole row is made first,
// and the stored hash values are reused.
void move_terms(hm_t *row, const ht_t *from, ht_t *to)
{
    const len_t len = row[ROW_LENGTH];
    while (to->esz - to->eld <= len) enlarge_hash_table(to);
    for (len_t j = 0; j < len; ++j) {
        const hm_t t = row[ROW_HEADER_WORDS + j];
        row[ROW_HEADER_WORDS + j] = insert_in_hash_table_with_value(from->ev[t], from->hd[t].val, to);
    }
}

// With a block order the leading term need not have the highest degree, so all terms are scanned;
// otherwise the first term's degree is taken. An empty row gives 0.
deg_t saturation_row_degree(const hm_t *row, const ht_t *ht, const int blocks)
{
    const len_t len = row[ROW_LENGTH];
    if (len == 0) return 0;
    deg_t d = ht->hd[row[ROW_HEADER_WORDS]].deg;
    if (!blocks) return d;
    for (len_t j = 1; j < len; ++j)
        if (ht->hd[row[ROW_HEADER_WORDS + j]].deg > d) d = ht->hd[row[ROW_HEADER_WORDS + j]].deg;
    return d;
}

} // namespace

// On entry the terms of sat are in bht, on return in sht; the multipliers stay in bht throughout.
// The array at *qdp is freed and replaced, so callers must not hold on to the old pointer.
void update_multipliers(hm_t **qdp, len_t *qdimp, ht_t **bhtp, ht_t **shtp, bs_t *sat, stat_t *st, const bs_t *bs,
                        const deg_t max_deg)
{
    ht_t *bht = *bhtp;
    ht_t *sht = *shtp;
    if (bs->constant == 1) {
        // Nothing is left to saturate: the rows go, the list stays.
        release_saturation_rows(sat, 0);
        sat->ld = sat->lo = 0;
        st->new_multipliers = 0;
        return;
    }
    const std::vector<hm_t> qb = enumerate_quotient(bht, bs, max_deg);
    const len_t qdim = (len_t)qb.size();
    free(*qdp);
    *qdp = (hm_t *)checked_malloc((qdim ? qdim : 1) * sizeof(hm_t));
    memcpy(*qdp, qb.data(), (size_t)qdim * sizeof(hm_t));
    *qdimp = qdim;
    check_enlarge_basis(sat, qdim, st);
    // match_rows reads each row's header without a NULL test, so the gaps have to be closed first.
    compact_rows(sat);
    const bl_t kept = match_rows(sat, qb);
    sat->lo = kept;
    for (bl_t ctr = kept; ctr < qdim; ++ctr) make_row(sat, ctr, qb[ctr], kept, bht, sht);
    // Must follow the loop above: make_row looks up the terms of kept rows in bht.
    for (bl_t i = 0; i < kept; ++i) move_terms(sat->hm[i], bht, sht);
    st->new_multipliers = qdim - kept;
    sat->ld = qdim;
    if (sat->mltdeg < max_deg) sat->mltdeg = max_deg;
    *bhtp = bht;
    *shtp = sht;
}

void select_saturation(bs_t *sat, mat_t *mat, stat_t *st, ht_t *sht, ht_t *bht)
{
    (void)sat, (void)sht, (void)bht;
    const double ct = cputime();
    const double rt = realtime();
    free(mat->tr);
    mat->tr = NULL;
    mat->sz = 100;
    mat->rr = (hm_t **)checked_realloc(mat->rr, mat->sz * sizeof(hm_t *));
    mat->nr = mat->nc = mat->ncl = mat->ncr = 0;
    st->select_ctime += cputime() - ct;
    st->select_rtime += realtime() - rt;
}

void convert_hashes_to_columns_sat(hi_t **hcmp, mat_t *mat, bs_t *sat, stat_t *st, ht_t *sht)
{
    const double ct = cputime();
    const double rt = realtime();
    // Entry 0 of the table is no monomial, so the n columns come from entries 1 to eld - 1.
    const len_t n = (len_t)(sht->eld - 1);
    hi_t *hcm = (hi_t *)checked_realloc(*hcmp, (n ? n : 1) * sizeof(hi_t));
    len_t npiv = 0;
    for (len_t i = 1; i <= n; ++i) {
        hcm[i - 1] = i;
        npiv += sht->hd[i].idx == COLUMN_PIVOT;
    }
    qsort_r(hcm, n, sizeof(hi_t), hcm_cmp, sht);
    mat->ncl = npiv;
    mat->ncr = n - npiv;
    mat->nc = n;
    st->num_rowsred += sat->ld;
    // This overwrites the pivot marks in idx, so it has to come after the counting and the sort,
    // which still need them.
    for (len_t j = 0; j < n; ++j) sht->hd[hcm[j]].idx = j;
    // The rows of the multipliers are all present here (update_multipliers compacts them).
    const uint64_t terms_rr = count_terms(mat->rr, mat->nru);
    rewrite_rows(mat->rr, mat->nru, terms_rr, sht, st->nthrds);
    rewrite_rows(sat->hm, sat->ld, count_terms(sat->hm, sat->ld), sht, st->nthrds);
    st->convert_ctime += cputime() - ct;
    st->convert_rtime += realtime() - rt;
    if (st->info_level > 1) {
        const double density = mat->nr && mat->nc ? (double)terms_rr * 100 / mat->nr / mat->nc : 0.0;
        printf(" %7u x %-7u %8.2f%%", sat->ld + mat->nr, mat->nc, density);
        fflush(stdout);
    }
    *hcmp = hcm;
}

void convert_multipliers_to_columns(hi_t **hcmp, bs_t *sat, stat_t *st, ht_t *ht)
{
    const double ct = cputime();
    const double rt = realtime();
    hi_t *hcm = (hi_t *)checked_realloc(*hcmp, (sat->ld ? sat->ld : 1) * sizeof(hi_t));
    for (bl_t i = 0; i < sat->ld; ++i) hcm[i] = sat->hm[i][ROW_MULTIPLIER];
    // The basis table's marks are all 0: the sort is by decreasing monomial.
    qsort_r(hcm, sat->ld, sizeof(hi_t), hcm_cmp, ht);
    // idx now maps a multiplier to its column: of 1 and x, x gets column 0 and 1 gets column 1.
    // These marks stay set until saturation_rows_from_columns clears them.
    for (bl_t i = 0; i < sat->ld; ++i) ht->hd[hcm[i]].idx = i;
    for (bl_t i = 0; i < sat->ld; ++i) sat->hm[i][ROW_MULTIPLIER] = ht->hd[sat->hm[i][ROW_MULTIPLIER]].idx;
    st->convert_ctime += cputime() - ct;
    st->convert_rtime += realtime() - rt;
    *hcmp = hcm;
}

// Both maps must be the ones the conversions filled, with nm the number of multipliers converted.
// Rows that have become NULL are passed over.
void saturation_rows_from_columns(bs_t *sat, const hi_t *hcm, const hi_t *hcmm, const len_t nm, ht_t *bht)
{
    for (bl_t i = 0; i < sat->ld; ++i) {
        hm_t *row = sat->hm[i];
        if (row == NULL) continue;
        for (len_t j = 0; j < row[ROW_LENGTH]; ++j) row[ROW_HEADER_WORDS + j] = hcm[row[ROW_HEADER_WORDS + j]];
        row[ROW_MULTIPLIER] = hcmm[row[ROW_MULTIPLIER]];
    }
    // Clearing goes through hcmm because vanished rows left marks too, and the next multiplier
    // sort relies on zeros.
    for (len_t c = 0; c < nm; ++c) bht->hd[hcmm[c]].idx = 0;
}

void return_saturation_rows(bs_t *sat, ht_t *bht, const ht_t *sht, const stat_t *st)
{
    for (bl_t i = 0; i < sat->ld; ++i) {
        hm_t *row = sat->hm[i];
        if (row == NULL) continue;
        move_terms(row, sht, bht);
        // The degree is looked up in bht, so the terms have to be moved first.
        row[ROW_DEGREE] = (hm_t)saturation_row_degree(row, bht, st->nev > 0);
    }
}
