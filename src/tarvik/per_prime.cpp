// Slots of the batches over the rationals: each thread owns every item it writes.
#include "tarvik/per_prime.h"

#include "fglm/libfglm.h"
#include "kelvo/basis.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/memory.h"
#include "kelvo/trace.h"
#include "tarvik/quotient_matrix.h"

#include <cstring>

template <class T> static T *copy_array(const T *src, const size_t n)
{
    T *dst = (T *)checked_malloc((n ? n : 1) * sizeof(T));
    if (n) memcpy(dst, src, n * sizeof(T));
    return dst;
}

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
    trace_t **traces = s0.trace != NULL ? duplicate_tracer((int)slots.size(), s0.trace) : NULL;
    for (size_t i = 1; i < slots.size(); ++i) {
        prime_slot_t &s = slots[i];
        memset(&s, 0, sizeof(s));
        s.trace = traces != NULL ? traces[i] : NULL;
        s.bht = copy_hash_table(bht, st);
        s.st = copy_statistics(st, st->fc);
        s.leadmons_current = (int32_t *)checked_calloc(len ? len : 1, sizeof(int32_t));
        const len_t nrows = s0.matrix->nrows;
        s.div_xn = copy_array(s0.div_xn, nrows);
        s.len_gb_xn = copy_array(s0.len_gb_xn, nrows);
        s.start_cf_gb_xn = copy_array(s0.start_cf_gb_xn, nrows);
        s.matrix = matrix_of_shape(s0.matrix);
        s.fglm = allocate_fglm_data(nrows, ld->dquot, ld->nvars);
        s.bms = allocate_fglm_bms_data(ld->dquot, 65521);
        s.param = allocate_fglm_param(s0.param->charac, ld->nvars);
        s.nlins = ld->nlins;
        s.lineqs = (uint32_t *)checked_calloc((size_t)(ld->nlins ? ld->nlins : 1) * (ld->nvars + 1), sizeof(uint32_t));
        s.linvars = copy_array(ld->linvars, (size_t)ld->nvars);
        s.squvars = copy_array(ld->squvars, (size_t)(ld->nvars > 1 ? ld->nvars - 1 : 0));
    }
    free(traces);
}

static int same_leading_monomials(const prime_slot_t &s, const learning_data_t *ld)
{
    if ((int32_t)s.bs->lml != ld->num_gb) return 0;
    const ht_t *ht = s.bht;
    const len_t nv = ht->nv;
    for (bl_t i = 0; i < s.bs->lml; ++i) {
        const exp_t *e = ht->ev[s.bs->hm[s.bs->lmps[i]][ROW_HEADER_WORDS]];
        for (len_t j = 0; j < nv; ++j) {
            len_t w = j + 1;
            if (ht->ebl && w >= ht->ebl) ++w;
            s.leadmons_current[(size_t)i * nv + j] = e[w];
        }
    }
    return memcmp(s.leadmons_current, ld->leadmons, (size_t)ld->num_gb * nv * sizeof(int32_t)) == 0;
}

// One prime in its slot; every write stays inside the slot.
static void apply_one_prime(prime_slot_t &s, const learning_data_t *ld, const bs_t *bs_qq, const ht_t *tht,
                            const int64_t nbsols)
{
    const double t0 = realtime();
    s.st->nthrds = 1;
    s.st->info_level = 0;
    if (s.st->laopt <= 40)
        s.bs = gba_trace_application_phase(s.trace, tht, bs_qq, s.bht, s.st, s.prime);
    else
        s.bs = modular_f4(bs_qq, s.bht, s.st, s.prime);
    s.elapsed = realtime() - t0;
    s.bad = s.bs == NULL || !same_leading_monomials(s, ld);
    if (!s.bad) {
        set_linear_poly(s.nlins, s.lineqs, s.linvars, s.bht, s.leadmons_current, s.bs);
        // The refill never frees the matrix: a mismatch only marks the prime bad.
        s.bad = !build_matrixn_from_bs_trace_application(s.matrix, s.div_xn, s.len_gb_xn, s.start_cf_gb_xn,
                                                          ld->lmb, ld->dquot, s.bs, s.bht, s.leadmons_current,
                                                          (int)ld->nvars, s.prime);
    }
    if (!s.bad)
        s.bad = nmod_fglm_compute_apply_trace_data(s.matrix, s.prime, s.param, s.bht->nv, ld->bsz, s.nlins,
                                                   s.linvars, s.lineqs, s.squvars, s.fglm, s.bms, nbsols, 0,
                                                   s.st) != 0;
    free_basis(&s.bs);
}

void modular_trace_application(std::vector<prime_slot_t> &slots, const learning_data_t *ld, const bs_t *bs_qq,
                               const ht_t *tht, const stat_t *st, const int64_t nbsols)
{
    const int n = (int)slots.size();
#pragma omp parallel for num_threads(n) schedule(static)
    for (int i = 0; i < n; ++i) apply_one_prime(slots[i], ld, bs_qq, tht, nbsols);
    (void)st;
}

void free_prime_slot(prime_slot_t *s, int owns_learning_data)
{
    free_basis(&s->bs);
    if (s->param) free_fglm_param(s->param);
    free_trace(&s->trace);
    if (!owns_learning_data) free_hash_table(&s->bht);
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
