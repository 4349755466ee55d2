// One learning run and N replays of its trace against N full F4 runs at the same primes, and
// the same N replays through the layout recorded once at the learning prime.
// Usage: trace_bench [-n N] [-t threads] file.q.ms ...   (systems over the rationals)
#include "kelvo/basis.h"
#include "kelvo/engine_input.h"
#include "kelvo/engine_ops.h"
#include "kelvo/f4.h"
#include "kelvo/hash.h"
#include "kelvo/replay_layout.h"
#include "kelvo/trace.h"
#include "tarvik/system_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// The input over the rationals, imported, sorted and made primitive, with the tracer's table.
static void import_system(engine_input &in, data_gens_ff_t *g, int threads)
{
    // The leading zero is the field characteristic, which selects the rationals; that is why the
    // big integer coefficients are passed below instead of the 32-bit ones.
    engine_options o = engine_options_of(0, 0, 0, g->nvars, g->ngens, 0, 17, threads, 0, 0, 2, 0, 1, 0, 0);
    o.trace = true;
    o.prime_start = 1073741824u;
    o.nr_primes = 1;
    if (set_up_engine_input(in, o, g->lens, g->exps, g->mpz_cfs) != 1) {
        fprintf(stderr, "invalid input\n");
        exit(1);
    }
    prepare_engine_input(in);
}

int main(int argc, char **argv)
{
    int n = 20, threads = 1, opt;
    while ((opt = getopt(argc, argv, "n:t:")) != -1) {
        if (opt == 'n') n = atoi(optarg);
        if (opt == 't') threads = atoi(optarg);
    }
    printf("%-22s %4s %10s %12s %12s %8s %12s %8s\n", "system", "N", "learn s", "replays s", "full runs s", "ratio",
           "layout s", "ratio");
    for (int a = optind; a < argc; ++a) {
        data_gens_ff_t *g = allocate_data_gens();
        read_system_file(argv[a], g);
        engine_input in;
        import_system(in, g, threads);
        primes_t *lp = (primes_t *)calloc(1, sizeof(primes_t));
        // One prime more than N: p[0] serves learning and recording, p[1] to p[N] serve the three
        // timed loops, which therefore work at identical primes.
        generate_lucky_primes(lp, in.bs, 1073741824u, (len_t)n + 1);
        trace_t *trace = initialize_trace();
        double t0 = realtime();
        // Only the trace and the tracer's table in.tht are needed afterwards, so the basis found
        // here is dropped.
        bs_t *learned = f4_trace_learning_phase(trace, in.tht, in.bs, in.bht, in.st, lp->p[0]);
        const double learn = realtime() - t0;
        free_basis(&learned);
        t0 = realtime();
        for (int i = 1; i <= n; ++i) {
            // Each run works on its own copy of the table, so that what it enters does not carry
            // over to the next prime. The copy is inside the clock here and in the full runs, so
            // both pay for it.
            ht_t *ht = copy_hash_table(in.bht, in.st);
            bs_t *bs = f4_trace_application_phase(trace, in.tht, in.bs, ht, in.st, lp->p[i]);
            free_basis(&bs);
            free_hash_table(&ht);
        }
        const double replay = realtime() - t0;
        bs_t *ref = NULL;
        // Recording happens outside the timed parts: the layout column shows the N replays alone.
        // The basis returned through ref is not used.
        replay_layout_t *layout = record_replay_layout(trace, in.tht, in.bs, in.bht, in.st, lp->p[0], &ref);
        free_basis(&ref);
        t0 = realtime();
        // Without a layout the loop does nothing, and both the time and its ratio are printed as
        // 0. These replays need no copy of the hash table, which is part of what they save.
        for (int i = 1; i <= n && layout != NULL; ++i) {
            int differs = 0;
            bs_t *bs = replay_trace_by_layout(layout, trace, in.bs, in.st, lp->p[i], &differs);
            free_basis(&bs);
        }
        const double by_layout = layout != NULL ? realtime() - t0 : 0.0;
        free_replay_layout(&layout);
        // Done before the clock starts, so its cost is not charged to the full runs.
        reset_function_pointers(lp->p[1], 2);
        t0 = realtime();
        for (int i = 1; i <= n; ++i) {
            ht_t *ht = copy_hash_table(in.bht, in.st);
            bs_t *bs = modular_f4(in.bs, ht, in.st, lp->p[i]);
            free_basis(&bs);
            free_hash_table(&ht);
        }
        const double full = realtime() - t0;
        // Ends up after the last slash, so "a/b/c.ms" prints as "c.ms"; a name without a slash is
        // kept whole.
        const char *base = argv[a];
        for (const char *p = argv[a]; *p; ++p)
            if (*p == '/') base = p + 1;
        // The two ratios have different baselines: full runs over replays, then replays over
        // layout replays. Times of 10, 4 and 2 s for full, replay and layout print 2.50 and 2.00.
        // Learning time is in neither.
        printf("%-22s %4d %10.3f %12.3f %12.3f %8.2f %12.3f %8.2f\n", base, n, learn, replay, full, full / replay,
               by_layout, by_layout > 0 ? replay / by_layout : 0.0);
        fflush(stdout);
        free_trace(&trace);
        free_lucky_primes(&lp);
        free_data_gens(&g);
    }
    return 0;
}
