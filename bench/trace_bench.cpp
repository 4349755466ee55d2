// One learning run and N replays of its trace against N full F4 runs at the same primes.
// Usage: trace_bench [-n N] [-t threads] file.q.ms ...   (systems over the rationals)
#include "kelvo/basis.h"
#include "kelvo/engine_ops.h"
#include "kelvo/f4.h"
#include "kelvo/hash.h"
#include "kelvo/import.h"
#include "kelvo/params.h"
#include "kelvo/trace.h"
#include "tarvik/system_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

struct rational_input {
    bs_t *bs;
    ht_t *bht;
    ht_t *tht;
    stat_t *st;
};

static rational_input import_system(data_gens_ff_t *g, int threads)
{
    rational_input in;
    uint32_t fc = 0;
    int32_t mo = 0, ebl = 0, nv = g->nvars, ng = g->ngens, nnf = 0, hts = 17, nt = threads, mp = 0, rh = 0, la = 2,
            sig = 0, rgb = 1, il = 0;
    int32_t *invalid = NULL;
    if (validate_input_data(&invalid, g->mpz_cfs, g->lens, &fc, &mo, &ebl, &nv, &ng, &nnf, &hts, &nt, &mp, &rh, &la,
                            &sig, &rgb, &il) != 1) {
        fprintf(stderr, "invalid input\n");
        exit(1);
    }
    in.st = initialize_statistics();
    check_and_set_meta_data_trace(in.st, g->lens, g->exps, g->mpz_cfs, invalid, 0, mo, ebl, nv, ng, 0, hts, nt, mp,
                                  rh, la, 0, rgb, 1073741824u, 1, 0, 0);
    in.bs = initialize_basis(in.st);
    in.bht = initialize_basis_hash_table(in.st);
    in.tht = initialize_secondary_hash_table(in.bht, in.st);
    import_input_data(in.bs, in.bht, in.st, g->lens, g->exps, g->mpz_cfs, invalid);
    free(invalid);
    calculate_divmask(in.bht);
    qsort_r(in.bs->hm, in.bs->ld, sizeof(hm_t *), initial_input_cmp, in.bht);
    remove_content_of_initial_basis(in.bs);
    return in;
}

int main(int argc, char **argv)
{
    int n = 20, threads = 1, opt;
    while ((opt = getopt(argc, argv, "n:t:")) != -1) {
        if (opt == 'n') n = atoi(optarg);
        if (opt == 't') threads = atoi(optarg);
    }
    printf("%-22s %4s %10s %12s %12s %8s\n", "system", "N", "learn s", "replays s", "full runs s", "ratio");
    for (int a = optind; a < argc; ++a) {
        data_gens_ff_t *g = allocate_data_gens();
        read_system_file(argv[a], g);
        rational_input in = import_system(g, threads);
        primes_t *lp = (primes_t *)calloc(1, sizeof(primes_t));
        generate_lucky_primes(lp, in.bs, 1073741824u, (len_t)n + 1);
        trace_t *trace = initialize_trace();
        double t0 = realtime();
        bs_t *learned = f4_trace_learning_phase(trace, in.tht, in.bs, in.bht, in.st, lp->p[0]);
        const double learn = realtime() - t0;
        free_basis(&learned);
        t0 = realtime();
        for (int i = 1; i <= n; ++i) {
            ht_t *ht = copy_hash_table(in.bht, in.st);
            bs_t *bs = f4_trace_application_phase(trace, in.tht, in.bs, ht, in.st, lp->p[i]);
            free_basis(&bs);
            free_hash_table(&ht);
        }
        const double replay = realtime() - t0;
        reset_function_pointers(lp->p[1], 2);
        t0 = realtime();
        for (int i = 1; i <= n; ++i) {
            ht_t *ht = copy_hash_table(in.bht, in.st);
            bs_t *bs = modular_f4(in.bs, ht, in.st, lp->p[i]);
            free_basis(&bs);
            free_hash_table(&ht);
        }
        const double full = realtime() - t0;
        const char *base = argv[a];
        for (const char *p = argv[a]; *p; ++p)
            if (*p == '/') base = p + 1;
        printf("%-22s %4d %10.3f %12.3f %12.3f %8.2f\n", base, n, learn, replay, full, full / replay);
        fflush(stdout);
        free_trace(&trace);
        free_lucky_primes(&lp);
        free_hash_table(&in.tht);
        free_basis(&in.bs);
        free_shared_hash_data(in.bht);
        free_hash_table(&in.bht);
        free(in.st);
        free_data_gens(&g);
    }
    return 0;
}
