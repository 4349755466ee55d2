// Saturation I : φ^∞: F4 rounds interleaved with saturation steps. A step multiplies φ by
// the quotient monomials up to a degree, reduces the products modulo the basis and turns
// every combination Σ c_m·m·φ that vanishes into the new element Σ c_m·m of I : φ.
#include "kelvo/saturation.h"

#include "kelvo/basis.h"
#include "kelvo/convert.h"
#include "kelvo/engine_ops.h"
#include "kelvo/f4.h"
#include "kelvo/hash.h"
#include "kelvo/la.h"
#include "kelvo/la_special.h"
#include "kelvo/memory.h"
#include "kelvo/order.h"
#include "kelvo/symbol.h"
#include "kelvo/trace.h"
#include "kelvo/update.h"

#include <cstring>
#include <vector>

// saturation_kernel passes the first two strings to printf as formats, and each must consume
// exactly one unsigned argument: the shown degree or counter, then the kernel size. The third is
// printed through %s and only pads the line.
const sat_lines_t SAT_STEP_LINES = {"%3u  compute kernel", "%54u new kernel elements",
                                    "                                               "};

static const char *DASH_LINE =
    "-----------------------------------------------------------------------------------------\n";

// Borrows bs, bht and st and takes over sat, which end_saturation_run frees. The run gets its own
// secondary table, matrix, pair set and kernel basis. Slot 0 of sat must already hold φ.
void start_saturation_run(sat_run_t *r, bs_t *bs, bs_t *sat, ht_t *bht, stat_t *st)
{
    // Zeroing leaves qb, qdim and tht empty. A tracing caller sets tht after this call; an
    // untraced run keeps it NULL.
    memset(r, 0, sizeof(*r));
    r->bs = bs;
    r->sat = sat;
    r->bht = bht;
    r->st = st;
    memset(bht->ev[0], 0, bht->evl * sizeof(exp_t));
    ensure_hash_table_room(bht, 1);
    // The all-zero exponent vector is the monomial 1. With it as multiplier, row 0 stands for 1·φ,
    // the product from which the later multiples grow.
    std::vector<exp_t> one(bht->evl, 0);
    sat->hm[0][ROW_MULTIPLIER] = insert_in_hash_table(one.data(), bht);
    sat->ld = 1;
    r->sht = initialize_secondary_hash_table(bht, st);
    r->hcm = (hi_t *)checked_malloc(sizeof(hi_t));
    r->hcmm = (hi_t *)checked_malloc(sizeof(hi_t));
    r->mat = (mat_t *)checked_calloc(1, sizeof(mat_t));
    r->ps = initialize_pairset();
    r->kernel = initialize_basis(st);
}

// Releases what the run made, and sat as well. The basis, the basis table, tht and the statistics
// stay with the caller, who must fetch r->bht first because it may have been replaced during the
// run.
void end_saturation_run(sat_run_t *r)
{
    free(r->hcm);
    free(r->hcmm);
    free(r->qb);
    if (r->sat != NULL) free_basis(&r->sat);
    empty_kernel(r->kernel);
    free_basis(&r->kernel);
    clear_matrix(r->mat);
    free(r->mat);
    if (r->sht != NULL) free_hash_table(&r->sht);
    free_pairset(&r->ps);
}

// Runs one F4 round and returns the number of new elements. With a trace, la is ignored and the
// tracing linear algebra runs; without one, a NULL la selects the globally configured
// linear_algebra.
len_t saturation_f4_round(sat_run_t *r, void (*la)(mat_t *, const bs_t *, stat_t *), const int pictures,
                          trace_t *trace)
{
    mat_t *mat = r->mat;
    stat_t *st = r->st;
    select_spairs_by_minimal_degree(mat, r->bs, r->ps, st, r->sht, r->bht, r->tht);
    symbolic_preprocessing(mat, r->bs, st, r->sht, r->tht, r->bht);
    convert_hashes_to_columns(&r->hcm, mat, st, r->sht);
    qsort(mat->rr, mat->nru, sizeof(hm_t *), matrix_row_cmp_decreasing);
    qsort(mat->tr, mat->nrl, sizeof(hm_t *), matrix_row_cmp_increasing);
    if (pictures && st->gen_pbm_file) write_pbm_file(mat, st);
    if (trace != NULL)
        trace_linear_algebra(trace, mat, r->bs, st);
    else
        (la != NULL ? la : linear_algebra)(mat, r->bs, st);
    // Must be read before clear_matrix. The conversion writes the new rows behind bs->ld without
    // advancing it; update_basis_f4 does that below, so np has to reach it unchanged.
    const len_t np = mat->np;
    if (np > 0) convert_sparse_matrix_rows_to_basis_elements(-1, mat, r->bs, r->bht, r->sht, r->hcm, st);
    // Only rounds that yield elements are recorded, so ltd counts productive rounds. Phase 2 uses
    // that count as the mark of each saturation step.
    if (np > 0 && trace != NULL) {
        add_lms_to_trace(trace, r->bs, np);
        trace->ltd++;
    }
    clear_hash_table(r->sht);
    clear_matrix(mat);
    update_basis_f4(r->ps, r->bs, r->bht, st, np);
    return np;
}

// For a kernel that is rejected before copy_kernel_to_matrix has taken its rows, so the rows must
// be freed here. The accepted path calls empty_kernel alone.
static void release_kernel_rows(bs_t *kernel)
{
    for (bl_t i = 0; i < kernel->ld; ++i) {
        free(kernel->hm[i]);
        kernel->hm[i] = NULL;
    }
    empty_kernel(kernel);
}

// Returns the kernel size, or -1 when opts.expect is not negative and differs from it: with 3
// expected and 2 found, nothing enters the basis. The reducers must be in mat and the products in
// sat; on both exits the rows of sat are converted back from columns.
int64_t saturation_kernel(sat_run_t *r, const sat_kernel_opts &opts)
{
    mat_t *mat = r->mat;
    stat_t *st = r->st;
    bs_t *sat = r->sat;
    if (st->info_level > 1) printf(opts.lines->kernel, opts.shown);
    convert_hashes_to_columns_sat(&r->hcm, mat, sat, st, r->sht);
    convert_multipliers_to_columns(&r->hcmm, sat, st, r->bht);
    // The number of products before the elimination. The kernel rows and the conversion back both
    // refer to this count, so it is taken before compute_kernel_sat_ff_32 works on sat.
    const len_t nm = sat->ld;
    qsort(mat->rr, mat->nru, sizeof(hm_t *), matrix_row_cmp_decreasing);
    if (opts.record != NULL) {
        ts_t *ts = opts.record;
        // The extra entry keeps the size above zero when there are no reducers.
        ts->rri = (len_t *)checked_realloc(ts->rri, (2 * (size_t)mat->nru + 1) * sizeof(len_t));
        for (len_t k = 0; k < mat->nru; ++k) {
            ts->rri[2 * k] = mat->rr[k][ROW_BASIS_INDEX];
            ts->rri[2 * k + 1] = mat->rr[k][ROW_MULTIPLIER];
        }
        // Counts entries, not rows: 3 reducers store 6 numbers, a basis index and a multiplier
        // each, and the replay halves rld to get the rows back.
        ts->rld = 2 * mat->nru;
    }
    compute_kernel_sat_ff_32(sat, mat, r->kernel, r->bs, st);
    const len_t nk = r->kernel->ld;
    if (opts.record != NULL) opts.record->nlm = nk;
    if (st->info_level > 1) {
        printf(opts.lines->count, nk);
        fflush(stdout);
    }
    if (opts.expect >= 0 && (int64_t)nk != opts.expect) {
        fprintf(stderr, nk == 0 ? "Trivial kernel when applying tracer." : "Wrong kernel size when applying tracer.");
        release_kernel_rows(r->kernel);
        saturation_rows_from_columns(sat, r->hcm, r->hcmm, nm, r->bht);
        return -1;
    }
    if (nk > 0) {
        if (st->info_level > 1) printf("\n%s", opts.lines->pad);
        // The reducers are no longer needed once the kernel is known, and the same matrix now
        // takes the kernel rows so that they can be reduced against each other.
        clear_matrix(mat);
        copy_kernel_to_matrix(mat, r->kernel, nm);
        opts.la(mat, r->kernel, st);
        const len_t np = mat->np;
        // Columns of this matrix stand for multipliers m, not for monomials of the products m·φ,
        // hence hcmm instead of hcm. Each row thus becomes the element Σ c_m·m.
        if (np > 0) convert_sparse_matrix_rows_to_basis_elements_use_sht(-1, mat, r->bs, r->bht, r->hcmm, st);
        st->nr_kernel_elts += nk;
        empty_kernel(r->kernel);
        // Learning and plain runs need the pairs of the new elements. A replay has no pairs, so it
        // only advances ld and then refreshes the lead list, in that order.
        if (opts.update_pairs) {
            update_basis_f4(r->ps, r->bs, r->bht, st, np);
        } else {
            r->bs->ld += np;
            update_lm(r->bs, r->bht, st);
        }
        if (st->info_level > 1) printf("   ");
    }
    saturation_rows_from_columns(sat, r->hcm, r->hcmm, nm, r->bht);
    return nk;
}

// Ends a step even if its kernel was skipped. The rows of sat go back to the basis table with the
// help of sht, so sht may be cleared only afterwards.
void finish_saturation_step(sat_run_t *r)
{
    clear_matrix(r->mat);
    return_saturation_rows(r->sat, r->bht, r->sht, r->st);
    clear_hash_table(r->sht);
}

// One step of multiplier degree deg; returns the number of new basis elements.
static len_t plain_step(sat_run_t *r, const deg_t deg, const deg_t next_deg, const int phi_is_zero)
{
    const double rt = realtime();
    stat_t *st = r->st;
    const bl_t before = r->bs->ld;
    update_multipliers(&r->qb, &r->qdim, &r->bht, &r->sht, r->sat, st, r->bs, deg);
    select_saturation(r->sat, r->mat, st, r->sht, r->bht);
    symbolic_preprocessing(r->mat, r->bs, st, r->sht, NULL, r->bht);
    // Rows without a reducer are reduced already; only φ = 0 makes them vanish.
    if (r->mat->nru > 0 || phi_is_zero) {
        const sat_kernel_opts opts = {(unsigned)next_deg, probabilistic_sparse_linear_algebra_ff_32, 1, &SAT_STEP_LINES,
                                      NULL, -1};
        saturation_kernel(r, opts);
    }
    finish_saturation_step(r);
    if (st->info_level > 1) printf("%10.2f sec\n", realtime() - rt);
    return r->bs->ld - before;
}

// Leading monomials that are pure powers of one variable.
static len_t pure_powers(const bs_t *bs, const ht_t *ht)
{
    len_t n = 0;
    for (bl_t i = 0; i < bs->lml; ++i) {
        const exp_t *e = ht->ev[bs->hm[bs->lmps[i]][ROW_HEADER_WORDS]];
        len_t nz = 0;
        // Slot 0 holds the degree and slot ebl is skipped too, so neither counts as a variable.
        // x^3 gives nz = 1 and is counted; x·y gives 2 and the constant 1 gives 0, and neither is.
        for (len_t j = 1; j < ht->evl; ++j)
            if (j != ht->ebl && e[j] != 0) nz++;
        n += nz == 1;
    }
    return n;
}

int is_already_saturated(bs_t *bs, const bs_t *sat, mat_t *mat, hi_t **hcmp, ht_t **bhtp, ht_t **shtp, stat_t *st)
{
    printf("testing if system is already saturated: ");
    fflush(stdout);
    const double rt = realtime();
    ht_t *bht = *bhtp;
    ht_t *sht = *shtp;
    const bl_t ld = bs->ld, lo = bs->lo, constant = bs->constant, lml = bs->lml;
    const std::vector<sdm_t> lm(bs->lm, bs->lm + lml);
    const std::vector<bl_t> lmps(bs->lmps, bs->lmps + lml);
    const std::vector<int8_t> red(bs->red, bs->red + ld);
    check_enlarge_basis(bs, 1, st);
    const hm_t *phi = sat->hm[0];
    if (phi == NULL) return 0;
    const size_t words = ROW_HEADER_WORDS + (size_t)phi[ROW_LENGTH];
    // Row and coefficients are deep copies, because the cleanup frees every slot from ld on while
    // φ in sat must survive.
    hm_t *row = (hm_t *)checked_malloc(words * sizeof(hm_t));
    memcpy(row, phi, words * sizeof(hm_t));
    // The copied index refers to sat's coefficient arrays; here it has to name the slot in bs.
    row[ROW_COEFFS] = ld;
    cf32_t *cf = (cf32_t *)checked_malloc((phi[ROW_LENGTH] ? phi[ROW_LENGTH] : 1) * sizeof(cf32_t));
    memcpy(cf, sat->cf_32[phi[ROW_COEFFS]], phi[ROW_LENGTH] * sizeof(cf32_t));
    bs->hm[ld] = row;
    bs->cf_32[ld] = cf;
    bs->red[ld] = 0;
    sat_run_t trial;
    memset(&trial, 0, sizeof(trial));
    trial.bs = bs;
    trial.bht = bht;
    trial.sht = sht;
    trial.mat = mat;
    trial.hcm = *hcmp;
    trial.st = st;
    trial.ps = initialize_pairset();
    update_basis_f4(trial.ps, bs, bht, st, 1);
    const int32_t il = st->info_level;
    st->info_level = 0;
    while (trial.ps->ld > 0 && bs->constant != 1) saturation_f4_round(&trial, probabilistic_sparse_linear_algebra_ff_32);
    const int result = bs->constant == 1;
    st->info_level = il;
    for (bl_t i = ld; i < bs->ld; ++i) {
        free(bs->hm[i]);
        bs->hm[i] = NULL;
        free(bs->cf_32[i]);
        bs->cf_32[i] = NULL;
    }
    bs->ld = ld;
    bs->lo = lo;
    bs->constant = constant;
    bs->lml = lml;
    memcpy(bs->lm, lm.data(), lml * sizeof(sdm_t));
    memcpy(bs->lmps, lmps.data(), lml * sizeof(bl_t));
    memcpy(bs->red, red.data(), ld * sizeof(int8_t));
    free_pairset(&trial.ps);
    printf(result ? "yes." : "no.");
    if (st->info_level > 1) printf("%40.2f sec\n", realtime() - rt);
    fflush(stdout);
    *hcmp = trial.hcm;
    *bhtp = bht;
    *shtp = sht;
    return result;
}

// A step whose kernel added elements: its degree and the round after which it ran.
static void record_step(trace_t *trace, const deg_t deg, const int32_t round)
{
    // Doubling needs sts to be at least 1. From 4 slots it grows to 8 and zeroes slots 4 to 7, so
    // that an unused record has a NULL rri that phase 2 can reallocate.
    if (trace->lts == trace->sts) {
        trace->ts = (ts_t *)checked_realloc(trace->ts, 2 * (size_t)trace->sts * sizeof(ts_t));
        memset(trace->ts + trace->sts, 0, trace->sts * sizeof(ts_t));
        trace->sts *= 2;
    }
    ts_t *ts = trace->ts + trace->lts++;
    ts->deg = deg;
    ts->f4rd = (len_t)round;
}

// Alternates F4 rounds with steps of rising multiplier degree. sat_deg survives from one iteration
// to the next, and steps run for degrees below next_deg only.
void run_saturation_loop(sat_run_t *r, void (*f4_la)(mat_t *, const bs_t *, stat_t *), deg_t sat_deg,
                         trace_t *trace)
{
    bs_t *bs = r->bs;
    stat_t *st = r->st;
    const int phi_is_zero = r->sat->hm[0][ROW_LENGTH] == 0;
    int32_t round = 1;
    // Productive F4 rounds since the last step that added elements. While it is 0 and pairs
    // remain, no steps run, as the basis has not changed enough to retry.
    len_t sat_test = 0;
    // Invariant: the loop runs while pairs remain or the last step added elements; generators
    // without any pair still get their steps (the "no pair" branch).
    for (;;) {
        const double rrt = realtime();
        if (r->ps->ld > 0) {
            if (r->bht->esz > st->max_bht_size) st->max_bht_size = r->bht->esz;
            st->current_rd = round;
            if (saturation_f4_round(r, f4_la) > 0) sat_test++;
            if (st->info_level > 1) printf("%13.2f sec\n", realtime() - rrt);
        }
        if (bs->constant == 1) {
            printf("basis is constant\n");
            break;
        }
        deg_t next_deg = bs->mltdeg;
        const uint32_t phi_deg = r->sat->hm[0] != NULL ? r->sat->hm[0][ROW_DEGREE] : 0;
        bool run_steps = true;
        bool test = false;
        if ((uint32_t)next_deg >= phi_deg && sat_test > 0) {
            // With pairs left, only two thirds of the basis degree is tried, in integer
            // arithmetic: 10 gives 6, so multipliers up to degree 5.
            if (r->ps->ld > 0)
                next_deg = 2 * next_deg / 3;
            else
                test = st->nr_kernel_elts > 0;
        } else if (r->ps->ld > 0) {
            run_steps = false;
        } else {
            test = st->nr_kernel_elts > 0;
        }
        // If the lead list has no redundant entries, it holds at most one pure power per variable.
        // Reaching nvars then means that the quotient is finite-dimensional.
        if (test && pure_powers(bs, r->bht) == (len_t)st->nvars) {
            if (is_already_saturated(bs, r->sat, r->mat, &r->hcm, &r->bht, &r->sht, st)) break;
            next_deg = bs->mltdeg;
        }
        // With no pair left the steps are the last chance: at least one runs, also when the
        // multiplier degree starts above the basis's degree (as in the tracer's first pass).
        if (run_steps && r->ps->ld == 0 && next_deg <= sat_deg) next_deg = sat_deg + 1;
        bool added = false;
        if (run_steps) {
            // Reached only while pairs remain. No step runs now; the degree falls back, say from 6
            // to 4, so that later steps restart lower on the larger basis.
            if (sat_deg >= next_deg) {
                sat_deg = next_deg;
            } else {
                for (; sat_deg < next_deg; ++sat_deg) {
                    if (plain_step(r, sat_deg, next_deg, phi_is_zero) > 0) {
                        added = true;
                        if (trace != NULL) record_step(trace, sat_deg, round);
                        sat_test = 0;
                        // Leaves sat_deg as it is, so the same degree is tried again once the new
                        // elements have been through F4.
                        break;
                    }
                }
            }
        }
        // After a productive step the loop goes round once more, skips F4 for lack of pairs and
        // stops at the constant test above.
        if (bs->constant == 1) r->ps->ld = 0;
        // A traced run counts every iteration, as phase 2 does when it matches f4rd. An untraced
        // run keeps its number after a productive step.
        if (!added || trace != NULL) round++;
        if (r->ps->ld == 0 && !added) break;
    }
}

// Saturates in place: the generators in *bsp are replaced by the basis, *bhtp may change, and
// *satp is consumed and set to NULL.
int core_f4sat(bs_t **bsp, bs_t **satp, ht_t **bhtp, stat_t **stp)
{
    stat_t *st = *stp;
    require_special_width(st, "Saturation", 1);
    sat_run_t run;
    sat_run_t *r = &run;
    start_saturation_run(r, *bsp, *satp, *bhtp, st);
    bs_t *bs = r->bs;
    // The generators already lie in slots 0 to ngens - 1. Starting from length 0 lets
    // update_basis_f4 enter them like new elements and build their pairs.
    bs->ld = 0;
    update_basis_f4(r->ps, bs, r->bht, st, (len_t)st->ngens);
    if (st->info_level > 1) {
        printf("\ndeg     sel   pairs        mat          density           new data             time(rd)\n");
        printf("%s", DASH_LINE);
    }
    run_saturation_loop(r, NULL, 0, NULL);
    if (st->info_level > 1) printf("%s", DASH_LINE);
    final_remove_redundant_elements(bs, r->bht);
    // Takes the tables by address and may replace them, so *bhtp is written back only after it.
    if (st->reduce_gb == 1) reduce_basis(bs, r->mat, &r->hcm, &r->bht, &r->sht, st);
    *bsp = bs;
    *bhtp = r->bht;
    *stp = st;
    end_saturation_run(r);
    *satp = NULL;
    return 1;
}
