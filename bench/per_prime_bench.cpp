// The cost of one further prime of the solving route over the rationals, step by step:
// replay of the trace (through the layout recorded at the learning prime, and through hash
// tables as before), refill of the linear rows and of the multiplication matrix (through the
// layout, and by the staircase walk), the Krylov sequence, and the rest of the change of
// ordering (Berlekamp-Massey and the coordinates: the whole change of ordering minus a
// second Krylov sequence timed on its own). One thread; milliseconds per prime.
//
//   per_prime_bench [-n N] file.q.ms ...   (zero-dimensional systems over the rationals)
#include "fglm/fglm_internal.h"
#include "fglm/libfglm.h"
#include "kelvo/basis.h"
#include "kelvo/engine_input.h"
#include "kelvo/hash.h"
#include "kelvo/replay_layout.h"
#include "kelvo/trace.h"
#include "tarvik/quotient_matrix.h"
#include "tarvik/system_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Seconds summed over the primes. replay and matrix belong to the way through the layout, tables
// and walk to the same two steps through hash tables. fglm is the whole change of ordering, with a
// sequence of its own inside, while krylov is the separately timed one.
struct step_times {
    double replay = 0, tables = 0, matrix = 0, walk = 0, krylov = 0, fglm = 0;
    int primes = 0;
};

// Position in the staircase of the square of every variable but the last (0: outside).
std::vector<uint64_t> squares_table(const int32_t *lmb, int64_t dquot, int64_t nv)
{
    // At least one entry, so that the table is not empty with a single variable.
    std::vector<uint64_t> sq(nv > 1 ? nv - 1 : 1, 0);
    for (int64_t r = 0; r < dquot && nv > 1; ++r) {
        int64_t deg = 0;
        for (int64_t j = 0; j < nv; ++j) deg += lmb[r * nv + j];
        // Degree 2 with an exponent 2 means a pure square. With nv = 3, the row (0,2,0) at r = 4
        // sets sq[1] = 4; (1,1,0) matches nothing, and (0,0,2) is passed over as the square of the
        // last variable.
        for (int64_t j = 0; deg == 2 && j + 1 < nv; ++j)
            if (lmb[r * nv + j] == 2) {
                sq[j] = (uint64_t)r;
                break;
            }
    }
    return sq;
}

// Learns once at the first prime, records the layouts from that, then runs both ways at each
// further prime. The loop reuses the buffers made while learning and overwrites their values.
int bench_system(const char *path, int n)
{
    data_gens_ff_t *g = allocate_data_gens();
    system_file_error_t err;
    if (load_system_file(path, g, &err) != 0) {
        fprintf(stderr, "%s: %s\n", path, err.err_text.c_str());
        return 1;
    }
    engine_options o = engine_options_of(0, 0, 0, g->nvars, g->ngens, 0, 17, 1, 0, 0, 2, 0, 1, 0, 0);
    o.trace = true;
    o.prime_start = 1073741824u;
    o.nr_primes = 1;
    engine_input in;
    if (set_up_engine_input(in, o, g->lens, g->exps, g->mpz_cfs) != 1) return 1;
    prepare_engine_input(in);
    free_data_gens(&g);
    primes_t *lp = (primes_t *)calloc(1, sizeof(primes_t));
    // One prime more than n: p[0] is for learning, p[1] to p[n] are timed.
    generate_lucky_primes(lp, in.bs, 1073741824u, (len_t)n + 1);
    const uint32_t learn = lp->p[0];
    trace_t *trace = initialize_trace();
    bs_t *lbs = f4_trace_learning_phase(trace, in.tht, in.bs, in.bht, in.st, learn);
    set_linear_function_pointer(learn);
    const int64_t nv = in.bht->nv;
    int32_t *lm = leading_monomials_of_basis(lbs, in.bht);
    std::vector<uint64_t> linvars(nv, 0);
    int64_t nlins = 0, dquot = 0;
    uint32_t *lineqs = NULL;
    check_and_set_linear_poly(&nlins, linvars.data(), &lineqs, in.bht, lm, lbs);
    int32_t *lmb = monomial_basis(lbs->lml, nv, lm, &dquot);
    len_t *div_xn = NULL, *len_gb_xn = NULL, *start_cf_gb_xn = NULL;
    // Besides the matrix this fills div_xn, len_gb_xn and start_cf_gb_xn, which the walk needs
    // again at each prime. Without a staircase the matrix stays NULL and the test below ends the
    // run.
    sp_matfglm_t *m = lmb ? build_matrixn_from_bs_trace(&div_xn, &len_gb_xn, &start_cf_gb_xn, lmb, dquot, lbs,
                                                        in.bht, lm, (int)nv, learn, 0)
                          : NULL;
    if (m == NULL) {
        fprintf(stderr, "%s: no zero-dimensional generic staircase\n", path);
        return 1;
    }
    // The variables that no linear form eliminates; the sequence keeps this many values per term.
    const int64_t bsz = nv - nlins;
    std::vector<uint64_t> squvars = squares_table(lmb, dquot, nv);
    fglm_data_t *fd = NULL;
    fglm_bms_data_t *bms = NULL;
    int success = 1;
    in.st->nthrds = 1;
    // fd, bms and param are made here once and reused by the calls in the loop, so they live until
    // the end.
    param_t *param = nmod_fglm_compute_trace_data(m, learn, nv, bsz, nlins, linvars.data(), lineqs, squvars.data(),
                                                  0, &fd, &bms, &success, in.st);
    if (param == NULL) {
        fprintf(stderr, "%s: not in shape position at the learning prime\n", path);
        return 1;
    }
    const int64_t deg = nmod_poly_degree(param->elim);
    bs_t *ref = NULL;
    // ref is the basis that goes with the recorded layout. Only build_quotient_layout reads it, so
    // it is freed before the loop.
    replay_layout_t *layout = record_replay_layout(trace, in.tht, in.bs, in.bht, in.st, learn, &ref);
    quotient_layout_t *q = layout ? build_quotient_layout(m, div_xn, lmb, dquot, ref, in.bht, lm, (int)nv, learn,
                                                          nlins, linvars.data())
                                  : NULL;
    free_basis(&ref);
    if (q == NULL) {
        fprintf(stderr, "%s: no layout\n", path);
        return 1;
    }
    step_times t;
    for (int i = 1; i <= n; ++i) {
        const uint32_t p = lp->p[i];
        double t0 = realtime();
        int differs = 0;
        bs_t *bs = replay_trace_by_layout(layout, trace, in.bs, in.st, p, &differs);
        double t1 = realtime();
        // A prime whose replay fails adds to no sum and is not counted, so the averages stay those
        // of completed primes.
        if (bs == NULL) continue;
        // The linear rows and the matrix must hold their values modulo p before the sequence
        // starts, since both calls below read m.
        fill_linear_rows_by_layout(lineqs, nlins, nv, &q->linear, bs, p);
        fill_matrix_by_layout(m, q, bs, p);
        double t2 = realtime();
        fglm_start_sequence(m, fd, bsz, p);
        generate_sequence_verif(m, fd, bsz, (szmat_t)dquot, squvars.data(), linvars.data(), nv, p, in.st);
        double t3 = realtime();
        // Runs the change of ordering in full, including the sequence just timed, so the
        // difference of the two times is the cost of the rest.
        nmod_fglm_compute_apply_trace_data(m, p, param, nv, bsz, nlins, linvars.data(), lineqs, squvars.data(), fd,
                                           bms, deg, 0, in.st);
        double t4 = realtime();
        t.replay += t1 - t0, t.matrix += t2 - t1, t.krylov += t3 - t2, t.fglm += t4 - t3;
        free_basis(&bs);
        // The second way works on a copy of the hash table, so in.bht stays as it was for the next
        // prime. The copy is made before the clock starts and is not part of the tables column.
        ht_t *ht = copy_hash_table(in.bht, in.st);
        t0 = realtime();
        bs = f4_trace_application_phase(trace, in.tht, in.bs, ht, in.st, p);
        t1 = realtime();
        // Writes the same lineqs and m as the layout did for this prime. The change of ordering
        // has already been timed by then, so it ran on the values from the layout.
        set_linear_poly(nlins, lineqs, linvars.data(), ht, lm, bs);
        build_matrixn_from_bs_trace_application(m, div_xn, len_gb_xn, start_cf_gb_xn, lmb, dquot, bs, ht, lm, (int)nv,
                                                p);
        t2 = realtime();
        t.tables += t1 - t0, t.walk += t2 - t1;
        t.primes++;
        free_basis(&bs);
        free_hash_table(&ht);
    }
    const char *base = path;
    for (const char *c = path; *c; ++c)
        if (*c == '/') base = c + 1;
    // Turns summed seconds into milliseconds per prime: 0.5 s over 20 primes is 50 * 0.5 = 25 ms.
    // With no completed prime it is 0 and the row shows zeros.
    const double k = t.primes ? 1000.0 / t.primes : 0;
    // The cost through the layout only. krylov is left out because fglm already contains a
    // sequence, and tables and walk are there for comparison. The last column divides this total
    // by the replay time.
    const double total = t.replay + t.matrix + t.fglm;
    printf("%-18s %4d %8.2f %8.2f %8.3f %8.3f %8.2f %8.2f %8.2f %6.2f\n", base, t.primes, k * t.replay, k * t.tables,
           k * t.matrix, k * t.walk, k * t.krylov, k * (t.fglm - t.krylov), k * total,
           t.replay > 0 ? total / t.replay : 0.0);
    fflush(stdout);
    free_quotient_layout(&q);
    free_replay_layout(&layout);
    free_fglm_param(param);
    free_fglm_data(fd);
    free_fglm_bms_data(bms);
    free_sp_matfglm(&m);
    free(div_xn), free(len_gb_xn), free(start_cf_gb_xn);
    free(lm), free(lmb), free(lineqs);
    free_basis(&lbs);
    free_trace(&trace);
    free_lucky_primes(&lp);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int n = 20, opt;
    while ((opt = getopt(argc, argv, "n:")) != -1)
        if (opt == 'n') n = atoi(optarg);
    printf("%-18s %4s %8s %8s %8s %8s %8s %8s %8s %6s\n", "ms per prime", "N", "replay", "tables", "matrix", "walk",
           "krylov", "bm+crd", "total", "x rep");
    // One failing system makes the exit status 1, but the remaining files still run.
    int status = 0;
    for (int a = optind; a < argc; ++a) status |= bench_system(argv[a], n);
    return status;
}
