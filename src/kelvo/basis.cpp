// Basis records: creation, growth, release, normalisation and reduction modulo p.
#include "kelvo/basis.h"

#include "kelvo/la.h"
#include "kelvo/memory.h"
#include "kelvo/width.h"

#include <cstring>

// Manages the storage of a polynomial basis and prepares its coefficients. Elements sit in
// parallel arrays with capacity sz, of which the first ld are in use, and a word in each row gives
// the index of its coefficient array. That array belongs to a single list, selected by the
// coefficient width, with width 0 meaning integers. Callers make room before adding elements; a
// basis over the integers can then be made primitive, or copied with its coefficients reduced
// modulo a prime.
template <class T> static T **grow_list(T **list, const bl_t old_sz, const bl_t sz, const bl_t zero_from)
{
    list = (T **)checked_realloc(list, (size_t)sz * sizeof(T *));
    if (zero_from < sz) memset(list + zero_from, 0, (size_t)(sz - zero_from) * sizeof(T *));
    (void)old_sz;
    return list;
}

bs_t *initialize_basis(const stat_t *st)
{
    bs_t *bs = (bs_t *)checked_calloc(1, sizeof(bs_t));
    // A capacity of at least one lets later doubling make progress.
    const bl_t sz = st->init_bs_sz > 0 ? (bl_t)st->init_bs_sz : 1;
    bs->sz = sz;
    bs->hm = (hm_t **)checked_calloc(sz, sizeof(hm_t *));
    bs->lm = (sdm_t *)checked_calloc(sz, sizeof(sdm_t));
    bs->lmps = (bl_t *)checked_calloc(sz, sizeof(bl_t));
    bs->red = (int8_t *)checked_calloc(sz, sizeof(int8_t));
    // Without signatures sm and si stay NULL, which check_enlarge_basis later uses to skip them.
    if (st->use_signatures > 0) {
        bs->sm = (sm_t *)checked_calloc(sz, sizeof(sm_t));
        bs->si = (si_t *)checked_calloc(sz, sizeof(si_t));
    }
    if (!is_coefficient_width(st->ff_bits)) exit(1);
    // A single coefficient list is allocated, and free_element finds the width again by looking
    // for the one that is not NULL.
    if (st->ff_bits == 0) {
        bs->cf_qq = (mpz_t **)checked_calloc(sz, sizeof(mpz_t *));
        return bs;
    }
    dispatch_width(st->ff_bits, [&](auto tag) {
        using CF = decltype(tag);
        coefficients<CF>(bs) = (CF **)checked_calloc(sz, sizeof(CF *));
    });
    return bs;
}

void check_enlarge_basis(bs_t *bs, const len_t added, const stat_t *st)
{
    // The sum is taken in 64 bits so that it cannot wrap. The test is strict: ld = 6 and added = 2
    // with sz = 8 already grows to 16.
    if ((uint64_t)bs->ld + added < bs->sz) return;
    uint64_t want = (uint64_t)bs->ld + added;
    uint64_t twice = 2 * (uint64_t)bs->sz;
    // Doubling keeps repeated growth cheap, and a large request wins over it: ld = 6 and added =
    // 20 with sz = 8 gives 26.
    uint64_t sz64 = twice > want ? twice : want;
    if (sz64 > UINT32_MAX) {
        fprintf(stderr, "Basis has more than 2^32 elements, cannot store it.\n");
        exit(1);
    }
    const bl_t old = bs->sz;
    const bl_t sz = (bl_t)sz64;
    // Slots from ld on become NULL, so free_element can recognise rows that were not filled.
    bs->hm = grow_list(bs->hm, old, sz, bs->ld);
    bs->lm = (sdm_t *)checked_realloc(bs->lm, (size_t)sz * sizeof(sdm_t));
    bs->lmps = (bl_t *)checked_realloc(bs->lmps, (size_t)sz * sizeof(bl_t));
    bs->red = (int8_t *)checked_realloc(bs->red, (size_t)sz * sizeof(int8_t));
    // realloc leaves the new tail indeterminate, so the flags of future elements are cleared here.
    memset(bs->red + bs->ld, 0, sz - bs->ld);
    if (bs->sm != NULL) {
        bs->sm = (sm_t *)checked_realloc(bs->sm, (size_t)sz * sizeof(sm_t));
        bs->si = (si_t *)checked_realloc(bs->si, (size_t)sz * sizeof(si_t));
    }
    if (!is_coefficient_width(st->ff_bits)) exit(1);
    if (st->ff_bits == 0) {
        bs->cf_qq = grow_list(bs->cf_qq, old, sz, sz);
    } else {
        dispatch_width(st->ff_bits, [&](auto tag) {
            using CF = decltype(tag);
            coefficients<CF>(bs) = grow_list(coefficients<CF>(bs), old, sz, bs->ld);
        });
    }
    bs->sz = sz;
}

static void free_element(bs_t *bs, const bl_t i)
{
    hm_t *row = bs->hm[i];
    if (row == NULL) return;
    // The coefficient index is stored in the row, so it is read before the row is freed; it need
    // not equal i.
    const len_t cp = row[ROW_COEFFS];
    if (bs->cf_8 != NULL) {
        free(bs->cf_8[cp]);
        bs->cf_8[cp] = NULL;
    } else if (bs->cf_16 != NULL) {
        free(bs->cf_16[cp]);
        bs->cf_16[cp] = NULL;
    } else if (bs->cf_32 != NULL) {
        free(bs->cf_32[cp]);
        bs->cf_32[cp] = NULL;
    } else if (bs->cf_qq != NULL && bs->cf_qq[cp] != NULL) {
        // Each integer owns memory of its own, which must be cleared before the array holding it
        // is freed.
        for (len_t j = 0; j < row[ROW_LENGTH]; ++j) mpz_clear(bs->cf_qq[cp][j]);
        free(bs->cf_qq[cp]);
        bs->cf_qq[cp] = NULL;
    }
    free(row);
    bs->hm[i] = NULL;
}

// The arrays for rows, leading monomials and coefficients keep their capacity, so the basis can be
// filled again. The signature arrays are gone, and check_enlarge_basis will not bring them back.
void free_basis_elements(bs_t *bs)
{
    for (bl_t i = 0; i < bs->ld; ++i) free_element(bs, i);
    free(bs->sm);
    bs->sm = NULL;
    free(bs->si);
    bs->si = NULL;
    bs->ld = 0;
    bs->lo = 0;
}

void free_basis(bs_t **bsp)
{
    bs_t *bs = *bsp;
    if (bs == NULL) return;
    // The elements go first, because releasing them needs both the row list and the coefficient
    // list.
    for (bl_t i = 0; i < bs->ld; ++i) free_element(bs, i);
    free(bs->cf_8);
    free(bs->cf_16);
    free(bs->cf_32);
    free(bs->cf_qq);
    free(bs->hm);
    free(bs->lm);
    free(bs->lmps);
    free(bs->red);
    free(bs->sm);
    free(bs->si);
    free(bs);
    *bsp = NULL;
}

// Makes each row monic by multiplying it with the inverse of its first coefficient, which must be
// nonzero modulo p. For p = 7, the row 3, 5 has inverse 5 and becomes 1, 4.
template <class CF> static void normalize_initial_basis_ff(bs_t *bs, const uint32_t fc)
{
    CF **cfs = coefficients<CF>(bs);
    const uint64_t p = fc;
    for (bl_t i = 0; i < bs->ld; ++i) {
        hm_t *row = bs->hm[i];
        CF *cf = cfs[row[ROW_COEFFS]];
        const len_t os = row[ROW_UNROLL_REST];
        const len_t len = row[ROW_LENGTH];
        // The inverse is taken before the loop, which overwrites cf[0] with 1.
        const uint64_t inv = mod_p_inverse(cf[0], (int64_t)p);
        len_t j = 0;
        for (; j < os; ++j) cf[j] = (CF)((cf[j] * inv) % p);
        // The unrolled loop needs len - os to be a multiple of 4, or it would write past the end:
        // len = 10 with os = 2 handles entries 0 to 1, then 2 to 5 and 6 to 9.
        for (; j < len; j += 4) {
            cf[j] = (CF)((cf[j] * inv) % p);
            cf[j + 1] = (CF)((cf[j + 1] * inv) % p);
            cf[j + 2] = (CF)((cf[j + 2] * inv) % p);
            cf[j + 3] = (CF)((cf[j + 3] * inv) % p);
        }
    }
}

void normalize_initial_basis_ff_8(bs_t *bs, const uint32_t fc) { normalize_initial_basis_ff<cf8_t>(bs, fc); }
void normalize_initial_basis_ff_16(bs_t *bs, const uint32_t fc) { normalize_initial_basis_ff<cf16_t>(bs, fc); }
void normalize_initial_basis_ff_32(bs_t *bs, const uint32_t fc) { normalize_initial_basis_ff<cf32_t>(bs, fc); }

void remove_content_of_initial_basis(bs_t *bs)
{
    mpz_t g;
    mpz_init(g);
    for (bl_t i = 0; i < bs->ld; ++i) {
        const hm_t *row = bs->hm[i];
        mpz_t *cf = bs->cf_qq[row[ROW_COEFFS]];
        const len_t len = row[ROW_LENGTH];
        mpz_abs(g, cf[0]);
        // The scan stops once the gcd is 1, as it cannot shrink further. The row 6, -9, 15 gives 3
        // and becomes 2, -3, 5.
        for (len_t j = 1; j < len && mpz_cmp_ui(g, 1) != 0; ++j) mpz_gcd(g, g, cf[j]);
        // The gcd is zero just when all coefficients are zero, and dividing by it must then be
        // avoided.
        if (mpz_cmp_ui(g, 1) != 0 && mpz_sgn(g) != 0)
            for (len_t j = 0; j < len; ++j) mpz_divexact(cf[j], cf[j], g);
    }
    for (bl_t i = 0; i < bs->ld; ++i) {
        const hm_t *row = bs->hm[i];
        mpz_t *cf = bs->cf_qq[row[ROW_COEFFS]];
        // Dividing by a positive gcd keeps signs, so a row such as -1, 2 is negated here to get a
        // positive leading coefficient.
        if (mpz_sgn(cf[0]) < 0)
            for (len_t j = 0; j < row[ROW_LENGTH]; ++j) mpz_neg(cf[j], cf[j]);
    }
    mpz_clear(g);
}

template <class CF> static CF *reduce_coefficients_mod_p(const mpz_t *src, const len_t len, const uint32_t p)
{
    CF *cf = (CF *)checked_malloc((size_t)len * sizeof(CF));
    // The remainder is nonnegative even for negative input: -3 modulo 7 gives 4. Coefficients that
    // vanish remain as zeros, so the row keeps its length.
    for (len_t j = 0; j < len; ++j) cf[j] = (CF)mpz_fdiv_ui(src[j], p);
    return cf;
}

// The source must have integer coefficients, while st gives the prime and the target width. The
// copy owns its rows and coefficients and leaves the source unchanged.
bs_t *copy_basis_mod_p(const bs_t *gbs, const stat_t *st)
{
    bs_t *bs = (bs_t *)checked_calloc(1, sizeof(bs_t));
    bs->ld = gbs->ld;
    bs->sz = gbs->sz;
    bs->lo = gbs->lo;
    bs->constant = gbs->constant;
    bs->lml = gbs->lml;
    bs->mltdeg = 0;
    bs->lm = (sdm_t *)checked_malloc((size_t)bs->sz * sizeof(sdm_t));
    memcpy(bs->lm, gbs->lm, (size_t)bs->sz * sizeof(sdm_t));
    bs->lmps = (bl_t *)checked_malloc((size_t)bs->sz * sizeof(bl_t));
    memcpy(bs->lmps, gbs->lmps, (size_t)bs->sz * sizeof(bl_t));
    bs->red = (int8_t *)checked_malloc(bs->sz);
    memcpy(bs->red, gbs->red, bs->sz);
    if (st->use_signatures > 0) {
        bs->sm = (sm_t *)checked_malloc((size_t)bs->sz * sizeof(sm_t));
        bs->si = (si_t *)checked_malloc((size_t)bs->sz * sizeof(si_t));
        if (gbs->sm) memcpy(bs->sm, gbs->sm, (size_t)bs->sz * sizeof(sm_t));
        if (gbs->si) memcpy(bs->si, gbs->si, (size_t)bs->sz * sizeof(si_t));
    }
    bs->hm = (hm_t **)checked_calloc(bs->sz, sizeof(hm_t *));
    // Width 0 is refused because the copy must have coefficients modulo a prime.
    if (st->ff_bits == 0 || !is_coefficient_width(st->ff_bits)) exit(1);
    dispatch_width(st->ff_bits, [&](auto tag) {
        using CF = decltype(tag);
        CF **cfs = coefficients<CF>(bs) = (CF **)checked_calloc(bs->sz, sizeof(CF *));
        for (bl_t i = 0; i < bs->ld; ++i) {
            const hm_t *src = gbs->hm[i];
            const size_t words = ROW_HEADER_WORDS + src[ROW_LENGTH];
            hm_t *row = (hm_t *)checked_malloc(words * sizeof(hm_t));
            memcpy(row, src, words * sizeof(hm_t));
            bs->hm[i] = row;
            // The copied header keeps its coefficient index, so the reduced array has to go into
            // the same slot as in the source.
            const len_t cp = row[ROW_COEFFS];
            cfs[cp] = reduce_coefficients_mod_p<CF>(gbs->cf_qq[cp], row[ROW_LENGTH], st->fc);
        }
    });
    return bs;
}
