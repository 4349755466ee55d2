// Export of a basis as flat arrays, and the one-call library entry.
#include "kelvo/export.h"

#include "kelvo/basis.h"
#include "kelvo/engine_ops.h"
#include "kelvo/f4.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/width.h"

#include <cstring>
#include <type_traits>

// Turns a finished basis into flat length, exponent and coefficient arrays that the caller
// allocates and owns, and offers a single call that runs F4 from raw input to such arrays.
// f4_julia sets up the engine data, runs core_f4, exports through the export_julia_data slot and
// then releases the engine's own data. The width-specific exporters all go through one template,
// export_basis. Failed allocation gives -1, with pointers already obtained handed back to the
// caller for release.
static void report_null_allocator(void)
{
    fprintf(stderr, "No allocation function given for the results.\n");
}

// The caller's allocation; NULL (with a message) when it fails for a non-empty size.
static void *allocate_through(void *(*mallocp)(size_t), const size_t size)
{
    void *p = mallocp(size);
    // A NULL for size 0 is a legal malloc answer and stays silent; export_basis makes such
    // requests for an empty basis.
    if (p == NULL && size > 0) fprintf(stderr, "The caller's allocation function failed for %zu bytes.\n", size);
    return p;
}

// Exponents of the listed elements, without the degree words.
static void export_exponents(int32_t *out, const bs_t *bs, const ht_t *ht)
{
    // Runs on across elements, so the output has no gaps or separators; the length array tells
    // where an element ends.
    int64_t k = 0;
    for (bl_t i = 0; i < bs->lml; ++i) {
        const hm_t *row = bs->hm[bs->lmps[i]];
        for (len_t j = 0; j < row[ROW_LENGTH]; ++j) {
            const exp_t *e = ht->ev[row[ROW_HEADER_WORDS + j]];
            // Skips word 0 and word ebl. With evl = 6 and ebl = 3 words 1, 2, 4 and 5 are written;
            // with ebl = 0 only word 0 drops out. The number written per term must equal ht->nv,
            // by which the array was sized.
            for (len_t w = 1; w < ht->evl; ++w)
                if (w != ht->ebl) out[k++] = e[w];
        }
    }
}

// Widens each prime-field coefficient to 32 bits. Values above 2^31 - 1 arrive as negative
// numbers, for example 4294967290 as -6, and have to be read back as unsigned.
template <class CF> static void store_coefficient(void *out, const int64_t k, const CF *cf, const len_t j)
{
    ((int32_t *)out)[k] = (int32_t)cf[j];
}
template <> void store_coefficient<mpz_t>(void *out, const int64_t k, const mpz_t *cf, const len_t j)
{
    // The target is raw memory, so it is initialised and set in one step. It becomes an
    // independent copy that outlives the basis and needs its own mpz_clear.
    mpz_init_set(((mpz_t *)out)[k], cf[j]);
}

template <class CF> static size_t coefficient_size(void)
{
    // Must match what store_coefficient writes per entry: one int32_t for every prime width, a
    // whole mpz_t over the rationals.
    return std::is_same_v<CF, mpz_t> ? sizeof(mpz_t) : sizeof(int32_t);
}

// Returns the total number of terms, 0 for an empty basis, or -1 when no allocator is given or an
// allocation fails.
template <class CF> static int64_t export_basis(int32_t *bload, int32_t **blen, int32_t **bexp, void **bcf,
                                                void *(*mallocp)(size_t), const bs_t *bs, const ht_t *ht)
{
    if (mallocp == NULL) {
        report_null_allocator();
        return -1;
    }
    if (bs->lml == 0) {
        *bload = 0;
        *blen = (int32_t *)allocate_through(mallocp, 0);
        *bexp = (int32_t *)allocate_through(mallocp, 0);
        *bcf = allocate_through(mallocp, 0);
        return 0;
    }
    if ((uint64_t)bs->lml > (uint64_t)INT32_MAX) {
        printf("Basis has more than 2^31 elements, cannot store it.\n");
        return 0;
    }
    // Lengths are summed first because the arrays are allocated once. Elements of 5, 2 and 4 terms
    // in 4 variables give 11 terms, 44 exponents (176 bytes) and 11 coefficients.
    int64_t terms = 0;
    for (bl_t i = 0; i < bs->lml; ++i) terms += bs->hm[bs->lmps[i]][ROW_LENGTH];
    const len_t nv = ht->nv;
    const size_t len_size = (size_t)bs->lml * sizeof(int32_t);
    const size_t exp_size = (size_t)terms * nv * sizeof(int32_t);
    const size_t cf_size = (size_t)terms * coefficient_size<CF>();
    int32_t *len = (int32_t *)allocate_through(mallocp, len_size);
    // Each allocation is tried only if the one before succeeded, so testing cf alone below detects
    // a failure of any of the three.
    int32_t *exp = len != NULL ? (int32_t *)allocate_through(mallocp, exp_size) : NULL;
    void *cf = exp != NULL ? allocate_through(mallocp, cf_size) : NULL;
    if (cf == NULL) {
        // What was allocated is the caller's to release; no coefficient is initialised.
        *bload = 0;
        *blen = len;
        *bexp = exp;
        *bcf = cf;
        return -1;
    }
    CF *const *cfs = coefficients<CF>(bs);
    int64_t k = 0;
    for (bl_t i = 0; i < bs->lml; ++i) {
        const hm_t *row = bs->hm[bs->lmps[i]];
        len[i] = (int32_t)row[ROW_LENGTH];
        // Coefficients are written in the same element and term order as the exponents, so
        // coefficient t belongs to the nv exponents that start at t * nv. The array index comes
        // from the row header, not from i.
        for (len_t j = 0; j < row[ROW_LENGTH]; ++j) store_coefficient<CF>(cf, k++, cfs[row[ROW_COEFFS]], j);
    }
    export_exponents(exp, bs, ht);
    *bload = (int32_t)bs->lml;
    *blen = len;
    *bexp = exp;
    *bcf = cf;
    return terms;
}

// The four exporters differ only in coefficient type. They take fc unused because the
// export_julia_data slot has one signature for all.
int64_t export_julia_data_ff_8(int32_t *bload, int32_t **blen, int32_t **bexp, void **bcf, void *(*mallocp)(size_t),
                               const bs_t *bs, const ht_t *ht, const uint32_t fc)
{
    (void)fc;
    return export_basis<cf8_t>(bload, blen, bexp, bcf, mallocp, bs, ht);
}

int64_t export_julia_data_ff_16(int32_t *bload, int32_t **blen, int32_t **bexp, void **bcf,
                                void *(*mallocp)(size_t), const bs_t *bs, const ht_t *ht, const uint32_t fc)
{
    (void)fc;
    return export_basis<cf16_t>(bload, blen, bexp, bcf, mallocp, bs, ht);
}

int64_t export_julia_data_ff_32(int32_t *bload, int32_t **blen, int32_t **bexp, void **bcf,
                                void *(*mallocp)(size_t), const bs_t *bs, const ht_t *ht, const uint32_t fc)
{
    (void)fc;
    return export_basis<cf32_t>(bload, blen, bexp, bcf, mallocp, bs, ht);
}

int64_t export_julia_data_qq(int32_t *bload, int32_t **blen, int32_t **bexp, void **bcf, void *(*mallocp)(size_t),
                             const bs_t *bs, const ht_t *ht, const uint32_t fc)
{
    (void)fc;
    return export_basis<mpz_t>(bload, blen, bexp, bcf, mallocp, bs, ht);
}

// Calls through the slot, so the width set last must be the one in which *bsp stores its
// coefficients.
int64_t export_results_from_f4(int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf, void *(*mallocp)(size_t),
                               bs_t **bsp, ht_t **bhtp, stat_t **stp)
{
    stat_t *st = *stp;
    const int64_t nterms = export_julia_data(bld, blen, bexp, bcf, mallocp, *bsp, *bhtp, st->fc);
    // On failure -1 is recorded here as well as returned.
    st->nterms_basis = nterms;
    st->size_basis = *bld;
    return nterms;
}

int64_t export_results_from_gba(int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf,
                                void *(*mallocp)(size_t), bs_t **bsp, ht_t **bhtp, stat_t **stp)
{
    // Results computed with signatures are not exported by this route; the process ends without a
    // message.
    if ((*stp)->use_signatures != 0) exit(1);
    return export_results_from_f4(bld, blen, bexp, bcf, mallocp, bsp, bhtp, stp);
}

// The zero ideal: one element, the zero polynomial (over the rationals one GMP integer 0).
static int64_t export_zero_polynomial(void *(*mallocp)(size_t), int32_t *bld, int32_t **blen, int32_t **bexp,
                                      void **bcf, const int32_t nr_vars, const uint32_t field_char)
{
    int32_t *len = (int32_t *)allocate_through(mallocp, sizeof(int32_t));
    int32_t *exp = len != NULL ? (int32_t *)allocate_through(mallocp, (size_t)nr_vars * sizeof(int32_t)) : NULL;
    void *cf = exp != NULL ? allocate_through(mallocp, field_char == 0 ? sizeof(mpz_t) : sizeof(int32_t)) : NULL;
    if (cf == NULL) {
        *bld = 0;
        *blen = len;
        *bexp = exp;
        *bcf = cf;
        return -1;
    }
    // The zero polynomial is given as one term with coefficient 0 and all exponents 0, so the
    // caller reads it like any other element.
    len[0] = 1;
    memset(exp, 0, (size_t)nr_vars * sizeof(int32_t));
    if (field_char == 0)
        mpz_init(((mpz_t *)cf)[0]);
    else
        ((int32_t *)cf)[0] = 0;
    *bcf = cf;
    *bld = 1;
    *blen = len;
    *bexp = exp;
    return 1;
}

static void release_engine_data(bs_t **bsp, ht_t **bhtp, stat_t **stp)
{
    // The shared hash data is reached through the table and therefore has to go before the table
    // itself.
    free_shared_hash_data(*bhtp);
    free_hash_table(bhtp);
    free_basis(bsp);
    free(*stp);
    *stp = NULL;
}

// Returns the number of exported terms, or -1 for a missing allocator or a failed allocation.
// Rejected input and a failed F4 run end the process instead of returning.
int64_t f4_julia(void *(*mallocp)(size_t), int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf,
                 const int32_t *lens, const int32_t *exps, const void *cfs, const uint32_t field_char,
                 const int32_t mon_order, const int32_t elim_block_len, const int32_t nr_vars,
                 const int32_t nr_gens, const int32_t ht_size, const int32_t nr_threads,
                 const int32_t max_nr_pairs, const int32_t reset_ht, const int32_t la_option,
                 const int32_t reduce_gb, const int32_t pbm_file, const int32_t info_level)
{
    if (mallocp == NULL) {
        report_null_allocator();
        return -1;
    }
    const double ct = cputime();
    const double rt = realtime();
    bs_t *bs = NULL;
    ht_t *bht = NULL;
    stat_t *st = NULL;
    const int r = initialize_gba_input_data(&bs, &bht, &st, lens, exps, (void *)cfs, field_char, mon_order,
                                            elim_block_len, nr_vars, nr_gens, 0, ht_size, nr_threads,
                                            max_nr_pairs, reset_ht, la_option, 0, reduce_gb, pbm_file, info_level);
    // The value -1 from setup means that the ideal is zero, so F4 is skipped and one zero element
    // is exported.
    if (r == -1) return export_zero_polynomial(mallocp, bld, blen, bexp, bcf, nr_vars, field_char);
    if (r == 0) {
        printf("Bad input data, stopped computation.\n");
        exit(1);
    }
    if (core_f4(&bs, &bht, &st) == 0) {
        printf("Problem with F4, stopped computation.\n");
        exit(1);
    }
    // Uses bht as core_f4 left it: after a final reduction that is a different table from the one
    // passed in.
    const int64_t nterms = export_julia_data(bld, blen, bexp, bcf, mallocp, bs, bht, st->fc);
    st->nterms_basis = nterms;
    st->size_basis = *bld;
    st->overall_ctime = cputime() - ct;
    st->overall_rtime = realtime() - rt;
    // Statistics are completed and printed before the release below, which frees st.
    if (st->info_level > 1) print_final_statistics(stderr, st);
    release_engine_data(&bs, &bht, &st);
    return nterms;
}

// Hands each array to freep and clears the caller's pointer, so a repeated call finds nothing to
// release. The pointers to the arrays may be NULL too.
void free_f4_julia_result_data(void (*freep)(void *), int32_t **blen, int32_t **bexp, void **bcf,
                               const int64_t ngens, const int64_t field_char)
{
    (void)ngens;
    (void)field_char;
    if (freep == NULL) {
        fprintf(stderr, "No release function given for the results.\n");
        return;
    }
    // Over the rationals the caller has cleared the integers of *bcf first.
    void **arrays[3] = {(void **)blen, (void **)bexp, bcf};
    for (void **a : arrays) {
        if (a == NULL) continue;
        if (*a != NULL) freep(*a);
        *a = NULL;
    }
}
