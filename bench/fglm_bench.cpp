// Change of ordering: first-prime and further-prime entries on random shape-position
// matrices, and the matrix-vector phase against the memory bandwidth it implies.
//
//   fglm_bench [--dims 1000,5000,20000] [--dense 5,20] [--threads 1,8]
//              [--full-limit 5000] [--sample-steps 100] [--verbose 1]
//
// Sizes above --full-limit time --sample-steps matrix steps and extrapolate to the 2D - 1
// steps of a sequence; the rest of an entry (Berlekamp-Massey, parametrizations) is then
// timed on a random sequence of the same length.
#include "fglm/libfglm.h"
#include "kelvo/cpu_check.h"
#include "kelvo/data.h"
#include "kelvo/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <flint/ulong_extras.h>
#include <immintrin.h>
#include <omp.h>

namespace {

// The cases are all combinations of dims, dense and threads. dense is a percentage of D,
// full_limit the largest D that is measured in full, and sample_steps the number of matrix steps
// timed above it.
struct bench_config_t {
    std::vector<long> dims = {1000, 5000, 20000};
    std::vector<long> dense = {5, 20};
    std::vector<long> threads = {1, 8};
    long full_limit = 5000;
    long sample_steps = 100;
    int info_level = 0;
};

// Splits at commas: "5,20" gives 5 and 20, and an empty string gives an empty list. An item that
// does not start with a number makes std::stol throw.
std::vector<long> parse_list(const char *s)
{
    std::vector<long> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::stol(item));
    return out;
}

// Statistics with everything zero but the thread count, for calls of the change of ordering made
// without an engine run.
stat_t bench_stat(int nthrds)
{
    stat_t st;
    memset(&st, 0, sizeof st);
    st.nthrds = nthrds;
    return st;
}

// Reference: bytes per second that 256-bit loads stream from a 1 GiB array.
double read_bandwidth(int threads)
{
    const size_t n = (size_t)1 << 28;
    uint32_t *a = (uint32_t *)checked_aligned_alloc(64, n * sizeof(uint32_t));
#pragma omp parallel for num_threads(threads) schedule(static)
    // The array is written with the same number of threads as will read it, split almost alike.
    // Where memory pages are placed at the first write, they then lie near their reader.
    for (size_t i = 0; i < n; i++) a[i] = (uint32_t)i;
    double best = 1e30;
    uint32_t sink = 0;
    // The best of five passes counts, as disturbances can only make a pass slower.
    for (int rep = 0; rep < 5; rep++) {
        const double t = realtime();
#pragma omp parallel num_threads(threads) reduction(^ : sink)
        {
            const size_t T = (size_t)omp_get_num_threads(), tau = (size_t)omp_get_thread_num();
            // Chunks are rounded down to a multiple of 32 entries, so each start keeps the
            // alignment that the aligned loads need, and the last thread takes the remainder. With
            // 3 threads a chunk has 89478464 entries and the last thread reads 89478528.
            const size_t chunk = n / T / 32 * 32, lo = tau * chunk, hi = tau + 1 == T ? n : lo + chunk;
            // Four separate accumulators keep one xor from waiting for the one before it, so the
            // loads set the pace.
            __m256i x0 = _mm256_setzero_si256(), x1 = x0, x2 = x0, x3 = x0;
            for (size_t i = lo; i + 32 <= hi; i += 32) {
                x0 = _mm256_xor_si256(x0, _mm256_load_si256((const __m256i *)(a + i)));
                x1 = _mm256_xor_si256(x1, _mm256_load_si256((const __m256i *)(a + i + 8)));
                x2 = _mm256_xor_si256(x2, _mm256_load_si256((const __m256i *)(a + i + 16)));
                x3 = _mm256_xor_si256(x3, _mm256_load_si256((const __m256i *)(a + i + 24)));
            }
            const __m256i x = _mm256_xor_si256(_mm256_xor_si256(x0, x1), _mm256_xor_si256(x2, x3));
            sink ^= (uint32_t)_mm256_extract_epi32(x, 0);
        }
        best = std::min(best, realtime() - t);
    }
    free(a);
    // Printing that depends on sink makes the loads count as used; otherwise the compiler could
    // drop the reading loops.
    if (sink == 42) printf(" ");
    return (double)(n * sizeof(uint32_t)) / best;
}

// Trivial rows i -> i + 1, dense rows at random positions (the last one included), each
// reaching at least entry i + 1 with up to D/10 trailing zeros.
sp_matfglm_t *bench_matrix(std::mt19937_64 &rng, szmat_t D, szmat_t nrows, mod_t p)
{
    sp_matfglm_t *m = (sp_matfglm_t *)checked_calloc(1, sizeof(sp_matfglm_t));
    m->charac = p;
    m->ncols = D;
    m->nrows = nrows;
    m->dense_mat = (CF_t *)checked_aligned_alloc(32, sizeof(CF_t) * (size_t)D * nrows);
    m->triv_idx = (szmat_t *)checked_aligned_alloc(32, sizeof(szmat_t) * (D - nrows));
    m->triv_pos = (szmat_t *)checked_aligned_alloc(32, sizeof(szmat_t) * (D - nrows));
    m->dense_idx = (szmat_t *)checked_aligned_alloc(32, sizeof(szmat_t) * nrows);
    m->dst = (szmat_t *)checked_aligned_alloc(32, sizeof(szmat_t) * nrows);
    // The last index is left out of the draw because its row is dense in any case: a trivial row
    // there would point to entry D. The first nrows - 1 shuffled indices are distinct, so exactly
    // nrows rows are dense and the arrays above are filled exactly.
    std::vector<szmat_t> idx(D - 1);
    for (szmat_t i = 0; i + 1 < D; i++) idx[i] = i;
    std::shuffle(idx.begin(), idx.end(), rng);
    std::vector<char> dense(D, 0);
    dense[D - 1] = 1;
    for (szmat_t r = 0; r + 1 < nrows; r++) dense[idx[r]] = 1;
    szmat_t c = 0, r = 0;
    for (szmat_t i = 0; i < D; i++) {
        if (!dense[i]) {
            m->triv_idx[c] = i;
            m->triv_pos[c++] = i + 1;
            continue;
        }
        // For D = 1000 and i = 950, room is min(100, 49) = 49, so at most 48 zeros trail and the
        // row reaches entry 951 = i + 1. For i = D - 1 room is 0, and the test below avoids a
        // remainder by zero.
        const szmat_t room = std::min<szmat_t>(D / 10, D - i - 1);
        m->dense_idx[r] = i;
        m->dst[r] = room ? (szmat_t)(rng() % room) : 0;
        CF_t *row = m->dense_mat + (size_t)r * D;
        // The tail is set to zero to agree with dst, the number of trailing zeros of the row.
        for (szmat_t j = 0; j < D; j++) row[j] = j < D - m->dst[r] ? (CF_t)(rng() % p) : 0;
        r++;
    }
    return m;
}

void free_bench_matrix(sp_matfglm_t *m)
{
    free(m->dense_mat);
    free(m->triv_idx);
    free(m->triv_pos);
    free(m->dense_idx);
    free(m->dst);
    free(m);
}

// Three variables, none linear: b_1 = t, b_2 = x_1, b_3 = x_0, squares at b_4, b_5.
struct layout_t {
    // Positions 4 and 5 exist only in a basis of at least 6 elements, so D must not be smaller.
    const long nvars = 3, bsz = 3, nlins = 0;
    const uint64_t linvars[3] = {0, 0, 0};
    const uint64_t squvars[2] = {4, 5};
};

// Counts 4 bytes for each dense entry before the trailing zeros, plus the vector. With D = 1000
// and a single dense row without trailing zeros this is 4000 + 4000 bytes.
double matrix_bytes_per_step(const sp_matfglm_t *m)
{
    double b = 0;
    for (szmat_t r = 0; r < m->nrows; r++) b += 4.0 * (m->ncols - m->dst[r]);
    return b + 4.0 * m->ncols; // the vector, read once per step from cache
}

// Time of `steps` matrix steps.
double time_steps(const sp_matfglm_t *m, long steps, mod_t p, const stat_t *st)
{
    fglm_data_t *d = allocate_fglm_data(m->nrows, m->ncols, 1);
    for (szmat_t i = 0; i < m->ncols; i++) d->vecinit[i] = (CF_t)(i % p);
    uint32_t r32, r64;
    fglm_reduction_constants(p, &r32, &r64);
    const double t = realtime();
    for (long k = 0; k < steps; k++) {
        sparse_mat_fglm_mult_vec(d->vvec, m, d->vecinit, d->vecmult, p, r32, r64, st);
        // The product becomes the next input by exchanging pointers, so each step depends on the
        // one before, as in a real sequence, and no copying is timed.
        std::swap(d->vecinit, d->vvec);
    }
    const double s = realtime() - t;
    free_fglm_data(d);
    return s;
}

// Berlekamp-Massey and shape-position parametrizations on a random sequence of 2D terms.
double time_after_sequence(std::mt19937_64 &rng, szmat_t D, mod_t p)
{
    const layout_t L;
    fglm_data_t *d = allocate_fglm_data(0, D, L.bsz);
    // Each term k has bsz values in res, and pts takes the first of them, the scalar sequence that
    // Berlekamp-Massey reads.
    for (szmat_t k = 0; k < 2 * D; k++) {
        for (long c = 0; c < L.bsz; c++) d->res[(size_t)k * L.bsz + c] = (CF_t)(rng() % p);
        d->pts[k] = d->res[(size_t)k * L.bsz];
    }
    const double t = realtime();
    fglm_bms_data_t *b = allocate_fglm_bms_data(D, p);
    param_t *par = allocate_fglm_param(p, L.nvars);
    nmod_berlekamp_massey_add_points(b->BMS, d->pts, 2 * (slong)D);
    nmod_berlekamp_massey_reduce(b->BMS);
    // The order matters: the polynomial is found, made monic in place and copied to par->elim
    // before the parametrizations are computed. The result of the squarefree test is not used; the
    // call is there for its time.
    nmod_poly_make_monic(b->BMS->V1, b->BMS->V1);
    nmod_poly_is_squarefree(b->BMS->V1);
    nmod_poly_set(par->elim, b->BMS->V1);
    compute_parametrizations(par, d, b, D, D, L.bsz, 0, L.linvars, nullptr, L.nvars);
    const double s = realtime() - t;
    free_fglm_param(par);
    free_fglm_bms_data(b);
    free_fglm_data(d);
    return s;
}

void run_case(std::mt19937_64 &rng, szmat_t D, long dense_pct, int threads, const bench_config_t &cfg)
{
    // The two smallest primes above 2^30, one for the first entry and one for the further entry.
    const mod_t p = (mod_t)n_nextprime(1u << 30, 1);
    const mod_t p2 = (mod_t)n_nextprime(p, 1);
    // At least one row, since bench_matrix makes the last row dense in any case. D = 1000 at 5%
    // gives 50.
    const szmat_t nrows = std::max<szmat_t>(1, (szmat_t)((uint64_t)D * dense_pct / 100));
    sp_matfglm_t *m = bench_matrix(rng, D, nrows, p);
    const stat_t st = bench_stat(threads);
    const double bytes = matrix_bytes_per_step(m);
    const long steps = 2 * (long)D - 1;
    const layout_t L;
    double t_mat, t_first, t_further;
    const char *how;
    if (D <= cfg.full_limit) {
        how = "measured";
        // Filled by the first-prime call and passed on to the further-prime call, so they are
        // freed only after both.
        fglm_data_t *data = nullptr;
        fglm_bms_data_t *bms = nullptr;
        int success = 1;
        double t = realtime();
        param_t *par = nmod_fglm_compute_trace_data(m, p, L.nvars, L.bsz, L.nlins, L.linvars, nullptr,
                                                    L.squvars, cfg.info_level, &data, &bms, &success, &st);
        t_first = realtime() - t;
        if (par == nullptr || !success) fprintf(stderr, "first prime failed for D = %u\n", D);
        // time_steps works on vectors of its own, so it leaves data untouched between the two
        // entries.
        t_mat = time_steps(m, steps, p, &st);
        t = realtime();
        const int bad = par ? nmod_fglm_compute_apply_trace_data(m, p2, par, L.nvars, L.bsz, L.nlins,
                                                                 L.linvars, nullptr, L.squvars, data,
                                                                 bms, D, cfg.info_level, &st)
                            : 1;
        t_further = realtime() - t;
        if (bad) fprintf(stderr, "further prime failed for D = %u\n", D);
        free_fglm_param(par);
        free_fglm_data(data);
        free_fglm_bms_data(bms);
    } else {
        how = "extrapolated";
        // D = 20000 has 39999 steps; with 100 of them timed, the time is scaled by 399.99. The
        // sample is capped at the real number of steps.
        const long sample = std::min(cfg.sample_steps, steps);
        t_mat = time_steps(m, sample, p, &st) * (double)steps / (double)sample;
        const double rest = time_after_sequence(rng, D, p);
        // Both entries get the same estimate, because the rest is timed only once.
        t_first = t_mat + rest;
        t_further = t_mat + rest;
    }
    // The GB/s column is the bandwidth implied by the matrix steps, to be held against the
    // reference printed at the start.
    printf("%6u %5ld%% %6u %4d %7ld %10.3f %9.2f %10.3f %10.3f  %s\n", D, dense_pct, nrows, threads,
           steps, t_mat, bytes * (double)steps / t_mat / 1e9, t_first, t_further, how);
    fflush(stdout);
    free_bench_matrix(m);
}

} // namespace

int main(int argc, char **argv)
{
    // Comes first, because read_bandwidth uses 256-bit instructions.
    require_vector_unit();
    bench_config_t cfg;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--dims") cfg.dims = parse_list(argv[i + 1]);
        else if (opt == "--dense") cfg.dense = parse_list(argv[i + 1]);
        else if (opt == "--threads") cfg.threads = parse_list(argv[i + 1]);
        else if (opt == "--full-limit") cfg.full_limit = std::stol(argv[i + 1]);
        else if (opt == "--sample-steps") cfg.sample_steps = std::stol(argv[i + 1]);
        else if (opt == "--verbose") cfg.info_level = (int)std::stol(argv[i + 1]);
        else {
            fprintf(stderr, "unknown option %s\n", argv[i]);
            return 1;
        }
    }
    printf("reference read bandwidth (256-bit loads over 1 GiB):");
    for (long t : cfg.threads) printf("  %ld thread(s) %.2f GB/s", t, read_bandwidth((int)t) / 1e9);
    printf("\n\n%6s %6s %6s %4s %7s %10s %9s %10s %10s\n", "D", "dense", "nrows", "thr", "steps",
           "matrix s", "GB/s", "first s", "further s");
    // The fixed seed makes the sequence of cases repeatable. The generator runs on from case to
    // case, so two thread counts get different random matrices even at equal D and density.
    std::mt19937_64 rng(2024);
    for (long D : cfg.dims)
        for (long dense : cfg.dense)
            for (long t : cfg.threads) run_case(rng, (szmat_t)D, dense, (int)t, cfg);
    return 0;
}
