// The store of a lifted basis: layout, growth, residues of one prime and sizes.
#include "tarvik/gb_modpoly.h"

#include "kelvo/memory.h"
#include "kelvo/width.h"

#include <cstring>

[[noreturn]] static void realloc_failed(const char *what)
{
    fprintf(stderr, "Problem when reallocating modgbs (%s)\n", what);
    exit(1);
}

// Resizes a from old to n elements and clears only the new tail: from 4 to 6, elements 4 and 5
// become zero. The old pointer is invalid afterwards, so callers must store the result. Failure
// ends the process, so null is never returned.
template <class T> static T *grow_zeroed(T *a, const size_t old, const size_t n, const char *what)
{
    T *b = (T *)realloc(a, (n ? n : 1) * sizeof(T));
    if (b == NULL) realloc_failed(what);
    if (n > old) memset(b + old, 0, (n - old) * sizeof(T));
    return b;
}

// Lays out one row per coefficient slot and one column per prime: cf_32[j][c] is the residue of
// slot j modulo primes[c]. All alloc columns start at zero, and nprimes counts those in use.
void gb_modpoly_init(gb_modpoly_t modgbs, uint32_t alloc, const uint32_t *lens, int nv, uint32_t ld,
                     const int32_t *lm, int32_t *basis)
{
    modgbs->alloc = alloc;
    modgbs->nprimes = 0;
    modgbs->primes = (uint64_t *)checked_calloc(alloc ? alloc : 1, sizeof(uint64_t));
    modgbs->cf_64 = (uint64_t *)checked_calloc(alloc ? alloc : 1, sizeof(uint64_t));
    modgbs->ld = ld;
    modgbs->nv = nv;
    // The store takes over basis and frees it in gb_modpoly_clear, so it must come from the malloc
    // family and the caller must not free it. The array lm is copied instead and stays with the
    // caller.
    modgbs->mb = basis;
    const size_t nl = (size_t)ld * nv;
    modgbs->ldm = (int32_t *)checked_malloc((nl ? nl : 1) * sizeof(int32_t));
    if (nl) memcpy(modgbs->ldm, lm, nl * sizeof(int32_t));
    modgbs->modpolys = (modpolys_t *)checked_calloc(ld ? ld : 1, sizeof(modpolys_t));
    for (uint32_t i = 0; i < ld; ++i) {
        modpolys_struct *p = modgbs->modpolys[i];
        p->len = lens[i];
        p->cf_32 = (uint32_t **)checked_malloc((p->len ? p->len : 1) * sizeof(uint32_t *));
        p->cf_zz = (mpz_t *)checked_malloc((p->len ? p->len : 1) * sizeof(mpz_t));
        // Two integers per coefficient, at 2j and 2j + 1.
        p->cf_qq = (mpz_t *)checked_malloc((p->len ? 2 * p->len : 1) * sizeof(mpz_t));
        for (uint32_t j = 0; j < p->len; ++j) {
            p->cf_32[j] = (uint32_t *)checked_calloc(alloc ? alloc : 1, sizeof(uint32_t));
            mpz_init(p->cf_zz[j]);
            mpz_init(p->cf_qq[2 * j]);
            mpz_init(p->cf_qq[2 * j + 1]);
        }
        mpz_init_set_ui(p->lm, 1);
    }
}

// newalloc is the number of columns to add, not the new total: alloc 8 with newalloc 4 gives 12.
// Polynomials below start keep their shorter rows, so later calls of modpgbs_set must not use a
// smaller start.
void gb_modpoly_realloc(gb_modpoly_t modgbs, uint32_t newalloc, uint32_t start)
{
    const uint32_t old = modgbs->alloc;
    modgbs->alloc += newalloc;
    modgbs->primes = grow_zeroed(modgbs->primes, old, modgbs->alloc, "primes");
    modgbs->cf_64 = grow_zeroed(modgbs->cf_64, old, modgbs->alloc, "cfs");
    for (uint32_t i = start; i < modgbs->ld; ++i) {
        modpolys_struct *p = modgbs->modpolys[i];
        for (uint32_t j = 0; j < p->len; ++j) p->cf_32[j] = grow_zeroed(p->cf_32[j], old, modgbs->alloc, "cfs_pol");
    }
}

// Each big integer is cleared before the array holding it is freed. The final memset sets ld to 0
// and the pointers to null, so clearing again does nothing.
void gb_modpoly_clear(gb_modpoly_t modgbs)
{
    free(modgbs->primes);
    free(modgbs->mb);
    free(modgbs->ldm);
    free(modgbs->cf_64);
    for (uint32_t i = 0; i < modgbs->ld; ++i) {
        modpolys_struct *p = modgbs->modpolys[i];
        for (uint32_t j = 0; j < p->len; ++j) {
            free(p->cf_32[j]);
            mpz_clear(p->cf_zz[j]);
            mpz_clear(p->cf_qq[2 * j]);
            mpz_clear(p->cf_qq[2 * j + 1]);
        }
        free(p->cf_32);
        free(p->cf_zz);
        free(p->cf_qq);
        mpz_clear(p->lm);
    }
    free(modgbs->modpolys);
    memset(modgbs, 0, sizeof(gb_modpoly_struct));
}

// Exponents of a hashed monomial on the variables elim .. nvars-1, degree words skipped.
static void last_block_exponents(int32_t *out, const exp_t *e, const ht_t *ht, const int32_t elim)
{
    const len_t nv = ht->nv;
    for (len_t j = (len_t)elim; j < nv; ++j) {
        // Word 0 is a degree, hence the shift by one; with a nonzero ebl, word ebl is a second
        // one. For nv 4, ebl 3 and elim 2, variables 2 and 3 are read from words 4 and 5.
        len_t w = j + 1;
        if (ht->ebl && w >= ht->ebl) ++w;
        out[j - elim] = e[w];
    }
}

static inline bool same_exponents(const int32_t *a, const int32_t *b, const int nv)
{
    for (int j = 0; j < nv; ++j)
        if (a[j] != b[j]) return false;
    return true;
}

// Residues of bs (coefficients of width CF) as column col; 0 when bs does not fit.
template <typename CF>
static int store_residues(gb_modpoly_t modgbs, const bs_t *bs, const ht_t *ht, const int32_t *basis, int32_t *mgb,
                          const uint32_t start, const int32_t elim, const uint32_t col)
{
    const int nv = modgbs->nv;
    const CF *const *cfs = coefficients<CF>(bs);
    for (uint32_t l = start; l < modgbs->ld; ++l) {
        modpolys_struct *p = modgbs->modpolys[l];
        // Row l of the basis must match polynomial l of the store; a basis with fewer rows than ld
        // is rejected.
        const hm_t *row = l < bs->lml ? bs->hm[bs->lmps[l]] : NULL;
        if (row == NULL) return 0;
        const CF *cf = cfs[row[ROW_COEFFS]];
        const len_t len = row[ROW_LENGTH];
        // Tail terms decrease, the staircase increases: walk it downwards once. Invariant:
        // slots above s hold no monomial of a term still to come.
        int64_t s = (int64_t)p->len - 1;
        // Starts at 1 because the leading term has no slot. With slots 1, y, y^2 and tail y^2 + 1,
        // the first term takes slot 2, the second passes over slot 1 and takes slot 0. Slot 1
        // keeps the zero written by modpgbs_set.
        for (len_t t = 1; t < len; ++t) {
            last_block_exponents(mgb, ht->ev[row[ROW_HEADER_WORDS + t]], ht, elim);
            while (s >= 0 && !same_exponents(basis + (size_t)s * nv, mgb, nv)) --s;
            // The monomial is not among the remaining slots, so the prime does not fit the
            // expected shape. Residues already written stay in the column.
            if (s < 0) return 0;
            p->cf_32[s][col] = cf[t];
            --s;
        }
    }
    return 1;
}

// Adds the residues of one prime as the next column. Returns 1 when it is recorded, or 0 when bs
// does not fit, in which case the next call reuses the column. mgb is scratch space for ht->nv -
// elim exponents.
int modpgbs_set(gb_modpoly_t modgbs, const bs_t *bs, const ht_t *ht, uint32_t fc, const int32_t *basis,
                int64_t dquot, int32_t *mgb, uint32_t start, int32_t elim)
{
    (void)dquot;
    // One column always stays spare: with alloc 8, seven primes fit and an eighth call ends the
    // process. Callers must therefore grow the store beforehand with gb_modpoly_realloc.
    if (modgbs->nprimes + 1 >= modgbs->alloc) {
        fprintf(stderr, "Not enough space in modgbs\n");
        exit(1);
    }
    const uint32_t col = modgbs->nprimes;
    // A rejected prime may have written part of this column: start from zeros.
    for (uint32_t l = start; l < modgbs->ld; ++l)
        for (uint32_t j = 0; j < modgbs->modpolys[l]->len; ++j) modgbs->modpolys[l]->cf_32[j][col] = 0;
    // The width of the stored coefficients depends on the prime fc; the tag's type selects the
    // matching instance of store_residues.
    const int fits = dispatch_width(coefficient_width(fc), [&](auto tag) {
        using CF = decltype(tag);
        return store_residues<CF>(modgbs, bs, ht, basis, mgb, start, elim, col);
    });
    if (!fits) return 0;
    // Recorded only after every row from start on has fitted, so a counted column is complete for
    // those polynomials.
    modgbs->primes[col] = fc;
    modgbs->nprimes++;
    return 1;
}

// Largest bit length among the cf_qq entries and the lm factors. Signs are ignored and zero counts
// as one bit, so -5 gives 3; an empty store gives 0.
long max_bit_size_gb(const gb_modpoly_t modgbs)
{
    long b = 0;
    for (uint32_t i = 0; i < modgbs->ld; ++i) {
        const modpolys_struct *p = modgbs->modpolys[i];
        for (uint32_t j = 0; j < 2 * p->len; ++j) {
            const long s = (long)mpz_sizeinbase(p->cf_qq[j], 2);
            if (s > b) b = s;
        }
        const long s = (long)mpz_sizeinbase(p->lm, 2);
        if (s > b) b = s;
    }
    return b;
}
