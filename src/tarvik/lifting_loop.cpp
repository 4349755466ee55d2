// The lifting loop over batches of primes and its reconstruction period.
#include "tarvik/lifting_loop.h"

#include "fglm/libfglm.h"
#include "kelvo/basis.h"
#include "kelvo/memory.h"
#include "tarvik/lifting.h"
#include "tarvik/prime_pipeline.h"
#include "tarvik/prime_choice.h"
#include "tarvik/zero_dim_route.h"

#include <algorithm>
#include <cstdint>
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

// A good or bad prime of a batch, handled by the calling thread in slot order; returns
// RESULT_BAD_PRIMES when the bad primes outnumber the good ones, else 0.
int handle_prime(lifting_loop &L, mpz_param_t mpz_param, param_lifting_t lift, const param_t *param,
                 const uint32_t prime, const int bad, const int doit, const int info, double &trec)
{
    if (bad) {
        if (info > 0) fprintf(stderr, "<bp: %u>\n", prime);
        if (++L.nbadprimes > L.nprimes) {
            fprintf(stderr, "Many other data should be cleaned\n");
            return RESULT_BAD_PRIMES;
        }
        return 0;
    }
    const double r0 = realtime();
    if (!L.rerun && check_param_modular(mpz_param, param, prime, lift->is_lifted, lift->trace_det, info)) {
        L.mcheck = 0;
    } else {
        L.br = new_rational_reconstruction(mpz_param, lift, param, prime, doit, info);
        L.rerun = L.br != 1;
        L.mcheck = 1;
    }
    L.nprimes++;
    trec += realtime() - r0;
    return 0;
}

void report_first_batch(const lifting_loop &L, const double ops, const double last, const double tapp,
                        const int info)
{
    if (L.nprimes != 1 || info <= 1) return;
    fprintf(stderr, "Application phase %.2f Gops/sec\n", last > 0 ? ops / 1000 / 1000 / last : 0.0);
    fprintf(stderr, "Tracer + fglm time (elapsed): %.2f sec\n", tapp);
}

// What both loops share: the prime sequence, the lifting state and its bookkeeping.
struct lifting_run {
    mpz_param_struct *mpz_param;
    param_lifting_struct *lift;
    std::vector<prime_slot_t> &slots;
    const learning_data_t *ld;
    route_input &in;
    uint32_t learn;
    int64_t nsols;
    int info;
    uint32_t cursor = 1073741827u;
    lifting_loop L;
    uint32_t next_prime()
    {
        cursor = next_application_prime(cursor, learn, in.bs);
        return cursor;
    }
};

// The n primes of a batch handled in slot order (prime_at(i) gives the i-th), then what waits
// folded in, so the batch's parametrizations are no longer read; the batch's folding time
// goes to trec. Returns RESULT_BAD_PRIMES or 0, folding nothing more after a failure.
template <class PRIME_AT>
int handle_batch(lifting_run &R, const size_t n, const int doit, PRIME_AT prime_at, double &trec)
{
    for (size_t i = 0; i < n; ++i) {
        const prime_result r = prime_at(i);
        const int code = handle_prime(R.L, R.mpz_param, R.lift, r.param, r.prime, r.bad, doit, R.info, trec);
        if (code != 0) return code;
    }
    const double t0 = realtime();
    fold_pending_images(R.lift);
    trec += realtime() - t0;
    return 0;
}

// Batches one after the other: one parallel region applies a batch, then the calling thread
// folds it in.
int batches_in_turn(lifting_run &R)
{
    lifting_loop &L = R.L;
    std::vector<prime_slot_t> &slots = R.slots;
    const int nthrds = (int)slots.size();
    while (L.rerun || L.mcheck) {
        const int doit = L.prdone % L.nbdoit == 0;
        for (auto &s : slots) {
            s.prime = R.next_prime();
            s.bad = 0;
        }
        const double t0 = realtime();
        modular_trace_application(slots, R.ld, R.in.bs, R.in.tht, R.in.st, R.nsols);
        const double tapp = realtime() - t0;
        double ops = 0;
        for (auto &s : slots) ops += s.st->application_nr_add + s.st->application_nr_mult;
        report_first_batch(L, ops, slots.back().elapsed, tapp, R.info);
        // Each slot's parametrization on its own thread, as its prime was handled.
#pragma omp parallel for num_threads(nthrds) schedule(static)
        for (size_t i = 0; i < slots.size(); ++i)
            if (!slots[i].bad) normalize_nmod_param(slots[i].param);
        double trec = 0;
        const int code = handle_batch(R, slots.size(), doit, [&](size_t i) {
            return prime_result{slots[i].prime, slots[i].bad, slots[i].param};
        }, trec);
        if (code != 0) return code;
        L.strat += trec;
        adapt_period(L, trec, tapp, R.info);
    }
    return 0;
}

// The same batches, applied by the pipeline's workers: while the calling thread folds batch
// k in, the workers go on with batch k + 1. A batch's application time is that of its
// slowest prime, what its parallel region would have taken.
int batches_pipelined(lifting_run &R, prime_pipeline &pipe)
{
    lifting_loop &L = R.L;
    const size_t n = R.slots.size();
    size_t j = 0;
    // First entry of a batch kept past its folding (none: no_batch): once the parametrization is
    // lifted only the next batch, already in flight, is needed to confirm it, and while the
    // ring is full no worker starts a batch beyond that one.
    const size_t no_batch = SIZE_MAX;
    size_t held = no_batch;
    while (L.rerun || L.mcheck) {
        const int doit = L.prdone % L.nbdoit == 0;
        double tapp = 0, ops = 0, last = 0;
        for (size_t i = 0; i < n; ++i) {
            const prime_result &r = pipe.wait(j + i);
            tapp = std::max(tapp, r.seconds);
            ops += r.ops;
            last = r.elapsed;
        }
        report_first_batch(L, ops, last, tapp, R.info);
        double trec = 0;
        const int code = handle_batch(R, n, doit, [&](size_t i) { return pipe.wait(j + i); }, trec);
        if (code == 0 && !L.rerun && L.mcheck && held == no_batch) {
            held = j;
        } else {
            if (held != no_batch)
                for (size_t i = 0; i < n; ++i) pipe.release(held + i);
            held = no_batch;
            for (size_t i = 0; i < n; ++i) pipe.release(j + i);
        }
        j += n;
        if (code != 0) return code;
        L.strat += trec;
        // The folding overlaps the next batch: only what outlasts a batch's application holds
        // the workers up (they take at most one batch past the one being folded), so that
        // part is what the period rations.
        adapt_period(L, std::max(0.0, trec - tapp), tapp, R.info);
    }
    return 0;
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
    // A batch's residues are folded in one pass after its primes, unless a reconstruction
    // needs them sooner; the parametrizations handed in stay as they are until then.
    lift->defer_images = 1;
    lifting_run R{mpz_param, lift, slots, ld, in, learn, nmod_poly_degree(slots[0].param->elim), info,
                  1073741827u, lifting_loop{}};
    int code = 0;
    bool pipelined = false;
    if (nthrds > 1) {
        prepare_prime_slots(slots, ld, in.bs, in.tht, st);
        // Two batches in flight: the one being folded in and the next.
        prime_pipeline pipe(slots, ld, in.bs, in.tht, R.nsols, [&R] { return R.next_prime(); }, 2 * slots.size());
        pipelined = pipe.run([&] { code = batches_pipelined(R, pipe); });
    }
    if (!pipelined) code = batches_in_turn(R);
    if (code == 0) {
        mpz_param_set_denom_derivative(mpz_param);
        if (info > 0) {
            fprintf(stderr, "\n%d primes used\n", R.L.nprimes);
            fprintf(stderr, "Time for CRT + rational reconstruction = %.2f\n", R.L.strat);
        }
    }
    free_param_lifting(lift);
    for (size_t i = 0; i < slots.size(); ++i) free_prime_slot(&slots[i], i == 0);
    return code;
}
