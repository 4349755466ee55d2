// Import: flat input arrays become sorted, merged basis rows.
#include "kelvo/import.h"

#include "kelvo/basis.h"
#include "kelvo/hash.h"
#include "kelvo/memory.h"
#include "kelvo/params.h"
#include "kelvo/width.h"

#include <cstring>
#include <type_traits>
#include <vector>

// Turns flat exponent and coefficient arrays into basis rows whose terms are hash table indices,
// leading term first, with no repeated monomial and no zero coefficient. For each generator the
// nonzero terms are selected, entered in the table, paired with coefficients in the same order,
// sorted and then merged; merging needs the sort, which brings equal monomials together. Prime
// fields store residues, while rationals are scaled to integers. A generator that cancels gives
// its slot to the next one, so the stored rows have no gaps.
template <class CF> static inline void move_coefficient(CF &dst, CF &src) { dst = src; }
// Swapping hands over the number without copying its digits. The source receives the old value of
// dst, so both stay initialised.
static inline void move_coefficient(__mpz_struct &dst, __mpz_struct &src) { mpz_swap(&dst, &src); }

template <class CF> static inline CF &coefficient_at(CF *cf, const len_t j) { return cf[j]; }
static inline __mpz_struct &coefficient_at(mpz_t *cf, const len_t j) { return *cf[j]; }

// Sorts the terms leading term first and permutes the coefficients alike.
template <class CFARR> static void sort_terms(CFARR *cfp, hm_t **hmp, ht_t *ht)
{
    hm_t *row = *hmp;
    const len_t len = row[ROW_LENGTH];
    hm_t *terms = row + ROW_HEADER_WORDS;
    std::vector<hm_t *> ptr(len);
    // Sorting pointers instead of terms records where each term came from, so the coefficients can
    // follow the same permutation.
    for (len_t j = 0; j < len; ++j) ptr[j] = terms + j;
    qsort_r(ptr.data(), len, sizeof(hm_t *), initial_gens_cmp, ht);
    // Follow each cycle of the permutation once: position k receives term ptr[k].
    for (len_t k = 0; k < len; ++k) {
        // This also skips positions finished as part of an earlier cycle, since their pointers
        // have been reset to themselves.
        if (ptr[k] == terms + k) continue;
        const hm_t saved_term = terms[k];
        auto saved = coefficient_at(*cfp, k);
        // The plain copy above shares its digits with the array, so saved is initialised afresh
        // before it takes the number over. The zero it leaves behind travels round the cycle and
        // is cleared at the end.
        if constexpr (std::is_same_v<CFARR, mpz_t *>) mpz_init(&saved), mpz_swap(&saved, &coefficient_at(*cfp, k));
        len_t pos = k;
        for (;;) {
            // For terms a, b, c with sources 2, 0, 1, a is saved, c moves to position 0, b to
            // position 2, and a closes the cycle at position 1, giving c, a, b.
            const len_t src = (len_t)(ptr[pos] - terms);
            ptr[pos] = terms + pos;
            if (src == k) {
                terms[pos] = saved_term;
                if constexpr (std::is_same_v<CFARR, mpz_t *>) {
                    mpz_swap(&coefficient_at(*cfp, pos), &saved);
                    mpz_clear(&saved);
                } else {
                    coefficient_at(*cfp, pos) = saved;
                }
                break;
            }
            terms[pos] = terms[src];
            move_coefficient(coefficient_at(*cfp, pos), coefficient_at(*cfp, src));
            pos = src;
        }
    }
}

void sort_terms_ff_8(cf8_t **cfp, hm_t **hmp, ht_t *ht) { sort_terms(cfp, hmp, ht); }
void sort_terms_ff_16(cf16_t **cfp, hm_t **hmp, ht_t *ht) { sort_terms(cfp, hmp, ht); }
void sort_terms_ff_32(cf32_t **cfp, hm_t **hmp, ht_t *ht) { sort_terms(cfp, hmp, ht); }
void sort_terms_qq(mpz_t **cfp, hm_t **hmp, ht_t *ht) { sort_terms(cfp, hmp, ht); }

// Equal monomials are adjacent after the sort: add them up and drop zero sums.
template <class CF> static len_t merge_equal_terms(hm_t *row, CF *cf, const uint32_t p)
{
    const len_t len = row[ROW_LENGTH];
    hm_t *t = row + ROW_HEADER_WORDS;
    len_t k = 0;
    for (len_t j = 0; j < len;) {
        // A 64-bit sum cannot overflow before it is reduced. A monomial that occurs once is not
        // reduced at all, so the coefficients must already lie below p. With p = 7, coefficients 3
        // and 4 on one monomial sum to zero and the term disappears.
        uint64_t c = cf[j];
        len_t e = j + 1;
        for (; e < len && t[e] == t[j]; ++e) c = (c + cf[e]) % p;
        if (c != 0) {
            // k never runs ahead of j, so compacting in place overwrites nothing still to be read.
            t[k] = t[j];
            cf[k] = (CF)c;
            k++;
        }
        j = e;
    }
    return k;
}

len_t merge_equal_terms_qq(hm_t *row, mpz_t *cf)
{
    const len_t len = row[ROW_LENGTH];
    hm_t *t = row + ROW_HEADER_WORDS;
    len_t k = 0;
    for (len_t j = 0; j < len;) {
        len_t e = j + 1;
        for (; e < len && t[e] == t[j]; ++e) mpz_add(cf[j], cf[j], cf[e]);
        if (mpz_sgn(cf[j]) != 0) {
            t[k] = t[j];
            // The swap keeps every number initialised, so the closing loop can clear each one from
            // k on exactly once.
            mpz_swap(cf[k], cf[j]);
            k++;
        }
        j = e;
    }
    for (len_t j = k; j < len; ++j) mpz_clear(cf[j]);
    return k;
}

len_t merge_equal_terms_ff_32(hm_t *row, cf32_t *cf, const uint32_t p) { return merge_equal_terms(row, cf, p); }
len_t merge_equal_terms_ff_16(hm_t *row, cf16_t *cf, const uint32_t p) { return merge_equal_terms(row, cf, p); }

// The remainder modulo 4 is derived from the length, so the two words are written together: 10
// terms store 10 and 2.
static void set_length(hm_t *row, const len_t n)
{
    row[ROW_LENGTH] = n;
    row[ROW_UNROLL_REST] = n % 4;
}

// Lays out one monomial with its degree words. Exponents 2, 1, 3 become 6, 2, 1, 3 without a
// block; with nev = 1 and ebl = 2 they become 2, 2, 4, 1, 3. Exponents and degree sums must fit
// exp_t, as the casts drop higher bits.
void exponent_vector(exp_t *v, const int32_t *e, const len_t nv, const len_t nev, const len_t ebl)
{
    if (ebl == 0) {
        uint32_t d = 0;
        for (len_t k = 0; k < nv; ++k) {
            v[k + 1] = (exp_t)e[k];
            d += (uint32_t)e[k];
        }
        v[0] = (exp_t)d;
        return;
    }
    uint32_t d0 = 0, d1 = 0;
    for (len_t k = 0; k < nev; ++k) {
        v[k + 1] = (exp_t)e[k];
        d0 += (uint32_t)e[k];
    }
    for (len_t k = nev; k < nv; ++k) {
        v[k + 2] = (exp_t)e[k];
        d1 += (uint32_t)e[k];
    }
    v[0] = (exp_t)d0;
    v[ebl] = (exp_t)d1;
}

// Borrowed pointers shared by the steps of one import; nothing here is owned or freed.
struct import_ctx {
    bs_t *bs;
    ht_t *ht;
    stat_t *st;
    const int32_t *exps;
};

// Row of the terms listed in keep (offsets into the flat input).
static hm_t *import_row(const import_ctx &c, const std::vector<int64_t> &keep, const bl_t slot)
{
    const len_t n = (len_t)keep.size();
    ht_t *ht = c.ht;
    while (ht->esz - ht->eld <= n) enlarge_hash_table(ht);
    hm_t *row = (hm_t *)checked_calloc(ROW_HEADER_WORDS + (size_t)n, sizeof(hm_t));
    row[ROW_COEFFS] = slot;
    set_length(row, n);
    const len_t nv = (len_t)c.st->nvars;
    const len_t nev = (len_t)c.st->nev;
    for (len_t j = 0; j < n; ++j) {
        // The vector is built in the scratch entry 0 and copied on insertion. A repeated monomial
        // returns its existing index, which is how the merge recognises it. Term 4 of an input in
        // 3 variables starts at offset 12.
        exponent_vector(ht->ev[0], c.exps + keep[j] * nv, nv, nev, ht->ebl);
        row[ROW_HEADER_WORDS + j] = insert_in_hash_table(ht->ev[0], ht);
    }
    memset(ht->ev[0], 0, ht->evl * sizeof(exp_t));
    return row;
}

// Prime field: residues in [0, p); negative inputs are written back as residues when they fit.
template <class CF> static int import_generator_ff(const import_ctx &c, int32_t *cfs, const int64_t off,
                                                   const int32_t len, const bl_t slot)
{
    const uint32_t p = c.st->fc;
    std::vector<int64_t> keep;
    for (int32_t j = 0; j < len; ++j) {
        const uint32_t r = input_coefficient_mod_p(cfs[off + j], p);
        // This changes the caller's array. With p = 101, -1 is stored as 100; a residue above
        // INT32_MAX cannot be stored, so the input stays negative and is reduced again below.
        if (cfs[off + j] < 0 && r <= INT32_MAX) cfs[off + j] = (int32_t)r;
        if (r != 0) keep.push_back(off + j);
    }
    hm_t *row = import_row(c, keep, slot);
    CF *cf = (CF *)checked_malloc((keep.size() ? keep.size() : 1) * sizeof(CF));
    for (size_t j = 0; j < keep.size(); ++j) cf[j] = (CF)input_coefficient_mod_p(cfs[keep[j]], p);
    CF **list = coefficients<CF>(c.bs);
    list[slot] = cf;
    sort_terms(&list[slot], &row, c.ht);
    set_length(row, merge_equal_terms(row, list[slot], p));
    c.bs->hm[slot] = row;
    // Zero tells the caller that nothing is left. The slot still owns its row and coefficients
    // then, and must be released.
    return row[ROW_LENGTH] > 0;
}

static int import_generator_qq(const import_ctx &c, mpz_t *const *cfs, const int64_t off, const int32_t len,
                               const bl_t slot)
{
    std::vector<int64_t> keep;
    mpz_t lcm;
    mpz_init_set_ui(lcm, 1);
    for (int32_t j = 0; j < len; ++j) {
        const int64_t t = off + j;
        if (mpz_sgn(*cfs[2 * t]) == 0) continue;
        keep.push_back(t);
        // Numerators sit at even positions and denominators at odd ones. The multiplier is the
        // plain product of the denominators, not their least common multiple: 1/2 and 3/4 give 8
        // and the coefficients 4 and 6.
        mpz_mul(lcm, lcm, *cfs[2 * t + 1]);
    }
    hm_t *row = import_row(c, keep, slot);
    mpz_t *cf = (mpz_t *)checked_malloc((keep.size() ? keep.size() : 1) * sizeof(mpz_t));
    for (size_t j = 0; j < keep.size(); ++j) {
        mpz_init(cf[j]);
        // The division is exact because each denominator is a factor of the product.
        mpz_divexact(cf[j], lcm, *cfs[2 * keep[j] + 1]);
        mpz_mul(cf[j], cf[j], *cfs[2 * keep[j]]);
    }
    mpz_clear(lcm);
    c.bs->cf_qq[slot] = cf;
    sort_terms(&c.bs->cf_qq[slot], &row, c.ht);
    set_length(row, merge_equal_terms_qq(row, c.bs->cf_qq[slot]));
    c.bs->hm[slot] = row;
    return row[ROW_LENGTH] > 0;
}

// Empties a slot whose generator cancelled, so that the next generator can use it.
static void release_slot(bs_t *bs, const bl_t slot, const int32_t ff_bits)
{
    if (ff_bits == 0) {
        // Only the array is freed: with no term left, the merge has already cleared every number
        // in it.
        free(bs->cf_qq[slot]);
        bs->cf_qq[slot] = NULL;
    } else {
        dispatch_width(ff_bits, [&](auto tag) {
            using CF = decltype(tag);
            free(coefficients<CF>(bs)[slot]);
            coefficients<CF>(bs)[slot] = NULL;
        });
    }
    free(bs->hm[slot]);
    bs->hm[slot] = NULL;
}

static deg_t element_degree(const hm_t *row, const ht_t *ht)
{
    const hm_t *t = row + ROW_HEADER_WORDS;
    deg_t d = ht->hd[t[0]].deg;
    if (ht->ebl == 0) return d;
    // With an elimination block a later term can have the higher total degree, so all are
    // compared: x + y^3 with x in the first block gives 3.
    for (len_t j = 1; j < row[ROW_LENGTH]; ++j)
        if (ht->hd[t[j]].deg > d) d = ht->hd[t[j]].deg;
    return d;
}

// Compares each term's total degree with that of its row's first term. An empty basis counts as
// homogeneous.
static int is_homogeneous(const bs_t *bs, const ht_t *ht)
{
    for (bl_t i = 0; i < bs->ld; ++i) {
        const hm_t *row = bs->hm[i];
        const deg_t d = ht->hd[row[ROW_HEADER_WORDS]].deg;
        for (len_t j = 1; j < row[ROW_LENGTH]; ++j)
            if (ht->hd[row[ROW_HEADER_WORDS + j]].deg != d) return 0;
    }
    return 1;
}

void import_input_data(bs_t *bs, ht_t *ht, stat_t *st, const int32_t *lens, const int32_t *exps,
                       const void *vcfs, const int32_t *invalid_gens)
{
    const int32_t ff = st->ff_bits;
    if (!is_coefficient_width(ff)) exit(1);
    // Room for all input generators is made once, so the slots exist before any is filled.
    check_enlarge_basis(bs, (len_t)st->ngens_input, st);
    const import_ctx c = {bs, ht, st, exps};
    int64_t off = 0;
    bl_t slot = 0;
    for (int32_t i = 0; i < st->ngens_input; ++i) {
        const int32_t len = lens[i];
        if (invalid_gens == NULL || !invalid_gens[i]) {
            const int kept = ff == 0 ? import_generator_qq(c, (mpz_t *const *)vcfs, off, len, slot)
                                     : dispatch_width(ff, [&](auto tag) {
                                           return import_generator_ff<decltype(tag)>(c, (int32_t *)vcfs, off,
                                                                                      len, slot);
                                       });
            if (kept) {
                bs->red[slot] = 0;
                slot++;
            } else {
                // Its terms cancelled: the zero polynomial, not a generator.
                release_slot(bs, slot, ff);
                st->ngens--;
                st->ngens_invalid++;
            }
        }
        // Skipped generators advance the offset too, as their terms still occupy the flat arrays.
        // With lengths 3, 2, 4 the third generator starts at term 5.
        off += len;
    }
    // The two passes below run over the rows actually stored, so ld is set to that number first.
    bs->ld = slot;
    for (bl_t i = 0; i < bs->ld; ++i) bs->hm[i][ROW_DEGREE] = (hm_t)element_degree(bs->hm[i], ht);
    if (is_homogeneous(bs, ht)) st->homogeneous = 1;
    bs->ld = (bl_t)st->ngens;
}
