// Slots of the batches over the rationals: each thread owns every item it writes.
#include "tarvik/per_prime.h"

#include "fglm/libfglm.h"
#include "kelvo/basis.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/invariant.h"
#include "kelvo/memory.h"
#include "kelvo/replay_layout.h"
#include "kelvo/trace.h"
#include "tarvik/quotient_matrix.h"

#include <cstring>

static sp_matfglm_t *matrix_of_shape(const sp_matfglm_t *m)
{
    sp_matfglm_t *c = (sp_matfglm_t *)checked_calloc(1, sizeof(sp_matfglm_t));
    *c = *m;
    const size_t dense = (size_t)m->ncols * m->nrows, triv = m->ncols - m->nrows;
    c->dense_mat = (CF_t *)checked_aligned_alloc(32, (dense ? dense : 1) * sizeof(CF_t));
    c->triv_idx = (szmat_t *)checked_aligned_alloc(32, (triv ? triv : 1) * sizeof(szmat_t));
    c->triv_pos = (szmat_t *)checked_aligned_alloc(32, (triv ? triv : 1) * sizeof(szmat_t));
    c->dense_idx = (szmat_t *)checked_aligned_alloc(32, (m->nrows ? m->nrows : 1) * sizeof(szmat_t));
    c->dst = (szmat_t *)checked_aligned_alloc(32, (m->nrows ? m->nrows : 1) * sizeof(szmat_t));
    memset(c->dense_mat, 0, dense * sizeof(CF_t));
    return c;
}

// Copies of the trace for callers that want one per thread; the replay itself only reads it.
trace_t **duplicate_tracer(const int nthreads, trace_t *trace)
{
    trace_t **copies = (trace_t **)checked_calloc(nthreads > 0 ? nthreads : 1, sizeof(trace_t *));
    copies[0] = trace;
    for (int i = 1; i < nthreads; ++i) copies[i] = copy_trace(trace);
    return copies;
}

void duplicate_data_mthread_trace(std::vector<prime_slot_t> &slots, const learning_data_t *ld, const ht_t *bht,
                                  const stat_t *st)
{
    prime_slot_t &s0 = slots[0];
    const size_t len = (size_t)ld->num_gb * ld->nvars;
    s0.leadmons_current = (int32_t *)checked_calloc(len ? len : 1, sizeof(int32_t));
    s0.nlins = ld->nlins;
    for (size_t i = 1; i < slots.size(); ++i) {
        prime_slot_t &s = slots[i];
        memset(&s, 0, sizeof(s));
        // The replay only reads the trace: one copy serves every thread.
        s.trace = s0.trace;
        s.owns_bht = 1;
        s.st = copy_statistics(st, st->fc);
        s.leadmons_current = (int32_t *)checked_calloc(len ? len : 1, sizeof(int32_t));
        const len_t nrows = s0.matrix->nrows;
        s.div_xn = checked_copy_array(s0.div_xn, nrows);
        s.len_gb_xn = checked_copy_array(s0.len_gb_xn, nrows);
        s.start_cf_gb_xn = checked_copy_array(s0.start_cf_gb_xn, nrows);
        s.matrix = matrix_of_shape(s0.matrix);
        s.fglm = allocate_fglm_data(nrows, ld->dquot, ld->nvars);
        s.bms = allocate_fglm_bms_data(ld->dquot, 65521);
        s.param = allocate_fglm_param(s0.param->charac, ld->nvars);
        s.nlins = ld->nlins;
        s.lineqs = (uint32_t *)checked_calloc((size_t)(ld->nlins ? ld->nlins : 1) * (ld->nvars + 1), sizeof(uint32_t));
        s.linvars = checked_copy_array(ld->linvars, (size_t)ld->nvars);
        s.squvars = checked_copy_array(ld->squvars, (size_t)(ld->nvars > 1 ? ld->nvars - 1 : 0));
    }
    (void)bht;
}

// Exponents of the leading monomials of bs (terms in ht) into out; 1 when they are the
// learning run's.
static int same_leading_monomials(const bs_t *bs, const ht_t *ht, const learning_data_t *ld, int32_t *out)
{
    if ((int32_t)bs->lml != ld->num_gb) return 0;
    const len_t nv = ht->nv;
    for (bl_t i = 0; i < bs->lml; ++i) {
        const exp_t *e = ht->ev[bs->hm[bs->lmps[i]][ROW_HEADER_WORDS]];
        for (len_t j = 0; j < nv; ++j) {
            len_t w = j + 1;
            if (ht->ebl && w >= ht->ebl) ++w;
            out[(size_t)i * nv + j] = e[w];
        }
    }
    return memcmp(out, ld->leadmons, (size_t)ld->num_gb * nv * sizeof(int32_t)) == 0;
}

// Records the layout of the learning slot's trace by one replay at the learning prime, before
// any batch; slot 0's table (the learning table) takes the replay's new monomials and is only
// read from then on, so slot 0 replays through hash tables in a copy of its own like the others.
static prime_layout_t *record_prime_layout(prime_slot_t &s0, const learning_data_t *ld, const bs_t *bs_qq,
                                           const ht_t *tht)
{
    if (s0.trace == NULL || s0.st->laopt > 40 || s0.matrix == NULL) return NULL;
    const uint32_t learn = s0.st->fc;
    stat_t *st = copy_statistics(s0.st, learn);
    st->nthrds = 1;
    st->info_level = 0;
    bs_t *ref = NULL;
    replay_layout_t *replay = record_replay_layout(s0.trace, tht, bs_qq, s0.bht, st, learn, &ref);
    free(st);
    quotient_layout_t *quotient = NULL;
    std::vector<int32_t> lm((size_t)ld->num_gb * ld->nvars + 1);
    if (replay != NULL && same_leading_monomials(ref, s0.bht, ld, lm.data()))
        quotient = build_quotient_layout(s0.matrix, s0.div_xn, ld->lmb, ld->dquot, ref, s0.bht, ld->leadmons,
                                         (int)ld->nvars, learn, ld->nlins, ld->linvars);
    free_basis(&ref);
    if (quotient == NULL) {
        free_replay_layout(&replay);
        return NULL;
    }
    return new prime_layout_t{replay, quotient};
}

// The replay of the slot's prime, through the layout when there is one and the prime's new
// rows keep the recorded terms; *by_layout tells which, and so which table holds the terms.
static bs_t *replay_prime(prime_slot_t &s, const bs_t *bs_qq, const ht_t *tht, int *by_layout)
{
    *by_layout = 0;
    if (s.layout != NULL) {
        int differs = 0;
        bs_t *bs = replay_trace_by_layout(s.layout->replay, s.trace, bs_qq, s.st, s.prime, &differs);
        if (bs != NULL || !differs) {
            *by_layout = bs != NULL;
            return bs;
        }
    }
    // Without a layout every slot got its table before the region.
    TARVIK_ASSERT(s.bht != NULL || s.layout != NULL);
    if (s.bht == NULL) s.bht = copy_hash_table(s.layout->replay->bht, s.st);
    return gba_trace_application_phase(s.trace, tht, bs_qq, s.bht, s.st, s.prime);
}

void apply_prime_in_slot(prime_slot_t &s, const learning_data_t *ld, const bs_t *bs_qq, const ht_t *tht,
                         const int64_t nbsols)
{
    const double t0 = realtime();
    s.st->nthrds = 1;
    s.st->info_level = 0;
    int by_layout = 0;
    if (s.st->laopt <= 40)
        s.bs = replay_prime(s, bs_qq, tht, &by_layout);
    else
        s.bs = modular_f4(bs_qq, s.bht, s.st, s.prime);
    s.elapsed = realtime() - t0;
    const ht_t *ht = by_layout ? s.layout->replay->bht : s.bht;
    s.bad = s.bs == NULL || !same_leading_monomials(s.bs, ht, ld, s.leadmons_current);
    if (!s.bad && by_layout) {
        fill_linear_rows_by_layout(s.lineqs, s.nlins, ld->nvars, &s.layout->quotient->linear, s.bs, s.prime);
        fill_matrix_by_layout(s.matrix, s.layout->quotient, s.bs, s.prime);
    } else if (!s.bad) {
        set_linear_poly(s.nlins, s.lineqs, s.linvars, s.bht, s.leadmons_current, s.bs);
        // The refill never frees the matrix: a mismatch only marks the prime bad.
        s.bad = !build_matrixn_from_bs_trace_application(s.matrix, s.div_xn, s.len_gb_xn, s.start_cf_gb_xn,
                                                          ld->lmb, ld->dquot, s.bs, s.bht, s.leadmons_current,
                                                          (int)ld->nvars, s.prime);
    }
    if (!s.bad)
        s.bad = nmod_fglm_compute_apply_trace_data(s.matrix, s.prime, s.param, ht->nv, ld->bsz, s.nlins,
                                                   s.linvars, s.lineqs, s.squvars, s.fglm, s.bms, nbsols, 0,
                                                   s.st) != 0;
    free_basis(&s.bs);
}

void prepare_prime_slots(std::vector<prime_slot_t> &slots, const learning_data_t *ld, const bs_t *bs_qq,
                         const ht_t *tht, const stat_t *st)
{
    const int n = (int)slots.size();
    prime_slot_t &s0 = slots[0];
    if (s0.layout_tried) return;
    s0.layout_tried = 1;
    s0.layout = record_prime_layout(s0, ld, bs_qq, tht);
    if (s0.layout != NULL && !s0.owns_bht) s0.bht = NULL;
    for (int i = 0; i < n; ++i) {
        slots[i].layout = s0.layout;
        slots[i].owns_bht = 1;
    }
    // Without a layout every slot writes its own table while it handles a prime; slot 0
    // keeps the learning table, which it alone touches then.
    if (s0.layout == NULL) {
        s0.owns_bht = 0;
        for (int i = 1; i < n; ++i)
            if (slots[i].bht == NULL) slots[i].bht = copy_hash_table(s0.bht, st);
    }
}

void modular_trace_application(std::vector<prime_slot_t> &slots, const learning_data_t *ld, const bs_t *bs_qq,
                               const ht_t *tht, const stat_t *st, const int64_t nbsols)
{
    const int n = (int)slots.size();
    prepare_prime_slots(slots, ld, bs_qq, tht, st);
#pragma omp parallel for num_threads(n) schedule(static)
    for (int i = 0; i < n; ++i) apply_prime_in_slot(slots[i], ld, bs_qq, tht, nbsols);
}

void free_prime_slot(prime_slot_t *s, int owns_learning_data)
{
    free_basis(&s->bs);
    if (s->param) free_fglm_param(s->param);
    if (owns_learning_data) {
        free_trace(&s->trace);
        if (s->layout != NULL) {
            free_replay_layout(&s->layout->replay);
            free_quotient_layout(&s->layout->quotient);
            delete s->layout;
        }
    }
    if (s->owns_bht) free_hash_table(&s->bht);
    free(s->st);
    free_sp_matfglm(&s->matrix);
    free(s->div_xn);
    free(s->len_gb_xn);
    free(s->start_cf_gb_xn);
    if (s->fglm) free_fglm_data(s->fglm);
    if (s->bms) free_fglm_bms_data(s->bms);
    free(s->leadmons_current);
    free(s->lineqs);
    if (!owns_learning_data) {
        free(s->linvars);
        free(s->squvars);
    }
    memset(s, 0, sizeof(*s));
}
