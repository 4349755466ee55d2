// The lifting loop over batches of primes and its reconstruction period.
#include "tarvik/lifting_loop.h"

#include "fglm/libfglm.h"
#include "kelvo/basis.h"
#include "kelvo/memory.h"
#include "tarvik/lifting.h"
#include "tarvik/prime_choice.h"
#include "tarvik/zero_dim_route.h"

#include <vector>

namespace {

// State of the lifting loop over batches of primes.
struct lifting_loop {
    int nprimes = 1;         // primes folded in so far, the learning prime included
    int64_t nbadprimes = 0;  // primes rejected so far; more than nprimes ends the lifting
    int32_t nbdoit = 1;      // reconstruction period: reconstruct at every nbdoit-th batch
    int prdone = 0;          // batches since the period last changed
    int lpow2 = 0;           // step of the progress marks, renewed at each period change
    int clog = 0;            // progress marks printed so far
    int br = 0;              // last reconstruction's result: 1 when everything was reconstructed
    int rerun = 1;           // 1 while the reconstruction is incomplete: primes feed it
    int mcheck = 1;          // 1 until a prime confirms the reconstructed parametrization
    double strat = 0;        // seconds spent in CRT and rational reconstruction
};

void progress_mark(lifting_loop &L, const int info)
{
    if (info > 0) fprintf(stderr, "{%d}", L.nprimes);
    L.clog++;
}

void adapt_period(lifting_loop &L, const double trec, const double tapp, const int info)
{
    const double t = L.nbdoit * tapp;
    int lg = 0;
    for (int n = L.nprimes; n > 1; n >>= 1) lg++;
    if (t == 0 || (trec >= 0.2 * t && L.br == 0)) {
        L.lpow2 = L.nprimes - L.lpow2;
        L.nbdoit = double_reconstruction_period(L.nbdoit);
        L.prdone = 0;
        if (info > 0) fprintf(stderr, "\n<Step:%d/%.2f/%.2f>", L.nbdoit, trec, t);
        if (lg > L.clog || (L.lpow2 != 0 && L.nprimes % L.lpow2 == 0)) progress_mark(L, info);
    } else {
        L.prdone++;
        if (lg > L.clog || (L.nbdoit != 1 && L.lpow2 != 0 && L.nprimes % L.lpow2 == 0)) progress_mark(L, info);
    }
}

} // namespace

// Batches of further primes until the lifted parametrization is confirmed.
int lift_over_rationals(mpz_param_t mpz_param, learning_state &ls, route_input &in, const uint32_t learn)
{
    stat_t *st = in.st;
    const int info = st->info_level;
    const int nthrds = st->nthrds > 0 ? st->nthrds : 1;
    learning_data_t *ld = &ls.ld;
    std::vector<prime_slot_t> slots((size_t)nthrds);
    slots[0] = ls.s0;
    memset(&ls.s0, 0, sizeof(ls.s0));
    slots[0].bht = in.bht;
    slots[0].st = copy_statistics(st, learn);
    slots[0].lineqs = (uint32_t *)checked_calloc((size_t)(ld->nlins ? ld->nlins : 1) * (ld->nvars + 1),
                                                 sizeof(uint32_t));
    slots[0].linvars = ld->linvars;
    slots[0].squvars = ld->squvars;
    duplicate_data_mthread_trace(slots, ld, in.bht, st);
    normalize_nmod_param(slots[0].param);
    if (info > 0) fprintf(stderr, "\nStarts trace based multi-modular computations\n");
    param_lifting_t lift;
    initialize_param_lifting(lift, mpz_param, slots[0].param, learn, nthrds);
    const int64_t nsols = nmod_poly_degree(slots[0].param->elim);
    uint32_t cursor = 1073741827u;
    lifting_loop L;
    int code = 0;
    while (L.rerun || L.mcheck) {
        const int doit = L.prdone % L.nbdoit == 0;
        for (auto &s : slots) {
            cursor = next_application_prime(cursor, learn, in.bs);
            s.prime = cursor;
            s.bad = 0;
        }
        const double t0 = realtime();
        modular_trace_application(slots, ld, in.bs, in.tht, st, nsols);
        const double tapp = realtime() - t0;
        if (L.nprimes == 1 && info > 1) {
            double ops = 0, last = 0;
            for (auto &s : slots) {
                ops += s.st->application_nr_add + s.st->application_nr_mult;
                last = s.elapsed;
            }
            fprintf(stderr, "Application phase %.2f Gops/sec\n", last > 0 ? ops / 1000 / 1000 / last : 0.0);
            fprintf(stderr, "Tracer + fglm time (elapsed): %.2f sec\n", tapp);
        }
        // Each slot's parametrization on its own thread, as its prime was handled.
#pragma omp parallel for num_threads(nthrds) schedule(static)
        for (size_t i = 0; i < slots.size(); ++i)
            if (!slots[i].bad) normalize_nmod_param(slots[i].param);
        double trec = 0;
        for (auto &s : slots) {
            if (s.bad) {
                if (info > 0) fprintf(stderr, "<bp: %u>\n", s.prime);
                if (++L.nbadprimes > L.nprimes) {
                    fprintf(stderr, "Many other data should be cleaned\n");
                    code = RESULT_BAD_PRIMES;
                    break;
                }
                continue;
            }
            const double r0 = realtime();
            if (!L.rerun && check_param_modular(mpz_param, s.param, s.prime, lift->is_lifted, lift->trace_det, info)) {
                L.mcheck = 0;
            } else {
                L.br = new_rational_reconstruction(mpz_param, lift, s.param, s.prime, doit, info);
                L.rerun = L.br != 1;
                L.mcheck = 1;
            }
            L.nprimes++;
            trec += realtime() - r0;
        }
        if (code != 0) break;
        L.strat += trec;
        adapt_period(L, trec, tapp, info);
    }
    if (code == 0) {
        mpz_param_set_denom_derivative(mpz_param);
        if (info > 0) {
            fprintf(stderr, "\n%d primes used\n", L.nprimes);
            fprintf(stderr, "Time for CRT + rational reconstruction = %.2f\n", L.strat);
        }
    }
    free_param_lifting(lift);
    for (size_t i = 0; i < slots.size(); ++i) free_prime_slot(&slots[i], i == 0);
    return code;
}
