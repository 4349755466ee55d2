// Runs the engine on system files and prints wall time, peak memory and statistics.
// Usage: f4_bench [-t threads] [-r repeats] [-v] [-g] file.ms ...
#include "kelvo/basis.h"
#include "kelvo/f4.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "tarvik/system_file.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

static double run_once(data_gens_ff_t *g, int threads, int info, stat_t *out)
{
    bs_t *bs = NULL;
    ht_t *bht = NULL;
    stat_t *st = NULL;
    int64_t nt = 0;
    for (int i = 0; i < g->ngens; ++i) nt += g->lens[i];
    // Over the rationals the engine reads the numerators and denominators in place.
    std::vector<int32_t> cfs;
    if (g->field_char != 0) cfs.assign(g->cfs, g->cfs + nt);
    void *cf = g->field_char != 0 ? (void *)cfs.data() : (void *)g->mpz_cfs;
    const double t0 = realtime();
    const int r = initialize_gba_input_data(&bs, &bht, &st, g->lens, g->exps, cf, (uint32_t)g->field_char,
                                            0, 0, g->nvars, g->ngens, 0, 17, threads, 0, 0, 2, 0, 1, 0, info);
    if (r != 1) {
        fprintf(stderr, "invalid input\n");
        exit(1);
    }
    core_gba(&bs, &bht, &st);
    const double t = realtime() - t0;
    st->overall_rtime = t;
    st->size_basis = (int32_t)bs->lml;
    int64_t terms = 0;
    for (bl_t i = 0; i < bs->lml; ++i) terms += bs->hm[bs->lmps[i]][ROW_LENGTH];
    st->nterms_basis = terms;
    if (info > 1) print_final_statistics(stderr, st);
    *out = *st;
    free_shared_hash_data(bht);
    free_hash_table(&bht);
    free_basis(&bs);
    free(st);
    return t;
}

int main(int argc, char **argv)
{
    int threads = 1, repeats = 1, info = 0, opt;
    while ((opt = getopt(argc, argv, "t:r:v")) != -1) {
        if (opt == 't') threads = atoi(optarg);
        if (opt == 'r') repeats = atoi(optarg);
        if (opt == 'v') info = 2;
    }
    printf("%-28s %11s %7s %9s %9s %7s %8s %10s\n", "system", "prime", "threads", "seconds", "peak MiB",
           "basis", "rounds", "rows red.");
    for (int a = optind; a < argc; ++a) {
        data_gens_ff_t *g = allocate_data_gens();
        read_system_file(argv[a], g);
        std::vector<double> times;
        stat_t st = {};
        for (int k = 0; k < repeats; ++k) times.push_back(run_once(g, threads, info, &st));
        std::sort(times.begin(), times.end());
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        const char *base = argv[a];
        for (const char *p = argv[a]; *p; ++p)
            if (*p == '/') base = p + 1;
        printf("%-28s %11d %7d %9.3f %9.1f %7d %8d %10ld\n", base, g->field_char, threads, times[times.size() / 2],
               ru.ru_maxrss / 1024.0, st.size_basis, st.current_rd, (long)st.num_rowsred);
        fflush(stdout);
        free_data_gens(&g);
    }
    return 0;
}
