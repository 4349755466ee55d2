// Signature-based bases, saturation and normal forms over a prime field, and the saturation
// trace over the rationals.
#include "tarvik/special_routes.h"

#include "kelvo/basis.h"
#include "kelvo/engine_ops.h"
#include "kelvo/export.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/nf.h"
#include "kelvo/sat_trace.h"
#include "kelvo/saturation.h"
#include "kelvo/trace.h"
#include "kelvo/width.h"
#include "tarvik/answer_basis_ff.h"
#include "tarvik/route_input.h"
#include "crt/primes.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

// Runs on every return of the prime-field routes, so they need no release code of their own for
// these records. The shared hash data is reached through the table, so it has to go before
// free_hash_table; the guard covers a record whose table was never created.
engine_records::~engine_records()
{
    free_basis(&bs);
    if (bht != NULL) {
        free_shared_hash_data(bht);
        free_hash_table(&bht);
    }
    free(st);
}

// The pointers in e are filled through their addresses, so whatever the set-up has stored there is
// released by the destructor of e even when the result is not 1.
int set_up_prime_field_engine(engine_records *e, const data_gens_ff_t *gens, int32_t nr_nf, const route_options &o)
{
    // The algorithms of these routes work on 32-bit coefficients only; every reduction is
    // still done modulo p.
    return initialize_gba_input_data(&e->bs, &e->bht, &e->st, gens->lens, gens->exps, gens->cfs,
                                     (uint32_t)gens->field_char, 0, o.elim_block_len, gens->nvars, gens->ngens,
                                     nr_nf, o.initial_hts, o.nr_threads, o.max_pairs, o.update_ht, o.la_option,
                                     o.use_signatures, 1, 0, o.info_level, 1);
}

void take_input_as_basis(bs_t *bs, const ht_t *bht)
{
    // Every loaded element is listed as a leading one, without a test for redundancy: ld = 3 gives
    // lmps 0, 1, 2 and lml = 3. The first monomial after the row header must be the leading one,
    // since its divisor mask is what lm receives.
    for (bl_t i = 0; i < bs->ld; ++i) {
        bs->lmps[i] = i;
        bs->lm[i] = bht->hd[bs->hm[i][ROW_HEADER_WORDS]].sdm;
    }
    bs->lml = bs->ld;
}

int basis_of_ideal(engine_records *e, const route_options &o)
{
    // Only the value 1 skips the computation. The input is then believed to be a basis and nothing
    // here verifies it.
    if (o.is_gb == 1) {
        take_input_as_basis(e->bs, e->bht);
        return 1;
    }
    if (core_gba(&e->bs, &e->bht, &e->st) != 0) return 1;
    printf("Problem with F4, stopped computation.\n");
    return 0;
}

bs_t *import_extra_polynomials(const data_gens_ff_t *gens, int32_t start, ht_t *bht, stat_t *st)
{
    // Monomials go into the caller's hash table, so that the new elements and the basis refer to
    // the same table. Room for n elements is made before the import, and the counters are set by
    // hand after it. With ngens = 5 and start = 3, generators 3 and 4 become elements 0 and 1.
    bs_t *tbr = initialize_basis(st);
    const int32_t n = gens->ngens - start;
    check_enlarge_basis(tbr, (len_t)n, st);
    import_input_data_nf_ff_32(tbr, bht, st, start, gens->ngens, gens->lens, gens->exps, gens->cfs);
    tbr->ld = tbr->lml = (bl_t)n;
    for (int32_t i = 0; i < n; ++i) tbr->lmps[i] = (bl_t)i;
    return tbr;
}

static int32_t bad_input(void)
{
    printf("Bad input data, stopped computation.\n");
    return 1;
}

int32_t signature_route(const data_gens_ff_t *gens, const int32_t saturate, const route_options &o)
{
    engine_records e;
    // With saturate equal to 1 the last generator is held back from the ideal; any other value
    // keeps all of them.
    if (set_up_prime_field_engine(&e, gens, saturate == 1 ? 1 : 0, o) != 1) return bad_input();
    // The flag is read from the statistics record that the set-up creates, so this test cannot
    // come earlier.
    if (e.st->homogeneous != 1) {
        fprintf(stderr, "Input system must be homogeneous.\n");
        return 1;
    }
    if (core_gba(&e.bs, &e.bht, &e.st) == 0) {
        printf("Problem with sba, stopped computation.\n");
        return 1;
    }
    // A basis with signatures cannot be exported: the run ends here, with status 1.
    return 1;
}

int32_t saturation_route(const data_gens_ff_t *gens, const files_gb *files, const route_options &o)
{
    // The clocks start before the set-up, so the totals stored below include the import.
    const double ct0 = cputime(), rt0 = realtime();
    engine_records e;
    const int ok = set_up_prime_field_engine(&e, gens, 1, o);
    // Tested before the result of the set-up: a characteristic whose coefficients would be
    // narrower than 32 bits gets this message even if the generators were also refused.
    if (coefficient_width((uint32_t)gens->field_char) < 32) {
        fprintf(stderr, "Error: not implemented yet (prime field of too low characteristic\n");
        return 1;
    }
    if (ok != 1) return bad_input();
    if (o.is_gb == 1) return 0;
    // The last generator, which the set-up left out by its count of 1, becomes the single element
    // to saturate by. It is not owned by e, so both paths after core_f4sat release it.
    bs_t *sat = import_extra_polynomials(gens, gens->ngens - 1, e.bht, e.st);
    if (core_f4sat(&e.bs, &sat, &e.bht, &e.st) == 0) {
        free_basis(&sat);
        printf("Problem with f4sat, stopped computation.\n");
        return 1;
    }
    free_basis(&sat);
    // Computed at every info level, because the term count also decides below whether the result
    // is usable: a basis without terms ends the route with -1.
    e.st->nterms_basis = listed_terms(e.bs);
    e.st->size_basis = e.bs->lml;
    e.st->overall_ctime = cputime() - ct0;
    e.st->overall_rtime = realtime() - rt0;
    if (e.st->info_level > 1) print_final_statistics(stderr, e.st);
    if (e.st->nterms_basis == 0) {
        fprintf(stderr, "Something went wrong during the computation\n");
        return -1;
    }
    if (o.print_gb > 0 && !print_ff_basis_data(files->out_file, e.bs, e.bht, e.st, gens, o.print_gb)) return 1;
    return 0;
}

// The normal forms' matrix: columns are the union of their supports, decreasing.
static void print_normal_form_matrix(const bs_t *tbr, const len_t k, engine_records &e)
{
    printf("\nStarts computation of normal form matrix\n");
    // Holds the monomials of the union of supports. It is separate from the table of the basis and
    // is released at the end of this function.
    ht_t *sht = initialize_secondary_hash_table(e.bht, e.st);
    // Starts with a single entry and is passed by address, since it has to hold nc entries once
    // the matrix is built. Entry c is then the position in sht of the monomial of column c.
    hi_t *hcm = (hi_t *)malloc(sizeof(hi_t));
    mat_t *mat = (mat_t *)calloc(1, sizeof(mat_t));
    get_normal_form_matrix(tbr, e.bht, k, e.st, &sht, &hcm, &mat);
    const len_t nc = mat->nc, nr = mat->nr;
    printf("\n\nLength of union of support of all normal forms: %u\n", nc);
    printf("\nUnion of support, sorted by decreasing monomial order:\n");
    for (len_t c = 0; c < nc; ++c) {
        const exp_t *ev = sht->ev[hcm[c]];
        len_t w = 1;
        for (len_t v = 0; v < sht->nv; ++v, ++w) {
            // Slot 0 and, when ebl is not 0, slot ebl of the exponent vector are passed over, so w
            // runs ahead of v. With nv = 4 and ebl = 3 the printed slots are 1, 2, 4 and 5.
            if (sht->ebl && w == sht->ebl) ++w;
            printf("%2u ", (unsigned)ev[w]);
        }
        printf("\n");
    }
    printf("\nMatrix of normal forms (sparse format, note that entries are\n");
    printf("NOT completely sorted by column index):\n");
    uint64_t stored = 0;
    std::vector<uint32_t> dense(nc);
    for (len_t r = 0; r < nr; ++r) {
        const hm_t *row = mat->tr[r];
        // A row stores column numbers after its header, while its coefficients stay in tbr under
        // the index kept in the header. Entry j of one belongs to entry j of the other.
        const cf32_t *cf = tbr->cf_32[row[ROW_COEFFS]];
        printf("row %u | ", r);
        for (len_t j = 0; j < row[ROW_LENGTH]; ++j) printf("%u at %u, ", cf[j], row[ROW_HEADER_WORDS + j]);
        printf("\n");
        stored += row[ROW_LENGTH];
    }
    printf("\nMatrix of normal forms (dense format)\n");
    for (len_t r = 0; r < nr; ++r) {
        const hm_t *row = mat->tr[r];
        const cf32_t *cf = tbr->cf_32[row[ROW_COEFFS]];
        // The buffer is shared by all rows, so it must be zeroed each time or entries of the
        // previous row would show up in this one. Scattering by column number also makes the
        // unsorted order of the sparse row harmless.
        std::fill(dense.begin(), dense.end(), 0);
        for (len_t j = 0; j < row[ROW_LENGTH]; ++j) dense[row[ROW_HEADER_WORDS + j]] = cf[j];
        printf("row %u | ", r);
        for (len_t c = 0; c < nc; ++c) printf("%u, ", dense[c]);
        printf("\n");
    }
    // Every normal form zero: no column, density 0.
    const double density = nr == 0 || nc == 0 ? 0.0 : ((double)stored * 100 / nr) / nc;
    // The percentage of stored entries among nr * nc. With 6 entries in 2 rows and 4 columns it is
    // 600 / 2 / 4 = 75.
    printf("density of matrix: %.2f%%\n", density);
    // Only the rows are released here; the coefficients they refer to belong to tbr, which the
    // caller frees afterwards.
    for (len_t r = 0; r < nr; ++r) free(mat->tr[r]);
    free(mat->tr);
    free(mat->rr);
    free(mat);
    free(hcm);
    free_hash_table(&sht);
}

int32_t normal_form_route(const data_gens_ff_t *gens, int32_t k, int32_t with_matrix, const route_options &o)
{
    engine_records e;
    // The range is tested first, so the set-up never sees a bad k. At least one generator must
    // remain for the ideal, hence k = ngens is refused, while k = 0 passes.
    if (k < 0 || k >= gens->ngens || set_up_prime_field_engine(&e, gens, k, o) != 1) return bad_input();
    if (!basis_of_ideal(&e, o)) return 1;
    printf("size of basis %u\n", e.bs->lml);
    // The same k that the set-up left out at the end of the list: with ngens = 5 and k = 2 these
    // are generators 3 and 4.
    bs_t *tbr = import_extra_polynomials(gens, gens->ngens - k, e.bht, e.st);
    // All exponents zero, the monomial 1, with one entry per variable.
    const std::vector<exp_t> one((size_t)gens->nvars, 0);
    if (core_nf(&tbr, &e.bht, &e.st, one.data(), e.bs) == 0) {
        free_basis(&tbr);
        printf("Problem with normalform, stopped computation.\n");
        return 1;
    }
    printf("normal form:\n");
    int ok = print_tarvik_polynomials_ff(stdout, (bl_t)k, tbr->lml, tbr, e.bht, e.st, gens->vnames, 0);
    // Needs the coefficients and rows reduced by core_nf, so it comes before tbr is released, and
    // it is skipped when printing the polynomials failed.
    if (ok && with_matrix > 0) print_normal_form_matrix(tbr, (len_t)k, e);
    free_basis(&tbr);
    return ok ? 0 : 1;
}

// A prime that divides no coefficient of the basis nor of φ (both primitive over Z).
static int is_lucky_for(const bs_t *bs, const bs_t *phi, const uint32_t p)
{
    // A term whose coefficient is divisible by p vanishes modulo p, which changes the support and
    // possibly the leading term: 6x + 5 becomes a constant modulo 3. A trace learned there would
    // not fit the other primes.
    return !divides_some_coefficient(bs, p) && !divides_some_coefficient(phi, p);
}

static void after_learning_pass(stat_t *st, const double ct0, const double rt0, const int32_t info_level)
{
    // Measured from the start of the route, so the figures after the second pass include the
    // first.
    st->overall_ctime = cputime() - ct0;
    st->overall_rtime = realtime() - rt0;
    if (st->info_level > 1) print_final_statistics(stderr, st);
    if (info_level != 0) fprintf(stderr, "\nStarts trace based multi-modular computations\n");
}

// A tracer pass that refuses a prime (NULL) is retried at the next lucky prime; a few
// refusals in a row mean the input, not the primes.
static const int MAX_REFUSED_PRIMES = 16;

int32_t saturation_trace_qq(const data_gens_ff_t *gens, const route_options &o)
{
    const double ct0 = cputime(), rt0 = realtime();
    bs_t *bs = NULL, *gsat = NULL;
    ht_t *bht = NULL;
    stat_t *st = NULL;
    // Characteristic 0 goes with the big integer coefficients, and the count 1 leaves out the last
    // generator, which is imported separately as gsat below.
    const int r = initialize_gba_input_data(&bs, &bht, &st, gens->lens, gens->exps, gens->mpz_cfs, 0, 0,
                                            o.elim_block_len, gens->nvars, gens->ngens, 1, o.initial_hts,
                                            o.nr_threads, o.max_pairs, o.update_ht, o.la_option, o.use_signatures,
                                            1, 0, o.info_level);
    if (r != 1) {
        fprintf(stderr, "Invalid input generators, tarvik now terminates.\n");
        return -3;
    }
    // The number of successful application runs wanted: 4 threads give 4, and a thread count below
    // 1 gives 10.
    const int32_t nprimes = o.nr_threads < 1 ? 10 : o.nr_threads;
    if (o.is_gb == 1) take_input_as_basis(bs, bht);
    gsat = initialize_basis(st);
    check_enlarge_basis(gsat, 1, st);
    import_input_data_nf_qq(gsat, bht, st, gens->ngens - 1, gens->ngens, gens->lens, gens->exps, gens->mpz_cfs);
    gsat->ld = gsat->lml = 1;
    gsat->lmps[0] = 0;
    // The table and the trace live through all phases: the two learning passes fill them and the
    // application runs use them. From here on a failure sets code instead of returning, so that
    // the releases at the end are reached.
    ht_t *tht = initialize_secondary_hash_table(bht, st);
    trace_t *trace = initialize_trace();
    int32_t code = 0;

    // Asks for another candidate until one divides no coefficient of the basis or of gsat.
    uint32_t p0 = learning_prime(bs);
    while (!is_lucky_for(bs, gsat, p0)) p0 = learning_prime(bs);
    printf("LEARNING PHASE -- PART 1\n");
    bs_t *b = f4sat_trace_learning_phase_1(trace, tht, bs, gsat, &bht, st, p0);
    // Unlike the later phases, the first pass is not repeated at another prime; a refusal ends the
    // route with 1.
    if (b == NULL) {
        fprintf(stderr, "Bad prime chosen initially\n");
        code = 1;
    }
    // The bases computed while learning are dropped; what later phases need is in the trace and
    // the tables.
    free_basis(&b);
    if (code == 0) {
        after_learning_pass(st, ct0, rt0, o.info_level);
        printf("LEARNING PHASE -- PART 2\n");
        uint32_t p1 = 1073741827;
        int refused = 0;
        while (!is_lucky_for(bs, gsat, p1) || p1 == p0) p1 = (uint32_t)next_prime(p1);
        // Another prime is chosen only after a refusal below the limit: 16 refusals mean 16 passes
        // and 15 changes of prime, and b is then still NULL. Each candidate must be lucky and
        // differ from p0, so the two passes never share a prime.
        while ((b = f4sat_trace_learning_phase_2(trace, tht, bs, gsat, &bht, st, p1)) == NULL &&
               ++refused < MAX_REFUSED_PRIMES)
            do p1 = (uint32_t)next_prime(p1); while (!is_lucky_for(bs, gsat, p1) || p1 == p0);
        if (b == NULL) {
            fprintf(stderr, "Too many unlucky primes, stopped computation.\n");
            code = 1;
        }
        free_basis(&b);
    }
    if (code == 0) {
        after_learning_pass(st, ct0, rt0, o.info_level);
        uint32_t p = 1073741827;
        int done = 0, refused = 0;
        // Refusals add up over the whole phase, and a success does not reset them. With nprimes =
        // 4 at most 19 runs take place.
        while (done < nprimes && refused < MAX_REFUSED_PRIMES) {
            // The prime is advanced before use. The helper is given bs but not gsat, so gsat gets
            // its own divisibility test.
            do p = next_application_prime(p, p0, bs); while (divides_some_coefficient(gsat, p));
            // The routines depend on the prime, so they are selected again before each run.
            reset_trace_function_pointers(p);
            // Each run works on its own copies of the hash table and the statistics, so that all
            // of them start from the state left by learning.
            ht_t *lbht = copy_hash_table(bht, st);
            stat_t gst = *st;
            const double t = realtime();
            bs_t *a = f4sat_trace_application_phase(trace, tht, bs, gsat, lbht, &gst, p);
            if (a != NULL) {
                printf("F4 trace timing %13.2f\n", realtime() - t);
                done++;
            } else {
                refused++;
            }
            // The result is used only to count the run as done, then released.
            free_basis(&a);
            free_hash_table(&lbht);
        }
        if (done < nprimes) {
            fprintf(stderr, "Too many unlucky primes, stopped computation.\n");
            code = 1;
        }
    }
    free_trace(&trace);
    free_hash_table(&tht);
    free_basis(&gsat);
    free_basis(&bs);
    // Called once, through bht, although several tables were created; the others were released by
    // free_hash_table alone. It must precede the release of bht itself, which it reads.
    free_shared_hash_data(bht);
    free_hash_table(&bht);
    free(st);
    return code;
}
