// Runs the engine on system files and prints wall time, peak memory and statistics.
// Usage: f4_bench [-t threads] [-r repeats] [-l opt[,opt...]] [-v] file.ms ...
// With several linear-algebra options the runs alternate (A B A B ...) and each option gets
// its median; "la s" is the linear-algebra wall time of the median run, "reductions" the
// row reductions made by the 32-bit kernels against "nrl", the rows to reduce of all F4
// matrices (both 0 for 8- and 16-bit primes, whose kernels fill no slot).
#include "kelvo/basis.h"
#include "kelvo/f4.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "tarvik/system_file.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Counting wrappers around the 32-bit row kernels of the table of engine operations: every
// call is one row (or one combination) reduced, the back-reductions and interreductions
// included.
static std::atomic<uint64_t> reductions{0};
// Sum of mat->nrl over the matrices that count_rows sees. It changes once per matrix and not once
// per row, so it is a plain integer where the counter above is atomic.
static uint64_t rows_to_reduce = 0;
// The engine's own functions, saved by count_kernel_calls. The wrappers have to forward through
// these copies, because the engine's variables point at the wrappers by then.
static decltype(linear_algebra) la_member;
static decltype(reduce_dense_row_by_known_pivots_sparse_ff_32) known_kernel;
static decltype(reduce_dense_row_by_old_pivots_ff_32) old_kernel;
static decltype(reduce_dense_row_by_all_pivots_ff_32) all_kernel;
static decltype(reduce_dense_row_by_dense_new_pivots_ff_32) new_kernel;

// Counts, then passes its arguments on unchanged, as the three wrappers below do. Relaxed order is
// enough: the increments must not get lost, but they order no other data, and run_once reads the
// total after core_gba has returned.
static hm_t *count_known(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                         const hm_t tmp_pos, stat_t *st)
{
    reductions.fetch_add(1, std::memory_order_relaxed);
    return known_kernel(dr, mat, bs, pivs, dpiv, tmp_pos, st);
}
static cf32_t *count_old(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                         const uint32_t fc)
{
    reductions.fetch_add(1, std::memory_order_relaxed);
    return old_kernel(dr, mat, bs, pivs, dpiv, fc);
}
static cf32_t *count_all(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc, hm_t *const *pivs,
                         cf32_t *const *dpivs, const uint32_t fc)
{
    reductions.fetch_add(1, std::memory_order_relaxed);
    return all_kernel(dr, mat, bs, pc, pivs, dpivs, fc);
}
static cf32_t *count_new(int64_t *dr, len_t *pc, cf32_t *const *pivs, const len_t ncr, const uint32_t fc)
{
    reductions.fetch_add(1, std::memory_order_relaxed);
    return new_kernel(dr, pc, pivs, ncr, fc);
}

// Stands in for linear_algebra: adds the rows of this matrix before the real function gets it, so
// the count is the one the matrix has on entry.
static void count_rows(mat_t *mat, const bs_t *bs, stat_t *st)
{
    rows_to_reduce += mat->nrl;
    la_member(mat, bs, st);
}

// Puts the wrappers in place of the engine's functions. On entry the variables must hold the
// engine's own functions: if they still held the wrappers, these would be saved as their own
// targets and call themselves without end. That is why run_once calls this after the set-up of
// each run.
static void count_kernel_calls()
{
    la_member = linear_algebra;
    linear_algebra = count_rows;
    // With an empty kernel slot the row count above stays active, and the four kernels are left
    // alone.
    if (reduce_dense_row_by_known_pivots_sparse_ff_32 == NULL) return;
    known_kernel = reduce_dense_row_by_known_pivots_sparse_ff_32;
    old_kernel = reduce_dense_row_by_old_pivots_ff_32;
    all_kernel = reduce_dense_row_by_all_pivots_ff_32;
    new_kernel = reduce_dense_row_by_dense_new_pivots_ff_32;
    reduce_dense_row_by_known_pivots_sparse_ff_32 = count_known;
    reduce_dense_row_by_old_pivots_ff_32 = count_old;
    reduce_dense_row_by_all_pivots_ff_32 = count_all;
    reduce_dense_row_by_dense_new_pivots_ff_32 = count_new;
}

// One full run on g. The time returned covers the set-up and core_gba, but not the copying of
// coefficients before it or the statistics after it. The statistics go to out, the reductions to
// nred[0] and the rows to reduce to nred[1].
static double run_once(data_gens_ff_t *g, int threads, int la, int info, stat_t *out, uint64_t *nred)
{
    bs_t *bs = NULL;
    ht_t *bht = NULL;
    stat_t *st = NULL;
    int64_t nt = 0;
    for (int i = 0; i < g->ngens; ++i) nt += g->lens[i];
    // Over the rationals the engine reads the numerators and denominators in place.
    std::vector<int32_t> cfs;
    // Over a prime field the engine gets its own copy of the coefficients, so g keeps the values
    // that were read and can serve the next repeat.
    if (g->field_char != 0) cfs.assign(g->cfs, g->cfs + nt);
    void *cf = g->field_char != 0 ? (void *)cfs.data() : (void *)g->mpz_cfs;
    const double t0 = realtime();
    const int r = initialize_gba_input_data(&bs, &bht, &st, g->lens, g->exps, cf, (uint32_t)g->field_char,
                                            0, 0, g->nvars, g->ngens, 0, 17, threads, 0, 0, la, 0, 1, 0, info);
    if (r != 1) {
        fprintf(stderr, "invalid input\n");
        exit(1);
    }
    // Both counters are global, so they start again at zero for each run.
    reductions = 0;
    rows_to_reduce = 0;
    if (st->ff_bits == 32) count_kernel_calls();
    core_gba(&bs, &bht, &st);
    nred[0] = reductions.load();
    nred[1] = rows_to_reduce;
    const double t = realtime() - t0;
    st->overall_rtime = t;
    st->size_basis = (int32_t)bs->lml;
    int64_t terms = 0;
    // lmps holds the indices in hm of the lml elements that count as the basis; the length entry
    // of each row is its number of terms.
    for (bl_t i = 0; i < bs->lml; ++i) terms += bs->hm[bs->lmps[i]][ROW_LENGTH];
    st->nterms_basis = terms;
    if (info > 1) print_final_statistics(stderr, st);
    *out = *st;
    // out was filled by a plain struct copy before the frees, so the numbers in it stay valid once
    // st is gone.
    free_shared_hash_data(bht);
    free_hash_table(&bht);
    free_basis(&bs);
    free(st);
    return t;
}

// One value of -l with its results. Entry k of the three vectors belongs to the same repeat, which
// lets main pick the median by time and print the matching statistics.
struct option_runs {
    int la;
    std::vector<double> times;
    std::vector<stat_t> stats;
    std::vector<std::array<uint64_t, 2>> nred;
};

int main(int argc, char **argv)
{
    int threads = 1, repeats = 1, info = 0, opt;
    std::vector<option_runs> runs;
    while ((opt = getopt(argc, argv, "t:r:l:v")) != -1) {
        if (opt == 't') threads = atoi(optarg);
        if (opt == 'r') repeats = atoi(optarg);
        if (opt == 'v') info = 2;
        if (opt == 'l')
            for (char *tok = strtok(optarg, ","); tok; tok = strtok(NULL, ",")) runs.push_back({atoi(tok), {}, {}, {}});
    }
    if (runs.empty()) runs.push_back({2, {}, {}, {}});
    printf("%-28s %11s %7s %4s %9s %9s %9s %7s %8s %10s %11s\n", "system", "prime", "threads", "-l", "seconds",
           "la s", "peak MiB", "basis", "rounds", "nrl", "reductions");
    for (int a = optind; a < argc; ++a) {
        data_gens_ff_t *g = allocate_data_gens();
        read_system_file(argv[a], g);
        // The options outlive the file loop, so the results of the previous system are dropped
        // here.
        for (option_runs &o : runs) {
            o.times.clear();
            o.stats.clear();
            o.nred.clear();
        }
        // Options are the inner loop, so a slow drift in the machine's speed falls on all of them
        // alike.
        for (int k = 0; k < repeats; ++k)
            for (option_runs &o : runs) {
                stat_t st = {};
                std::array<uint64_t, 2> nred = {0, 0};
                o.times.push_back(run_once(g, threads, o.la, info, &st, nred.data()));
                o.stats.push_back(st);
                o.nred.push_back(nred);
            }
        struct rusage ru;
        // The peak is that of the whole process and never falls: it covers all options, and the
        // files before this one too. Linux reports it in KiB, hence the division by 1024 below.
        getrusage(RUSAGE_SELF, &ru);
        const char *base = argv[a];
        for (const char *p = argv[a]; *p; ++p)
            if (*p == '/') base = p + 1;
        for (const option_runs &o : runs) {
            std::vector<size_t> order(o.times.size());
            for (size_t k = 0; k < order.size(); ++k) order[k] = k;
            // Indices are sorted, not times, so the median run can still be found in stats and
            // nred. With 4 repeats m is order[2], the upper of the two middle runs; with 5 it is
            // the true middle.
            std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return o.times[x] < o.times[y]; });
            const size_t m = order[order.size() / 2];
            const stat_t &st = o.stats[m];
            printf("%-28s %11d %7d %4d %9.3f %9.3f %9.1f %7d %8d %10ld %11lu\n", base, g->field_char, threads, o.la,
                   o.times[m], st.la_rtime, ru.ru_maxrss / 1024.0, st.size_basis, st.current_rd, (long)o.nred[m][1],
                   (unsigned long)o.nred[m][0]);
        }
        fflush(stdout);
        free_data_gens(&g);
    }
    return 0;
}
