// The saturation tracer. Phase 1 runs the saturation with probabilistic linear algebra and
// notes after which round each productive step ran; phase 2 runs it again with tracing linear
// algebra and records the rounds and the steps' reducer rows; the application replays both
// without pairs and without symbolic preprocessing.
#include "kelvo/sat_trace.h"

#include "kelvo/basis.h"
#include "kelvo/convert.h"
#include "kelvo/engine_ops.h"
#include "kelvo/f4.h"
#include "kelvo/hash.h"
#include "kelvo/la.h"
#include "kelvo/la_special.h"
#include "kelvo/memory.h"
#include "kelvo/order.h"
#include "kelvo/saturation.h"
#include "kelvo/symbol.h"
#include "kelvo/trace.h"
#include "kelvo/update.h"

#include <cstring>

static const char *DASH_LINE =
    "-----------------------------------------------------------------------------------------\n";
static const char *HEAD = "\ndeg     sel   pairs        mat          density           new data             time(rd)\n";

namespace {

const sat_lines_t REPLAY_LINES = {"%5u kernel", "%47u new kernel elements", "                                        "};

// The records of one prime's run; the basis is the caller's once returned.
struct prime_sat_t {
    sat_run_t run;
    double ct, rt;
};

// The basis and φ modulo fc, monic basis, tables beside bht; 0 (nothing left allocated) when
// fc divides a leading coefficient of either.
int start_prime(prime_sat_t *ps, const bs_t *ggb, const bs_t *gsat, ht_t *bht, ht_t *tht, stat_t *gst,
                const uint32_t fc)
{
    ps->ct = cputime();
    ps->rt = realtime();
    stat_t *st = copy_statistics(gst, fc);
    require_special_width(st, "The saturation tracer", 1);
    bs_t *bs = copy_basis_mod_p(ggb, st);
    bs_t *sat = copy_basis_mod_p(gsat, st);
    const bool unlucky = basis_has_zero_leading_coefficient(bs, 32) || sat->ld == 0 || sat->hm[0][ROW_LENGTH] == 0 ||
                         sat->cf_32[sat->hm[0][ROW_COEFFS]][0] == 0;
    if (unlucky) {
        fprintf(stderr, "Prime %u divides a leading coefficient of the input or of the saturating polynomial.", fc);
        copy_back_application_counters(gst, st);
        free_basis(&bs);
        free_basis(&sat);
        free(st);
        return 0;
    }
    release_saturation_rows(sat, 1);
    normalize_initial_basis(bs, fc);
    start_saturation_run(&ps->run, bs, sat, bht, st);
    ps->run.tht = tht;
    return 1;
}

void finish_statistics(prime_sat_t *ps)
{
    stat_t *st = ps->run.st;
    bs_t *bs = ps->run.bs;
    st->size_basis = (int32_t)bs->lml;
    st->nterms_basis += listed_terms(bs);
    st->overall_ctime = cputime() - ps->ct;
    st->overall_rtime = realtime() - ps->rt;
    if (st->info_level > 0) {
        fflush(stdout);
        print_final_statistics(stderr, st);
        fflush(stderr);
    }
}

void set_trace_counters(stat_t *gst, const stat_t *st)
{
    gst->trace_nr_mult = st->trace_nr_mult + st->application_nr_mult;
    gst->trace_nr_add = st->trace_nr_add + st->application_nr_add;
    gst->trace_nr_red = st->trace_nr_red + st->application_nr_red;
}

template <class T> T *copy_of(const T *src, const len_t n)
{
    T *dst = (T *)checked_malloc((n ? n : 1) * sizeof(T));
    if (n) memcpy(dst, src, n * sizeof(T));
    return dst;
}

// The basis's lead list replaced by the trace's; 0 when it names a missing element.
int take_trace_lead_list(bs_t *bs, const trace_t *trace)
{
    if (trace->lml > bs->sz || (trace->lml > 0 && (trace->lmps == NULL || trace->lm == NULL))) return 0;
    for (bl_t i = 0; i < trace->lml; ++i)
        if (trace->lmps[i] >= bs->ld || bs->hm[trace->lmps[i]] == NULL) return 0;
    bs->lml = trace->lml;
    memcpy(bs->lmps, trace->lmps, trace->lml * sizeof(bl_t));
    memcpy(bs->lm, trace->lm, trace->lml * sizeof(sdm_t));
    return 1;
}

bool leads_reached(const trace_t *trace, const bs_t *bs)
{
    if (trace->lml != bs->lml || trace->lmh == NULL) return false;
    for (bl_t i = 0; i < bs->lml; ++i)
        if (trace->lmh[i] != bs->hm[bs->lmps[i]][ROW_HEADER_WORDS]) return false;
    return true;
}

void append_mark(trace_t *trace, const len_t mark)
{
    if (trace->rld == trace->rsz) {
        trace->rsz = trace->rsz ? 2 * trace->rsz : 8;
        trace->rd = (len_t *)checked_realloc(trace->rd, trace->rsz * sizeof(len_t));
    }
    trace->rd[trace->rld++] = mark;
}

// Phase 2's step of record ts: the reducer rows and the kernel size go into the record.
void traced_step(sat_run_t *r, ts_t *ts)
{
    const double rt = realtime();
    stat_t *st = r->st;
    update_multipliers(&r->qb, &r->qdim, &r->bht, &r->sht, r->sat, st, r->bs, ts->deg);
    select_saturation(r->sat, r->mat, st, r->sht, r->bht);
    symbolic_preprocessing(r->mat, r->bs, st, r->sht, r->tht, r->bht);
    ts->rld = 0;
    ts->nlm = 0;
    if (r->mat->nru > 0) {
        const sat_kernel_opts opts = {(unsigned)ts->deg, probabilistic_sparse_linear_algebra_ff_32, 1, &SAT_STEP_LINES,
                                      ts, -1};
        saturation_kernel(r, opts);
    }
    finish_saturation_step(r);
    if (st->info_level > 1) printf("%10.2f sec\n", realtime() - rt);
}

// The reducer rows of a recorded step; 0 when the record names an element or a multiplier
// that does not exist, or two reducers of one monomial.
int reducers_from_record(sat_run_t *r, const ts_t *ts)
{
    const double ct = cputime();
    const double rt = realtime();
    mat_t *mat = r->mat;
    const bs_t *bs = r->bs;
    const ht_t *tht = r->tht;
    const len_t nru = ts->rld / 2;
    mat->rr = (hm_t **)checked_realloc(mat->rr, (nru ? nru : 1) * sizeof(hm_t *));
    mat->nru = 0;
    for (len_t k = 0; k < nru; ++k) {
        const len_t b = ts->rri[2 * k], m = ts->rri[2 * k + 1];
        if (b >= bs->ld || bs->hm[b] == NULL || m == 0 || m >= tht->eld) return 0;
        hm_t *row = multiplied_row(bs->hm[b], tht->ev[m], tht->hd[m].val, r->bht, r->sht);
        mat->rr[mat->nru++] = row;
        if (r->sht->hd[row[ROW_HEADER_WORDS]].idx == COLUMN_PIVOT) return 0;
        r->sht->hd[row[ROW_HEADER_WORDS]].idx = COLUMN_PIVOT;
    }
    mat->nr = mat->sz = mat->nru;
    mat->nrl = 0;
    mat->nc = (len_t)(r->sht->eld - 1);
    if (r->sht->esz > r->st->max_sht_size) r->st->max_sht_size = r->sht->esz;
    r->st->symbol_ctime += cputime() - ct;
    r->st->symbol_rtime += realtime() - rt;
    return 1;
}

void release_reducers(mat_t *mat)
{
    for (len_t k = 0; k < mat->nru; ++k) {
        free(mat->rr[k]);
        mat->rr[k] = NULL;
    }
    mat->nru = 0;
}

// Replays step ts; 0 rejects the prime.
int replay_step(sat_run_t *r, const ts_t *ts, const len_t counter)
{
    const double rt = realtime();
    stat_t *st = r->st;
    update_multipliers(&r->qb, &r->qdim, &r->bht, &r->sht, r->sat, st, r->bs, ts->deg);
    select_saturation(r->sat, r->mat, st, r->sht, r->bht);
    int good = reducers_from_record(r, ts);
    if (!good) {
        fprintf(stderr, "Trace names an element or a multiplier that does not exist.");
        release_reducers(r->mat);
    } else if (r->mat->nru > 0) {
        const sat_kernel_opts opts = {(unsigned)counter, exact_sparse_linear_algebra_ff_32, 0, &REPLAY_LINES, NULL,
                                      (int64_t)ts->nlm};
        good = saturation_kernel(r, opts) >= 0;
    } else if (ts->nlm != 0) {
        fprintf(stderr, "Trivial kernel when applying tracer.");
        good = 0;
    }
    finish_saturation_step(r);
    if (good && st->info_level > 1) printf("%13.2f sec\n", realtime() - rt);
    return good;
}

// New rows of a rejected round: rows and coefficient arrays.
void release_new_rows(mat_t *mat)
{
    for (len_t i = 0; i < mat->np; ++i) {
        hm_t *row = mat->tr[i];
        if (row == NULL) continue;
        free(mat->cf_32[row[ROW_COEFFS]]);
        mat->cf_32[row[ROW_COEFFS]] = NULL;
        free(row);
        mat->tr[i] = NULL;
    }
}

// Replays F4 round i; 0 rejects the prime.
int replay_round(sat_run_t *r, const trace_t *trace, const len_t i)
{
    const double rt = realtime();
    stat_t *st = r->st;
    mat_t *mat = r->mat;
    bs_t *bs = r->bs;
    const td_t *td = trace->td + i;
    if (r->bht->esz > st->max_bht_size) st->max_bht_size = r->bht->esz;
    st->current_rd = (int32_t)i;
    int good = generate_matrix_from_trace(mat, trace, i, bs, st, r->sht, r->bht, r->tht);
    if (!good) fprintf(stderr, "Trace names an element or a multiplier that does not exist.");
    if (good) {
        if (st->info_level > 1) {
            printf("%5u", i + 1);
            printf("%6u ", mat->nrl ? (unsigned)r->sht->ev[mat->tr[0][ROW_HEADER_WORDS]][0] : 0u);
            fflush(stdout);
        }
        convert_hashes_to_columns(&r->hcm, mat, st, r->sht);
        good = application_linear_algebra(mat, bs, st) == 0;
    }
    const len_t np = good ? mat->np : 0;
    if (good && np > 0 && np != td->nlm) {
        fprintf(stderr, "Wrong number of new elements when applying tracer.");
        release_new_rows(mat);
        good = 0;
    }
    if (good && np > 0) {
        convert_sparse_matrix_rows_to_basis_elements(-1, mat, bs, r->bht, r->sht, r->hcm, st);
        // The rows are elements now: counted, so that the basis releases them either way.
        bs->ld += np;
        for (len_t k = 0; good && k < np; ++k) {
            if (bs->hm[bs->ld - np + k][ROW_HEADER_WORDS] != td->nlms[k]) {
                fprintf(stderr, "Wrong leading term for new element %u/%u.", k, np);
                good = 0;
            }
        }
        if (good) update_lm(bs, r->bht, st);
    }
    clear_hash_table(r->sht);
    clear_matrix(mat);
    if (good && st->info_level > 1) printf("%13.2f sec\n", realtime() - rt);
    return good;
}

// The start of both learning passes: the prime's run, its first pairs and the head lines.
sat_run_t *begin_learning(prime_sat_t *ps, const bs_t *ggb, const bs_t *gsat, ht_t **gbhtp, ht_t *tht,
                          stat_t *gst, const uint32_t fc)
{
    reset_trace_function_pointers(fc);
    if (!start_prime(ps, ggb, gsat, *gbhtp, tht, gst, fc)) return NULL;
    sat_run_t *r = &ps->run;
    r->bs->ld = 0;
    update_basis_f4(r->ps, r->bs, r->bht, r->st, (len_t)r->st->ngens);
    if (r->st->info_level > 1) {
        printf("Learning phase with prime p = %d\n", (int)fc);
        printf("%s%s", HEAD, DASH_LINE);
    }
    return r;
}

// The end of both learning passes: statistics, table back to the caller, trace counters.
void end_learning(prime_sat_t *ps, ht_t **gbhtp, stat_t *gst)
{
    sat_run_t *r = &ps->run;
    stat_t *st = r->st;
    finish_statistics(ps);
    *gbhtp = r->bht;
    end_saturation_run(r);
    set_trace_counters(gst, st);
    free(st);
}

} // namespace

bs_t *f4sat_trace_learning_phase_1(trace_t *trace, ht_t *tht, const bs_t *ggb, const bs_t *gsat, ht_t **gbhtp,
                                   stat_t *gst, const uint32_t fc)
{
    prime_sat_t ps;
    sat_run_t *r = begin_learning(&ps, ggb, gsat, gbhtp, tht, gst, fc);
    if (r == NULL) return NULL;
    stat_t *st = r->st;
    bs_t *bs = r->bs;
    trace->lts = 0;
    // The multipliers start at twice the degree of φ's leading monomial.
    const deg_t start = (deg_t)(2 * r->bht->ev[r->sat->hm[0][ROW_HEADER_WORDS]][0]);
    run_saturation_loop(r, probabilistic_sparse_linear_algebra_ff_32, start, trace);
    if (st->info_level > 1) printf("%s", DASH_LINE);
    final_remove_redundant_elements(bs, r->bht);
    trace->lml = bs->lml;
    free(trace->lmh);
    trace->lmh = (hm_t *)checked_malloc((bs->lml ? bs->lml : 1) * sizeof(hm_t));
    for (bl_t i = 0; i < bs->lml; ++i) trace->lmh[i] = bs->hm[bs->lmps[i]][ROW_HEADER_WORDS];
    reduce_basis_no_hash_table_switching(bs, r->mat, &r->hcm, r->bht, r->sht, st);
    end_learning(&ps, gbhtp, gst);
    // Never shrink to nothing: a zero-size reallocation would free the records.
    const len_t keep = trace->lts ? trace->lts : 1;
    trace->ts = (ts_t *)checked_realloc(trace->ts, keep * sizeof(ts_t));
    trace->sts = keep;
    if (trace->lts == 0) memset(trace->ts, 0, sizeof(ts_t));
    return bs;
}

bs_t *f4sat_trace_learning_phase_2(trace_t *trace, ht_t *tht, const bs_t *ggb, const bs_t *gsat, ht_t **gbhtp,
                                   stat_t *gst, const uint32_t fc)
{
    prime_sat_t ps;
    sat_run_t *r = begin_learning(&ps, ggb, gsat, gbhtp, tht, gst, fc);
    if (r == NULL) return NULL;
    stat_t *st = r->st;
    bs_t *bs = r->bs;
    trace->rld = 0;
    len_t ts_ctr = 0;
    // Rounds are counted as in phase 1: one per iteration, with or without pairs, so that the
    // recorded steps come back after the same rounds.
    for (int32_t round = 1;; ++round) {
        const bool step_due = ts_ctr < trace->lts && trace->ts[ts_ctr].f4rd >= (len_t)round;
        if (r->ps->ld == 0 && !step_due) break;
        if (leads_reached(trace, bs)) break;
        if (r->ps->ld > 0) {
            const double rrt = realtime();
            st->current_rd = round;
            saturation_f4_round(r, NULL, 0, trace);
            if (bs->constant == 1) r->ps->ld = 0;
            if (st->info_level > 1) printf("%13.2f sec\n", realtime() - rrt);
        }
        if (bs->constant == 1) {
            printf("basis is constant\n");
            break;
        }
        if (ts_ctr < trace->lts && trace->ts[ts_ctr].f4rd == (len_t)round) {
            traced_step(r, trace->ts + ts_ctr);
            // One mark per step run: the recorded rounds before it, so that a step before
            // every recorded round is replayed first.
            append_mark(trace, trace->ltd);
            ts_ctr++;
            if (bs->constant == 1) r->ps->ld = 0;
        }
    }
    // Records of steps that did not run (a different prime) replay nothing.
    for (len_t k = ts_ctr; k < trace->lts; ++k) {
        free(trace->ts[k].rri);
        trace->ts[k].rri = NULL;
    }
    trace->lts = ts_ctr;
    if (st->info_level > 1) printf("%s", DASH_LINE);
    final_remove_redundant_elements(bs, r->bht);
    trace->lml = bs->lml;
    free(trace->lmps);
    free(trace->lm);
    trace->lmps = copy_of(bs->lmps, bs->lml);
    trace->lm = copy_of(bs->lm, bs->lml);
    reduce_basis_no_hash_table_switching(bs, r->mat, &r->hcm, r->bht, r->sht, st);
    end_learning(&ps, gbhtp, gst);
    if (trace->ltd > 0) {
        trace->td = (td_t *)checked_realloc(trace->td, trace->ltd * sizeof(td_t));
        trace->std = trace->ltd;
    }
    return bs;
}

bs_t *f4sat_trace_application_phase(const trace_t *trace, const ht_t *tht, const bs_t *ggb, const bs_t *gsat,
                                    ht_t *lbht, stat_t *gst, const uint32_t fc)
{
    prime_sat_t ps;
    if (!start_prime(&ps, ggb, gsat, lbht, const_cast<ht_t *>(tht), gst, fc)) return NULL;
    sat_run_t *r = &ps.run;
    stat_t *st = r->st;
    bs_t *bs = r->bs;
    bs->ld = (bl_t)st->ngens;
    bs->lo = 0;
    bs->lml = 0;
    update_lm(bs, r->bht, st);
    if (st->info_level > 1) {
        printf("Application phase with prime p = %d\n%u f4 rounds and %u saturation rounds\n", (int)fc, trace->ltd,
               trace->rld);
        printf("\nround   deg          mat          density           new data             time(rd)\n");
        printf("%s", DASH_LINE);
    }
    int good = trace->rld <= trace->lts;
    if (!good) fprintf(stderr, "Trace marks more saturation steps than it records.");
    len_t mark = 0;
    // Invariant: before round i the steps marked with i (i recorded rounds before them) run.
    for (len_t i = 0; good && i <= trace->ltd; ++i) {
        while (good && mark < trace->rld && trace->rd[mark] == i) {
            good = replay_step(r, trace->ts + mark, mark);
            mark++;
        }
        if (good && i < trace->ltd) good = replay_round(r, trace, i);
    }
    if (good && mark < trace->rld) {
        fprintf(stderr, "Trace marks a saturation step out of order.");
        good = 0;
    }
    if (good && !take_trace_lead_list(bs, trace)) {
        fprintf(stderr, "Trace names an element that does not exist.");
        good = 0;
    }
    if (good) {
        if (st->info_level > 1) printf("%s", DASH_LINE);
        reduce_basis_no_hash_table_switching(bs, r->mat, &r->hcm, r->bht, r->sht, st);
        finish_statistics(&ps);
    }
    copy_back_application_counters(gst, st);
    r->bs = NULL;
    end_saturation_run(r);
    free(st);
    if (!good) free_basis(&bs);
    return bs;
}

bs_t *f4sat_trace_application_test_phase(const trace_t *trace, const ht_t *tht, const bs_t *ggb,
                                         const bs_t *gsat, ht_t *lbht, stat_t *gst, const uint32_t fc)
{
    (void)tht;
    prime_sat_t ps;
    if (!start_prime(&ps, ggb, gsat, lbht, NULL, gst, fc)) return NULL;
    sat_run_t *r = &ps.run;
    stat_t *st = r->st;
    bs_t *bs = r->bs;
    bs->ld = 0;
    update_basis_f4(r->ps, bs, r->bht, st, (len_t)st->ngens);
    if (st->info_level > 1) {
        printf("Application phase with prime p = %d, overall there are %u rounds\n", (int)fc, trace->ltd);
        printf("%s%s", HEAD, DASH_LINE);
    }
    // The step of degree 0 runs after the round of the first mark (before every round when
    // the mark is 0); the basis table is not rebuilt, as the saturation rows live in it.
    const bool has_mark = trace->rld > 0;
    const len_t step_after = has_mark ? trace->rd[0] : 0;
    bool stepped = false;
    for (len_t round = 0;; ++round) {
        if (has_mark && !stepped && round == step_after) {
            stepped = true;
            update_multipliers(&r->qb, &r->qdim, &r->bht, &r->sht, r->sat, st, bs, 0);
            select_saturation(r->sat, r->mat, st, r->sht, r->bht);
            symbolic_preprocessing(r->mat, bs, st, r->sht, NULL, r->bht);
            if (r->mat->nru > 0) {
                const sat_kernel_opts opts = {0u, exact_sparse_linear_algebra_ff_32, 1, &SAT_STEP_LINES, NULL, -1};
                saturation_kernel(r, opts);
            }
            finish_saturation_step(r);
        }
        if (bs->constant == 1) {
            printf("basis is constant\n");
            break;
        }
        if (r->ps->ld == 0) break;
        const double rrt = realtime();
        st->current_rd = (int32_t)round + 1;
        saturation_f4_round(r, exact_sparse_linear_algebra_ff_32, 1);
        if (st->info_level > 1) printf("%13.2f sec\n", realtime() - rrt);
    }
    if (st->info_level > 1) printf("-------------------------------------------------                "
                                   "----------------------------------------\n");
    int good = take_trace_lead_list(bs, trace);
    if (!good) fprintf(stderr, "Trace names an element that does not exist.");
    if (good) {
        reduce_basis_no_hash_table_switching(bs, r->mat, &r->hcm, r->bht, r->sht, st);
        finish_statistics(&ps);
    }
    copy_back_application_counters(gst, st);
    r->bs = NULL;
    end_saturation_run(r);
    free(st);
    if (!good) free_basis(&bs);
    return bs;
}
