// One-shot solving over a prime field. All texts go to standard error.
#include "tarvik/one_shot_ff.h"

#include "fglm/libfglm.h"
#include "kelvo/basis.h"
#include "kelvo/engine_ops.h"
#include "kelvo/export.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "tarvik/answer_basis_ff.h"
#include "tarvik/quotient_matrix.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gmp.h>

static const char *const FGLM_DASHES =
    "-----------------------------------------------------------------------------------------\n";

// The exported basis of a run, released with free unless handed to the caller.
struct exported_basis {
    int32_t bld = 0;
    int32_t *blen = NULL;
    int32_t *bexp = NULL;
    void *bcf = NULL;
    bool owned = true;
    ~exported_basis()
    {
        // The destructor runs on every return path, so clearing owned is the one way to let the
        // arrays outlive the run.
        if (!owned) return;
        free(blen);
        free(bexp);
        free(bcf);
    }
};

// What the staircase and the change of ordering need from an exported basis.
struct quotient_data {
    int64_t nv = 0;
    int32_t *lm = NULL;
    uint64_t *linvars = NULL;
    uint32_t *lineqs = NULL;
    int64_t nlins = 0;
    int32_t *lmb = NULL;
    // Stays -1 until monomial_basis stores the number of staircase monomials, so a positive value
    // shows that the staircase was built.
    int64_t dquot = -1;
    sp_matfglm_t *matrix = NULL;
    ~quotient_data()
    {
        free(lm);
        free(linvars);
        free(lineqs);
        free(lmb);
        free_sp_matfglm(&matrix);
    }
};

// The records of the engine sequence, released together.
struct engine_records {
    bs_t *bs = NULL;
    ht_t *bht = NULL;
    stat_t *st = NULL;
    ~engine_records()
    {
        // The shared hash data is reached through the table, so it is released before the table
        // itself.
        free_shared_hash_data(bht);
        free_hash_table(&bht);
        free_basis(&bs);
        free(st);
    }
};

enum basis_shape { SHAPE_UNIT, SHAPE_NOT_ZERO_DIMENSIONAL, SHAPE_ZERO_DIMENSIONAL };

// Returns 1 when the record can be passed to the engine. The test for a positive characteristic
// also makes the later casts of field_char to uint32_t keep its value.
static int usable_prime_field_system(const data_gens_ff_t *gens)
{
    if (gens == NULL || gens->field_char <= 0 || gens->nvars <= 0 || gens->ngens <= 0 || gens->lens == NULL ||
        gens->exps == NULL || gens->cfs == NULL) {
        fprintf(stderr, "No system over a prime field given.\n");
        return 0;
    }
    return 1;
}

// Fills the leading monomials and the linear-form data that the later steps read. It must come
// before shape_of and monomial_basis, which both use lm. The arrays of eb are only read here and
// stay with their owner.
static void read_quotient_data(quotient_data &q, const exported_basis &eb, const int64_t nv)
{
    q.nv = nv;
    q.lm = get_lead_monomials(&eb.bld, eb.blen, eb.bexp, (int32_t)nv);
    q.linvars = (uint64_t *)calloc((size_t)nv, sizeof(uint64_t));
    // Throwing leaves the cleanup to the destructors of the caller's records, as with a failed
    // vector allocation.
    if (q.linvars == NULL) throw std::bad_alloc();
    check_and_set_linear_poly_non_hashed(&q.nlins, q.linvars, &q.lineqs, &eb.bld, q.lm, eb.blen, eb.bexp,
                                         (const int32_t *)eb.bcf, nv);
}

// A leading monomial 1 with a non-zero coefficient is the unit ideal; otherwise the ideal
// is zero-dimensional when every variable has a pure power among the leading monomials.
static basis_shape shape_of(const quotient_data &q, const exported_basis &eb)
{
    const int32_t *cf = (const int32_t *)eb.bcf;
    // One flag for each variable. With two variables, leading monomials x^2, xy and y^3 have
    // exponents (2,0), (1,1) and (0,3); the first and last set a flag each, so the ideal is
    // zero-dimensional. Without y^3 the second flag stays 0 and it is not.
    std::vector<char> pure_power((size_t)q.nv, 0);
    int64_t first_term = 0;
    // The coefficients of all elements lie in one array, so first_term advances by the length of
    // the element just passed: lengths 3 and 2 give the starts 0 and 3.
    for (int32_t i = 0; i < eb.bld; first_term += eb.blen[i], ++i) {
        const int32_t *m = q.lm + (size_t)i * q.nv;
        int64_t nonzero = 0, var = -1;
        for (int64_t v = 0; v < q.nv; ++v)
            if (m[v] != 0) {
                nonzero++;
                var = v;
            }
        // The length is tested before the coefficient is read, because an element without terms
        // has no entry at first_term.
        if (nonzero == 0 && eb.blen[i] > 0 && cf[first_term] != 0) return SHAPE_UNIT;
        if (nonzero == 1) pure_power[(size_t)var] = 1;
    }
    for (char p : pure_power)
        if (!p) return SHAPE_NOT_ZERO_DIMENSIONAL;
    return SHAPE_ZERO_DIMENSIONAL;
}

// Staircase index of x_i^2 for each variable but the last; 0 when it is not in the staircase.
static std::vector<uint64_t> squares_in_staircase(const quotient_data &q)
{
    // Has nv entries although only nv - 1 are searched; the one for the last variable stays 0.
    std::vector<uint64_t> squvars((size_t)q.nv, 0);
    for (int64_t i = 0; i + 1 < q.nv; ++i)
        for (int64_t s = 0; s < q.dquot; ++s) {
            const int32_t *m = q.lmb + (size_t)s * q.nv;
            bool square = true;
            // Compares the whole exponent vector, which must be 2 at i and 0 elsewhere: for i = 0
            // and three variables only (2,0,0) matches. The loop leaves at the first mismatch.
            for (int64_t v = 0; v < q.nv && square; ++v) square = m[v] == (v == i ? 2 : 0);
            if (square) {
                squvars[(size_t)i] = (uint64_t)s;
                break;
            }
        }
    return squvars;
}

// Runs the change of ordering on the matrix in q, so build_matrix must have succeeded before. The
// table of squares is a local vector that lives until the call has returned.
static param_t *block_change_of_ordering(const quotient_data &q, const uint32_t fc, const int32_t info_level)
{
    if (info_level > 1) fprintf(stderr, "Starts FGLM\n");
    const std::vector<uint64_t> squvars = squares_in_staircase(q);
    return nmod_fglm_compute(q.matrix, fc, q.nv, q.nlins, q.linvars, q.lineqs, squvars.data(), info_level);
}

// Needs lmb and dquot from monomial_basis as well as the leading monomials. Returns 0 when no
// matrix came back, which the callers turn into their result code.
static int build_matrix(quotient_data &q, const exported_basis &eb, const uint32_t fc)
{
    q.matrix = build_matrixn(q.lmb, q.dquot, eb.bld, eb.blen, eb.bexp, (const int32_t *)eb.bcf, q.lm, (int)q.nv,
                             fc);
    return q.matrix != NULL;
}

// Runs the basis computation, the classification, the staircase, the matrix and the change of
// ordering in this order, and stops at the first stage that settles the result. The basis is local
// to the call: eb keeps ownership and releases it on every return, together with the data in q.
int one_shot_ff(param_t **bparam, data_gens_ff_t *gens, int32_t initial_hts, int32_t nr_threads, int32_t max_pairs,
                int32_t elim_block_len, int32_t update_ht, int32_t la_option, int32_t info_level, files_gb *files)
{
    (void)files;
    *bparam = NULL;
    if (!usable_prime_field_system(gens)) return -1;
    const uint32_t fc = (uint32_t)gens->field_char;
    if (info_level > 0) fprintf(stderr, "Starts F4 with prime = %d\n", gens->field_char);
    exported_basis eb;
    // Passing malloc as the allocator matches the free calls in the destructor of exported_basis;
    // the two must be changed together.
    const int64_t nterms = f4_julia(malloc, &eb.bld, &eb.blen, &eb.bexp, &eb.bcf, gens->lens, gens->exps, gens->cfs,
                                    fc, 0, elim_block_len, gens->nvars, gens->ngens, initial_hts, nr_threads,
                                    max_pairs, update_ht, la_option, 1, 0, info_level);
    if (nterms <= 0 || eb.bld <= 0) {
        fprintf(stderr, "Something went wrong during the computation\n");
        return -1;
    }
    const double rt_export = realtime();
    quotient_data q;
    read_quotient_data(q, eb, gens->nvars);
    const basis_shape shape = shape_of(q, eb);
    // The unit ideal has no solutions, so there is no staircase to build and *bparam stays null.
    if (shape == SHAPE_UNIT) return 3;
    if (shape == SHAPE_NOT_ZERO_DIMENSIONAL) {
        fprintf(stderr, "The ideal is not zero-dimensional\n");
        return 2;
    }
    if (info_level != 0) fprintf(stderr, "The ideal has dimension zero\n");
    q.lmb = monomial_basis(eb.bld, q.nv, q.lm, &q.dquot);
    if (info_level != 0) fprintf(stderr, "Dimension of quotient ring = %ld\n", (long)q.dquot);
    // This early return gives 0 while *bparam is still null, so callers have to test the pointer
    // and not only the result.
    if (q.dquot == 1) return 0;
    if (info_level > 1) fprintf(stderr, "Build monomial basis: %.2f sec.\n", realtime() - rt_export);
    // The matrix step has two failure codes: 1 when the staircase has a positive number of
    // monomials, and -1 otherwise.
    if (!build_matrix(q, eb, fc)) return q.dquot > 0 ? 1 : -1;
    // The clocks start after the matrix is built, so the timing printed below covers the change of
    // ordering alone.
    const double ct = cputime();
    const double rt = realtime();
    *bparam = block_change_of_ordering(q, fc, info_level);
    if (info_level != 0) {
        fprintf(stderr, "%s", FGLM_DASHES);
        fprintf(stderr, "FGLM TIMING %13.2f sec (REAL) / %5.2f sec (CPU)\n", realtime() - rt, cputime() - ct);
        fprintf(stderr, "%s", FGLM_DASHES);
        fprintf(stderr, "Done (matrix is free-ed).\n");
    }
    return *bparam == NULL ? -1 : 0;
}

// Printing needs the engine's own records, so it must happen while e is alive. Without variable
// names it only prints a message, and the result of the run is unaffected.
static void print_basis_if_asked(const engine_records &e, const data_gens_ff_t *gens, const int32_t print_gb,
                                 const files_gb *files)
{
    if (print_gb <= 0) return;
    if (gens->vnames == NULL) {
        fprintf(stderr, "No variable names given, the basis is not printed.\n");
        return;
    }
    // Values of print_gb above 1 all select mode 2, and 1 selects mode 1. Without a files record
    // the output name is null.
    print_ff_basis_data(files != NULL ? files->out_file : NULL, e.bs, e.bht, e.st, gens, print_gb > 1 ? 2 : 1);
}

// Takes the same path as one_shot_ff but drives the engine step by step, so that the records
// remain available for statistics and printing. All outputs are cleared first, so a return before
// the export leaves the caller with null arrays.
int one_shot_ff_alloc(param_t **bparam, int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf,
                      data_gens_ff_t *gens, int32_t initial_hts, int32_t nr_threads, int32_t max_pairs,
                      int32_t elim_block_len, int32_t update_ht, int32_t la_option, int32_t use_signatures,
                      int32_t info_level, int32_t print_gb, files_gb *files)
{
    *bparam = NULL;
    *bld = 0;
    *blen = NULL;
    *bexp = NULL;
    *bcf = NULL;
    if (!usable_prime_field_system(gens)) return -1;
    const uint32_t fc = (uint32_t)gens->field_char;
    const double ct0 = cputime();
    const double rt0 = realtime();
    if (info_level != 0) fprintf(stderr, "Starts F4 with prime = %d\n", gens->field_char);
    // Declared before the first engine call so that every later return releases the records. The
    // exit calls below end the process without running this destructor.
    engine_records e;
    const int r = initialize_gba_input_data(&e.bs, &e.bht, &e.st, gens->lens, gens->exps, gens->cfs, fc, 0,
                                            elim_block_len, gens->nvars, gens->ngens, 0, initial_hts, nr_threads,
                                            max_pairs, update_ht, la_option, use_signatures, 1, 0, info_level);
    if (r == 0) {
        printf("Bad input data, stopped computation.\n");
        exit(1);
    }
    if (r == -1) {
        // Every generator is zero: the zero ideal.
        if (info_level != 0) fprintf(stderr, "Positive dimensional Grobner basis\n");
        // The basis outputs are still null and 0 here, since nothing was computed or exported.
        return 2;
    }
    // The basis is exported below, which a signature run cannot serve.
    if (e.st->use_signatures != 0) {
        fprintf(stderr, "A signature-based basis cannot be exported.\n");
        return -1;
    }
    if (core_gba(&e.bs, &e.bht, &e.st) == 0) {
        printf("Problem with F4, stopped computation.\n");
        exit(1);
    }
    exported_basis eb;
    // The arrays go to the caller as soon as they are exported. From here on each return,
    // including the failures, leaves them for the caller to release, while q and later steps go on
    // reading them through eb.
    eb.owned = false;
    const int64_t nterms = export_results_from_gba(&eb.bld, &eb.blen, &eb.bexp, &eb.bcf, malloc, &e.bs, &e.bht, &e.st);
    *bld = eb.bld;
    *blen = eb.blen;
    *bexp = eb.bexp;
    *bcf = eb.bcf;
    // The totals span the time from before the initialisation to the end of the export; the
    // staircase and the change of ordering are not included.
    e.st->overall_ctime = cputime() - ct0;
    e.st->overall_rtime = realtime() - rt0;
    if (e.st->info_level > 1) print_final_statistics(stderr, e.st);
    if (nterms <= 0 || eb.bld <= 0) {
        fprintf(stderr, "Something went wrong during the computation\n");
        return -1;
    }
    quotient_data q;
    read_quotient_data(q, eb, gens->nvars);
    const basis_shape shape = shape_of(q, eb);
    if (shape == SHAPE_UNIT) {
        fprintf(stderr, "\nGrobner basis is [1]\n");
        return 3;
    }
    if (shape == SHAPE_NOT_ZERO_DIMENSIONAL) {
        // A basis of positive dimension is still a valid result, so it is printed on request
        // before the return.
        print_basis_if_asked(e, gens, print_gb, files);
        if (info_level != 0) fprintf(stderr, "Positive dimensional Grobner basis\n");
        return 2;
    }
    if (info_level > 1) fprintf(stderr, "The ideal has dimension zero\n");
    q.lmb = monomial_basis(eb.bld, q.nv, q.lm, &q.dquot);
    if (info_level != 0) fprintf(stderr, "Dimension of quotient ring = %ld\n", (long)q.dquot);
    if (q.dquot == 1) {
        print_basis_if_asked(e, gens, print_gb, files);
        return -1;
    }
    if (!build_matrix(q, eb, fc)) return q.dquot > 0 ? 1 : -1;
    const double rt = realtime();
    *bparam = block_change_of_ordering(q, fc, info_level);
    if (info_level > 0) fprintf(stderr, "FGLM time (elapsed) %.2f sec\n", realtime() - rt);
    // The basis is printed whether or not the change of ordering gave a parametrization.
    print_basis_if_asked(e, gens, print_gb, files);
    return *bparam == NULL ? -1 : 0;
}

// The residues of a rational system modulo p, or an empty vector (with a message) when a
// denominator is not invertible.
static std::vector<int32_t> reduce_modulo(const data_gens_ff_t *gens, const int64_t nterms, const uint32_t prime)
{
    std::vector<int32_t> red((size_t)nterms);
    mpz_t d, p;
    mpz_init(d);
    mpz_init_set_ui(p, prime);
    for (int64_t k = 0; k < nterms; ++k) {
        // Numerators and denominators alternate, so term k uses entries 2k and 2k + 1.
        const mpz_t *num = gens->mpz_cfs[2 * k];
        const mpz_t *den = gens->mpz_cfs[2 * k + 1];
        // The null tests come first because mpz_invert would read the number. It returns 0 when
        // the denominator shares a factor with the modulus, and then d holds no usable inverse.
        if (num == NULL || den == NULL || mpz_invert(d, *den, p) == 0) {
            // Separates the two messages. For modulus 6 and denominator 4 there is no inverse
            // although 6 does not divide 4, so the second text is printed.
            if (den != NULL && mpz_divisible_ui_p(*den, prime))
                fprintf(stderr, "Prime %u divides a denominator of the input.\n", prime);
            else
                fprintf(stderr, "A coefficient of the input has no value modulo %u.\n", prime);
            red.clear();
            break;
        }
        mpz_mul(d, d, *num);
        // Rounding down makes the residue non-negative. For -1/2 modulo 7 the inverse of 2 is 4,
        // the product is -4 and the residue is 3. The cast fits because the caller limits the
        // prime to INT32_MAX.
        red[(size_t)k] = (int32_t)mpz_fdiv_ui(d, prime);
    }
    mpz_clear(d);
    mpz_clear(p);
    return red;
}

// Puts the residues and the prime into the record for one run and restores it afterwards.
struct modular_view {
    data_gens_ff_t *gens;
    int32_t *cfs;
    int32_t field_char;
    // The old values are saved in the initialiser list, before the body overwrites them. The
    // record only borrows the residues, which must outlive this object.
    modular_view(data_gens_ff_t *g, int32_t *residues, const uint32_t prime)
        : gens(g), cfs(g->cfs), field_char(g->field_char)
    {
        g->cfs = residues;
        g->field_char = (int32_t)prime;
    }
    ~modular_view()
    {
        gens->cfs = cfs;
        gens->field_char = field_char;
    }
};

int one_shot_modular(param_t **bparam, data_gens_ff_t *gens, int32_t initial_hts, int32_t nr_threads,
                     int32_t max_pairs, int32_t elim_block_len, int32_t update_ht, int32_t la_option,
                     int32_t info_level, files_gb *files, uint32_t prime)
{
    *bparam = NULL;
    // gens->cfs is not required here because the residues take its place; the remaining fields are
    // checked by one_shot_ff.
    if (gens == NULL || gens->mpz_cfs == NULL || gens->lens == NULL || gens->ngens <= 0) {
        fprintf(stderr, "No system over the rationals given.\n");
        return -1;
    }
    // The upper bound lets the prime fit the signed field_char and its residues fit int32_t. Only
    // the range is tested here.
    if (prime < 2 || prime > (uint32_t)INT32_MAX) {
        fprintf(stderr, "Prime %u is out of range.\n", prime);
        return -1;
    }
    int64_t nterms = 0;
    for (int32_t i = 0; i < gens->ngens; ++i) nterms += gens->lens[i] > 0 ? gens->lens[i] : 0;
    std::vector<int32_t> red = reduce_modulo(gens, nterms, prime);
    // An empty vector signals failure only if there were terms to reduce; a system without terms
    // gives an empty vector too.
    if (red.empty() && nterms > 0) return -1;
    // Declared after red, so it is destroyed first and the record stops pointing at the residues
    // before they are released.
    modular_view view(gens, red.data(), prime);
    return one_shot_ff(bparam, gens, initial_hts, nr_threads, max_pairs, elim_block_len, update_ht, la_option,
                       info_level, files);
}
