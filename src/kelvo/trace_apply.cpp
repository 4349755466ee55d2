// Replaying a trace at further primes, plain modular runs, and lucky primes.
#include "kelvo/trace.h"

#include "kelvo/basis.h"
#include "kelvo/convert.h"
#include "kelvo/engine_input.h"
#include "kelvo/engine_ops.h"
#include "kelvo/f4.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/import.h"
#include "kelvo/memory.h"
#include "kelvo/order.h"
#include "kelvo/params.h"
#include "kelvo/replay_layout.h"
#include "kelvo/symbol.h"
#include "kelvo/update.h"
#include "kelvo/width.h"

#include <cstring>
#include <vector>

// Computes bases modulo single primes, either by replaying a learned trace or by a full run driven
// by critical pairs. A replay copies the input modulo the prime, rebuilds each round's matrix from
// index pairs in the trace, reduces it and checks the new elements against the recorded ones
// before counting them in the basis. It forms no pairs, so it takes the list of leading elements
// from the trace before the final reduction. The driver picks primes that divide no input
// coefficient, learns on the first and replays the others in parallel. Those replays share the
// trace, the multiplier table and the input basis, while each works on its own copy of the basis
// hash table.
static const char *DASH_LINE =
    "-----------------------------------------------------------------------------------------\n";

// Row of element bi times multiplier mi of tht; NULL when the trace names an element or
// a multiplier that does not exist here.
static hm_t *replayed_row(const len_t bi, const len_t mi, const bs_t *bs, const ht_t *bht, const ht_t *tht,
                          ht_t *sht)
{
    // Only elements below bs->ld count, so a round can refer to the generators and to elements of
    // earlier rounds. Valid multipliers are 1 to eld - 1; slot 0 holds no monomial.
    if (bi >= bs->ld || bs->hm[bi] == NULL || mi == 0 || mi >= tht->eld) return NULL;
    return multiplied_row(bs->hm[bi], tht->ev[mi], tht->hd[mi].val, bht, sht);
}

// Frees the first n rows and leaves the pointer array to the matrix, which resizes it on the next
// call.
static void release_rows(hm_t **rows, const len_t n)
{
    for (len_t i = 0; i < n; ++i) free(rows[i]);
}

// Each row is stored in the trace as two numbers, element then multiplier, so rld = 6 describes
// three upper rows. Returns 1 on success. On 0 the rows built so far are freed and the row counts
// of the matrix are not set, so the caller must not use its rows.
int generate_matrix_from_trace(mat_t *mat, const trace_t *trace, const len_t idx, const bs_t *bs, stat_t *st,
                               ht_t *sht, const ht_t *bht, const ht_t *tht)
{
    const double ct = cputime();
    const double rt = realtime();
    TARVIK_ASSERT(idx < trace->ltd);
    const td_t *td = trace->td + idx;
    const len_t nru = td->rld / 2, nrl = td->tld / 2;
    // At least one slot is requested, because realloc with size zero may free the block and return
    // NULL, which could pass for a failed allocation.
    mat->rr = (hm_t **)checked_realloc(mat->rr, (nru ? nru : 1) * sizeof(hm_t *));
    mat->tr = (hm_t **)checked_realloc(mat->tr, (nrl ? nrl : 1) * sizeof(hm_t *));
    mat->rba = (rba_t **)checked_realloc(mat->rba, (nrl ? nrl : 1) * sizeof(rba_t *));
    mat->rbal = 0;
    for (len_t k = 0; k < nru; ++k) {
        hm_t *row = replayed_row(td->rri[2 * k], td->rri[2 * k + 1], bs, bht, tht, sht);
        if (row == NULL) {
            release_rows(mat->rr, k);
            return 0;
        }
        // The first word after the header is the table index of the row's leading monomial.
        // Marking it as a pivot must happen before convert_hashes_to_columns works on the same
        // table.
        sht->hd[row[ROW_HEADER_WORDS]].idx = COLUMN_PIVOT;
        mat->rr[k] = row;
    }
    for (len_t k = 0; k < nrl; ++k) {
        hm_t *row = replayed_row(td->tri[2 * k], td->tri[2 * k + 1], bs, bht, tht, sht);
        if (row == NULL) {
            release_rows(mat->rr, nru);
            release_rows(mat->tr, k);
            return 0;
        }
        mat->tr[k] = row;
        // This copies a pointer, so the array still belongs to the trace, which concurrent replays
        // share. It must not be freed through the matrix.
        mat->rba[k] = td->rba[k];
    }
    mat->nru = nru;
    mat->nrl = nrl;
    mat->nr = mat->sz = nru + nrl;
    // Every monomial met while building the rows becomes a column, and slot 0 is not one: eld =
    // 101 gives 100 columns. This holds only if the secondary table was empty when the round
    // began.
    mat->nc = (len_t)(sht->eld - 1);
    if (sht->esz > st->max_sht_size) st->max_sht_size = sht->esz;
    st->symbol_ctime += cputime() - ct;
    st->symbol_rtime += realtime() - rt;
    return 1;
}

// Frees reduced rows that will not become basis elements, together with their coefficient arrays.
// Each row names its array by the index in its ROW_COEFFS word, so that word has to be read before
// the row is freed.
void release_new_rows(mat_t *mat, const int32_t ff_bits)
{
    dispatch_width(ff_bits, [&](auto tag) {
        using CF = decltype(tag);
        CF **mcf = coefficients<CF>(mat);
        for (len_t i = 0; i < mat->np; ++i) {
            hm_t *row = mat->tr[i];
            if (row == NULL) continue;
            free(mcf[row[ROW_COEFFS]]);
            free(row);
        }
    });
}

// Replays round i; 0 when the prime behaves differently from the learning prime.
static int replay_round(const trace_t *trace, const len_t i, bs_t *bs, ht_t *lbht, ht_t *sht, const ht_t *tht,
                        hi_t **hcmp, mat_t *mat, stat_t *st, layout_step_t *rec)
{
    const td_t *td = trace->td + i;
    if (!generate_matrix_from_trace(mat, trace, i, bs, st, sht, lbht, tht)) {
        fprintf(stderr, "Trace names an element or a multiplier that does not exist.");
        return 0;
    }
    if (st->info_level > 1) {
        printf("%5u", i + 1);
        printf("%6u ", mat->nrl ? (unsigned)sht->ev[mat->tr[0][ROW_HEADER_WORDS]][0] : 0u);
        fflush(stdout);
    }
    // From here on the rows hold column numbers. The map in *hcmp leads back from columns to
    // monomials and is needed again when the new rows become basis elements.
    convert_hashes_to_columns(hcmp, mat, st, sht);
    if (rec != NULL) record_matrix_rows(rec, mat);
    if (application_linear_algebra(mat, bs, st) != 0) return 0;
    const len_t np = mat->np;
    // A nonzero count that differs from the recorded one, say 4 rows against 5, means the prime
    // took another course. The rows are not yet in the basis, so they are released here.
    if (np > 0 && np != td->nlm) {
        fprintf(stderr, "Wrong number of new elements when applying tracer.");
        release_new_rows(mat, st->ff_bits);
        return 0;
    }
    if (np > 0) {
        // The rows are recorded while they still belong to the matrix; the next call turns them
        // into basis elements.
        if (rec != NULL) record_new_rows(rec, mat, -1);
        convert_sparse_matrix_rows_to_basis_elements(-1, mat, bs, lbht, sht, *hcmp, st);
        if (rec != NULL) record_new_elements(rec, bs, bs->ld, np);
        // The new elements already sit at bs->ld and above but are not counted yet. Leading terms
        // are compared as table indices, not as exponents, so lbht must number its monomials as
        // the learning run's table did.
        for (len_t k = 0; k < np; ++k) {
            if (bs->hm[bs->ld + k][ROW_HEADER_WORDS] != td->nlms[k]) {
                fprintf(stderr, "Wrong leading term for new element %u/%u.", k, np);
                // The rows are elements now: count them so that the basis releases them.
                bs->ld += np;
                return 0;
            }
        }
    }
    bs->ld += np;
    return 1;
}

// The values are assigned, not added, so gst ends up with the counters of the last run that
// reported to it. Parallel runs therefore need a separate gst each.
void copy_back_application_counters(stat_t *gst, const stat_t *st)
{
    gst->application_nr_mult = st->application_nr_mult;
    gst->application_nr_add = st->application_nr_add;
    gst->application_nr_red = st->application_nr_red;
}


// Takes over st on failure: when NULL is returned, st is already freed and its counters are copied
// to gst. On success st stays with the caller.
bs_t *start_replay_basis(const bs_t *ggb, stat_t *st, stat_t *gst)
{
    bs_t *bs = copy_basis_mod_p(ggb, st);
    // This test has to come before the normalization, which needs an inverse of each leading
    // coefficient, and zero has none.
    if (basis_has_zero_leading_coefficient(bs, st->ff_bits)) {
        fprintf(stderr, "Prime %u divides a leading coefficient of the input.", st->fc);
        copy_back_application_counters(gst, st);
        free_basis(&bs);
        free(st);
        return NULL;
    }
    normalize_initial_basis(bs, st->fc);
    // Only the generators count at the start, so the first new element of the replay goes to index
    // ngens.
    bs->ld = (bl_t)st->ngens;
    return bs;
}

// The listed positions are valid here because the replay appends its elements in the recorded
// order. The arrays are allocated for bs->sz entries, so the trace's lml must not exceed that
// capacity.
void take_learning_lead_list(bs_t *bs, const trace_t *trace)
{
    bs->lml = trace->lml;
    free(bs->lmps);
    free(bs->lm);
    bs->lmps = (bl_t *)checked_calloc(bs->sz, sizeof(bl_t));
    bs->lm = (sdm_t *)checked_calloc(bs->sz, sizeof(sdm_t));
    memcpy(bs->lmps, trace->lmps, trace->lml * sizeof(bl_t));
    memcpy(bs->lm, trace->lm, trace->lml * sizeof(sdm_t));
}

// The replay through the hash tables; with rec, every matrix and new element is recorded.
static bs_t *replay_through_tables(const trace_t *trace, const ht_t *tht, const bs_t *ggb, ht_t *lbht,
                                   stat_t *gst, const uint32_t fc, replay_layout_t *rec)
{
    const double ct = cputime();
    const double rt = realtime();
    stat_t *st = copy_statistics(gst, fc);
    bs_t *bs = start_replay_basis(ggb, st, gst);
    // st must not be touched on this path, since start_replay_basis has freed it.
    if (bs == NULL) return NULL;
    hi_t *hcm = (hi_t *)checked_malloc(sizeof(hi_t));
    mat_t *mat = (mat_t *)checked_calloc(1, sizeof(mat_t));
    ht_t *sht = initialize_secondary_hash_table(lbht, st);
    if (st->info_level > 1) {
        printf("Application phase with prime p = %u, overall there are %u rounds\n", fc, trace->ltd);
        printf("\nround   deg          mat          density           new data             time(rd)\n");
        printf("%s", DASH_LINE);
    }
    int good = 1;
    for (len_t i = 0; good && i < trace->ltd; ++i) {
        const double rrt = realtime();
        st->current_rd = (int32_t)i;
        if (lbht->esz > st->max_bht_size) st->max_bht_size = lbht->esz;
        good = replay_round(trace, i, bs, lbht, sht, tht, &hcm, mat, st, rec != NULL ? &rec->rounds[i] : NULL);
        // Both are emptied after a failed round too. Monomials left in the table would be counted
        // as columns of the next matrix.
        clear_hash_table(sht);
        clear_matrix(mat);
        if (good && st->info_level > 1) printf("%13.2f sec\n", realtime() - rrt);
    }
    if (good) {
        if (st->info_level > 1) printf("%s", DASH_LINE);
        // The list must be in place first, because the basis size reported below is its length.
        take_learning_lead_list(bs, trace);
        reduce_basis_recorded(bs, mat, &hcm, lbht, sht, st, rec != NULL ? &rec->reduction : NULL);
        st->size_basis = (int32_t)bs->lml;
        st->nterms_basis += listed_terms(bs);
        st->overall_ctime = cputime() - ct;
        st->overall_rtime = realtime() - rt;
        if (st->info_level > 0) print_final_statistics(stderr, st);
    }
    free(hcm);
    free_hash_table(&sht);
    free(mat);
    // The counters have to be saved before st is freed. A failed replay also frees its basis, and
    // callers recognise the failure by a NULL result.
    copy_back_application_counters(gst, st);
    free(st);
    if (!good) free_basis(&bs);
    return bs;
}

bs_t *f4_trace_application_phase(const trace_t *trace, const ht_t *tht, const bs_t *ggb, ht_t *lbht,
                                 stat_t *gst, const uint32_t fc)
{
    return replay_through_tables(trace, tht, ggb, lbht, gst, fc, NULL);
}

// Returns the layout and hands the basis of the recording run out through *basis. If the replay
// fails, the layout is freed as well, so a caller should test the result before using either.
replay_layout_t *record_replay_layout(const trace_t *trace, const ht_t *tht, const bs_t *ggb, ht_t *bht,
                                      stat_t *gst, const uint32_t fc, bs_t **basis)
{
    replay_layout_t *layout = new replay_layout_t;
    // One entry per round is created up front, because the replay writes to rounds[i] through a
    // pointer without growing the vector.
    layout->rounds.resize(trace->ltd);
    // The layout keeps the caller's pointer, not a copy of the table.
    layout->bht = bht;
    *basis = replay_through_tables(trace, tht, ggb, bht, gst, fc, layout);
    if (*basis == NULL) free_replay_layout(&layout);
    return layout;
}

// Runs without a trace: it selects pairs of minimal degree, builds and reduces their matrix, and
// feeds the new elements back as further pairs until none are left. Returns NULL if the run cannot
// start; otherwise the caller owns the basis.
bs_t *modular_f4(const bs_t *ggb, ht_t *gbht, const stat_t *gst, const uint32_t fc)
{
    prime_run_t run;
    if (!start_prime_run(&run, ggb, gbht, gst, fc, NULL)) return NULL;
    stat_t *st = run.st;
    bs_t *bs = run.bs;
    mat_t *mat = run.mat;
    for (int32_t round = 1; run.ps->ld > 0; ++round) {
        const double rrt = realtime();
        if (gbht->esz > st->max_bht_size) st->max_bht_size = gbht->esz;
        st->current_rd = round;
        select_spairs_by_minimal_degree(mat, bs, run.ps, st, run.sht, gbht, NULL);
        symbolic_preprocessing(mat, bs, st, run.sht, NULL, gbht);
        convert_hashes_to_columns(&run.hcm, mat, st, run.sht);
        // The sorting follows the conversion because the comparisons are meant for rows that hold
        // columns. Upper rows are put in decreasing order, lower rows in increasing order.
        qsort(mat->rr, mat->nru, sizeof(hm_t *), matrix_row_cmp_decreasing);
        qsort(mat->tr, mat->nrl, sizeof(hm_t *), matrix_row_cmp_increasing);
        if (st->gen_pbm_file) write_pbm_file(mat, st);
        linear_algebra(mat, bs, st);
        // The conversion needs the secondary table and the column map, so it must come before both
        // are cleared. The new elements lie beyond bs->ld until update_basis_f4 counts them.
        if (mat->np > 0) convert_sparse_matrix_rows_to_basis_elements(-1, mat, bs, gbht, run.sht, run.hcm, st);
        clear_hash_table(run.sht);
        clear_matrix(mat);
        // mat->np is read after clear_matrix, so clearing must leave that field intact.
        update_basis_f4(run.ps, bs, gbht, st, mat->np);
        if (st->info_level > 1) printf("%13.2f sec\n", realtime() - rrt);
    }
    if (st->info_level > 1) printf("%s", DASH_LINE);
    final_remove_redundant_elements(bs, gbht);
    if (st->reduce_gb == 1) reduce_basis_no_hash_table_switching(bs, mat, &run.hcm, gbht, run.sht, st);
    end_prime_run(&run);
    free(st);
    return bs;
}

void free_lucky_primes(primes_t **lpp)
{
    primes_t *lp = *lpp;
    if (lp == NULL) return;
    free(lp->p);
    free(lp);
    *lpp = NULL;
}

// Tests all coefficients, not just the leading ones, so every term of the input survives modulo
// the prime. With coefficients 6 and 35, the prime 5 is refused because it divides 35, while 11 is
// accepted.
int is_lucky_prime(const mpz_t prime, const bs_t *bs)
{
    for (bl_t i = 0; i < bs->ld; ++i) {
        const hm_t *row = bs->hm[i];
        const mpz_t *cf = bs->cf_qq[row[ROW_COEFFS]];
        for (len_t j = 0; j < row[ROW_LENGTH]; ++j)
            if (mpz_divisible_p(cf[j], prime)) return 0;
    }
    return 1;
}

// Appends to the list and notes its former length in lp->old. The search begins strictly above the
// last stored prime, or above start for an empty list: start = 10 and two primes give 11 and 13 if
// both are lucky. Continuing from the last prime rules out duplicates.
void generate_lucky_primes(primes_t *lp, const bs_t *bs, const uint32_t start, const len_t nr_new_primes)
{
    lp->old = lp->ld;
    const len_t want = lp->ld + nr_new_primes;
    lp->p = (uint32_t *)checked_realloc(lp->p, (want ? want : 1) * sizeof(uint32_t));
    mpz_t q;
    mpz_init_set_ui(q, lp->ld > 0 ? lp->p[lp->ld - 1] : start);
    while (lp->ld < want) {
        mpz_nextprime(q, q);
        // The list stores 32-bit values, so a larger prime would be cut off when stored.
        if (mpz_cmp_ui(q, UINT32_MAX) > 0) {
            fprintf(stderr, "No further prime below 2^32.\n");
            exit(1);
        }
        if (is_lucky_prime(q, bs)) lp->p[lp->ld++] = (uint32_t)mpz_get_ui(q);
    }
    mpz_clear(q);
}

// Returns 0 after the runs, 1 for a nonzero characteristic, and otherwise the code of
// set_up_engine_input when that is not 1.
int64_t f4_trace_julia(int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf, const int32_t *lens,
                       const int32_t *exps, const void *cfs, const uint32_t field_char, const int32_t mon_order,
                       const int32_t elim_block_len, const int32_t nr_vars, const int32_t nr_gens,
                       const int32_t ht_size, const int32_t nr_threads, const int32_t max_nr_pairs,
                       const int32_t reset_ht, const int32_t la_option, const int32_t reduce_gb,
                       const uint32_t prime_start, const int32_t nr_primes, const int32_t pbm_file,
                       const int32_t info_level)
{
    (void)bld, (void)blen, (void)bexp, (void)bcf;
    if (field_char != 0) {
        fprintf(stderr, "Tracer only for computations over Q. Call\n");
        fprintf(stderr, "standard F4 Algorithm for computations over\n");
        fprintf(stderr, "finite fields.\n");
        return 1;
    }
    engine_options o = engine_options_of(0, mon_order, elim_block_len, nr_vars, nr_gens, 0, ht_size, nr_threads,
                                         max_nr_pairs, reset_ht, la_option, 0, reduce_gb, pbm_file, info_level);
    o.trace = true;
    o.prime_start = prime_start;
    o.nr_primes = nr_primes;
    engine_input in;
    const int v = set_up_engine_input(in, o, lens, exps, cfs);
    if (v != 1) return v;
    prepare_engine_input(in);
    stat_t *st = in.st;
    bs_t *bs = in.bs;
    ht_t *bht = in.bht;
    ht_t *tht = in.tht;

    primes_t *lp = (primes_t *)checked_calloc(1, sizeof(primes_t));
    // The learning run below reads lp->p[0], so at least one prime has to be requested.
    generate_lucky_primes(lp, bs, st->prime_start, (len_t)st->nprimes);
    trace_t *trace = initialize_trace();
    bs_t *first = f4_trace_learning_phase(trace, tht, bs, bht, st, lp->p[0]);
    // The table now serves the first prime's kernel class; replays keep to primes of that class.
    std::vector<uint32_t> primes;
    // Entry 0 was used for learning. If it lies just below 2^31, primes from 2^31 on belong to the
    // 32-bit class and are left out.
    for (len_t i = 1; i < lp->ld; ++i)
        if (kernel_class(lp->p[i]) == kernel_class(lp->p[0])) primes.push_back(lp->p[i]);
    // Each replay writes its counters into its own copy, so the threads need no lock for them.
    std::vector<stat_t> per_prime(primes.size(), *st);
#pragma omp parallel for num_threads(st->nthrds) schedule(dynamic, 1)
    for (size_t i = 0; i < primes.size(); ++i) {
        // A replay inserts monomials into its table, so each thread needs a private one. Copying
        // also keeps the indices that the recorded leading terms are compared with.
        ht_t *lbht = copy_hash_table(bht, st);
        bs_t *b = f4_trace_application_phase(trace, tht, bs, lbht, &per_prime[i], primes[i]);
        free_basis(&b);
        free_hash_table(&lbht);
    }
    free_basis(&first);
    free_trace(&trace);
    free_lucky_primes(&lp);
    return 0;
}
