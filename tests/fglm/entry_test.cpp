// Entry points on multiplication matrices of algebras with known parametrizations.
#include "fglm_test_util.h"

#include <gtest/gtest.h>

#include <flint/ulong_extras.h>
#include <functional>
#include <omp.h>

namespace {

// Lies 29 below 1518500212, the largest modulus that PrimeBoundary shows to pass the size test, so
// sums and products run close to their upper limits.
const mod_t kLimitPrime = 1518500183;
const mod_t kPrime = 1073741827;

// Owns the three results of one first-prime run and frees them together. Copying is deleted
// because two copies would free the same pointers. After a refused run the pointers are still null
// and are passed to the free functions as they are.
struct run_t {
    param_t *param = nullptr;
    fglm_data_t *data = nullptr;
    fglm_bms_data_t *bms = nullptr;
    // Starts at 1, so a test that expects 0 proves that the entry point wrote the flag itself.
    int success = 1;
    std::string err;
    run_t() = default;
    run_t(const run_t &) = delete;
    run_t &operator=(const run_t &) = delete;
    ~run_t()
    {
        free_fglm_param(param);
        free_fglm_data(data);
        free_fglm_bms_data(bms);
    }
};

// Runs the first-prime entry point and keeps its stderr text in r. A prime of 0 means the case's
// own modulus; another value passes a modulus the matrix was not built for, as the refusal tests
// do. Give it a fresh r, since the pointers are overwritten without being freed.
void trace(run_t &r, const fglm_case_t &cs, int threads = 1, int info = 0, mod_t prime = 0)
{
    const stat_t st = make_stat(threads);
    testing::internal::CaptureStderr();
    r.param = nmod_fglm_compute_trace_data(cs.matrix, prime ? prime : cs.p, cs.nvars, cs.block_size,
                                           cs.nlins, cs.linvars.data(), cs.lineqs.data(),
                                           cs.squvars.data(), info, &r.data, &r.bms, &r.success, &st);
    r.err = testing::internal::GetCapturedStderr();
}

// Runs the further-prime entry point on work data left by an earlier trace or allocated by hand.
// It returns 0 for a good prime and 1 for a bad or refused one, and param is overwritten in place.
// With err null, stderr is not captured and messages reach the console.
int apply(param_t *param, fglm_data_t *data, fglm_bms_data_t *bms, const fglm_case_t &cs,
          int64_t deg_init, int threads = 1, std::string *err = nullptr, mod_t prime = 0)
{
    const stat_t st = make_stat(threads);
    if (err) testing::internal::CaptureStderr();
    const int bad = nmod_fglm_compute_apply_trace_data(
        cs.matrix, prime ? prime : cs.p, param, cs.nvars, cs.block_size, cs.nlins, cs.linvars.data(),
        cs.lineqs.data(), cs.squvars.data(), data, bms, deg_init, 0, &st);
    if (err) *err = testing::internal::GetCapturedStderr();
    return bad;
}

// The ASSERT returns from this helper only, not from the calling test. A test that goes on to
// dereference param itself therefore needs its own ASSERT_NE. The coordinates in e are stored
// negated, as expected_from_points builds them.
void expect_param(const param_t *param, const expected_param_t &e, const std::string &what)
{
    ASSERT_NE(param, nullptr) << what;
    EXPECT_EQ(coeffs_of(param->elim), e.elim) << what;
    EXPECT_EQ(coeffs_of(param->denom), u64vec{1}) << what;
    for (size_t i = 0; i < e.coords.size(); i++) EXPECT_EQ(coeffs_of(param->coords + i), e.coords[i]) << what << " x_" << i;
}

// Compares coefficients only; nmod_poly_equal does not look at the modulus, so both sides must
// belong to the same prime for the answer to mean anything. There are nvars - 1 coordinate
// polynomials, because the last variable is the parameter t.
bool same_param(const param_t *a, const param_t *b)
{
    if (!nmod_poly_equal(a->elim, b->elim) || !nmod_poly_equal(a->denom, b->denom)) return false;
    for (int64_t i = 0; i + 1 < a->nvars; i++)
        if (!nmod_poly_equal(a->coords + i, b->coords + i)) return false;
    return true;
}

// Value at t = a of a polynomial given by coefficients.
uint64_t eval(const u64vec &c, uint64_t a, uint64_t p)
{
    // Horner's rule from the leading coefficient down: c = {1, 2, 3} at a = 2 goes 3, 8, 17. An
    // empty vector is the zero polynomial and gives 0.
    uint64_t v = 0;
    for (size_t i = c.size(); i-- > 0;) v = (mulmod(v, a, p) + c[i]) % p;
    return v;
}

// Points where x_0 = 3 x_1 + 5 t + 7 and, with three variables or more, x_1 = 2 t + 1.
std::vector<u64vec> points_with_linear_coordinates(std::mt19937_64 &rng, int64_t D, int64_t n, uint64_t p, int linear)
{
    auto pts = random_points(rng, D, n, p);
    // x_1 has to be rewritten before x_0, which is computed from the new x_1. With linear = 2 and
    // t = 4, x_1 becomes 9 and x_0 becomes 27 + 20 + 7 = 54. The last coordinate is not touched,
    // so the values of t stay distinct. With two variables x_1 is t itself and x_0 is 8t + 7.
    for (auto &x : pts) {
        const uint64_t t = x[n - 1];
        if (linear >= 2 && n >= 3) x[1] = (2 * t + 1) % p;
        if (linear >= 1) x[0] = (3 * x[1] + mulmod(5, t, p) + 7) % p;
    }
    return pts;
}

} // namespace

TEST(FglmEntry, ShapePositionPointsGiveInterpolation)
{
    std::mt19937_64 rng(100);
    // The rows cover one variable, a single point, generic points and points with one or two
    // linear coordinates, under small and large moduli.
    struct { mod_t p; int64_t n, D; int linear; } cases[] = {
        {kPrime, 1, 1, 0},       {kPrime, 1, 12, 0},     {kPrime, 2, 2, 0},
        {kPrime, 2, 30, 0},      {kLimitPrime, 3, 25, 0}, {65521, 4, 12, 0},
        {kPrime, 3, 90, 0},      {kPrime, 2, 20, 1},      {kLimitPrime, 3, 15, 1},
        {kPrime, 4, 40, 2},      {kPrime, 3, 1, 0},       {kLimitPrime, 2, 1, 0}};
    for (auto c : cases) {
        const auto pts = points_with_linear_coordinates(rng, c.D, c.n, c.p, c.linear);
        fglm_case_t cs;
        ASSERT_TRUE(build_case(cs, evaluations(pts), c.n, c.p));
        // Makes sure build_case really found the planted relations; otherwise the case would
        // quietly test the generic path.
        if (c.linear) {
            ASSERT_EQ(cs.nlins, c.linear);
        }
        // A single point leaves only the monomial 1 in the staircase, so each variable, t
        // included, is a constant given by a linear equation, and block_size is 0.
        if (c.D == 1) {
            ASSERT_EQ(cs.nlins, c.n);
        }
        const expected_param_t want = expected_from_points(pts, c.n, c.p);
        for (int threads : {1, 8}) {
            run_t r;
            trace(r, cs, threads);
            const std::string what = "p=" + std::to_string(c.p) + " n=" + std::to_string(c.n) +
                                     " D=" + std::to_string(c.D) + " threads=" + std::to_string(threads);
            expect_param(r.param, want, what);
            EXPECT_EQ(r.success, 1) << what;
            // A run with info 0 must print nothing at all.
            EXPECT_EQ(r.err, "") << what;
        }
    }
}

TEST(FglmEntry, VerboseRunReportsItsSteps)
{
    std::mt19937_64 rng(7);
    const auto pts = random_points(rng, 20, 2, kPrime);
    fglm_case_t cs;
    ASSERT_TRUE(build_case(cs, evaluations(pts), 2, kPrime));
    run_t r;
    trace(r, cs, 2, 1);
    expect_param(r.param, expected_from_points(pts, 2, kPrime), "verbose");
    char head[64];
    // The row count depends on the staircase, so the expected header is formatted from the matrix
    // instead of being written out.
    snprintf(head, sizeof head, "[20, %u], Non trivial / Trivial = ", cs.matrix->nrows);
    for (const char *line : {(const char *)head, "Density of non-trivial part ", "Time spent to generate sequence (elapsed): ",
                             "Time spent to compute eliminating polynomial (elapsed): ",
                             "Elimination polynomial has degree 20.\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

// Two points share t (and x_1), so x_0 is not a function of t: the check reports it.
TEST(FglmEntry, SharedLastCoordinateIsNotGeneric)
{
    std::mt19937_64 rng(12);
    for (int differ_in_x1 = 0; differ_in_x1 < 2; differ_in_x1++) {
        auto pts = random_points(rng, 13, 3, kPrime);
        // The twin copies the first point and changes x_0, so two points now share one value of t.
        // If x_1 stays equal, it is still a function of t and only x_0 fails; if x_1 changes too,
        // neither coordinate is a function of t.
        u64vec twin = pts[0];
        twin[0] = (twin[0] + 1) % kPrime;
        if (differ_in_x1) twin[1] = (twin[1] + 1) % kPrime;
        pts.push_back(twin);
        fglm_case_t cs;
        ASSERT_TRUE(build_case(cs, evaluations(pts), 3, kPrime));
        // Index 0 belongs to the monomial 1, so a nonzero entry means that the square of that
        // variable lies in the staircase. Both squares must be there for the check to have
        // something to compare.
        ASSERT_NE(cs.squvars[0], 0u);
        ASSERT_NE(cs.squvars[1], 0u);
        // The twin is dropped here because its t has been seen already, so the expected elim has
        // degree 13 although the algebra has dimension 14.
        const expected_param_t want = expected_from_points(pts, 3, kPrime);
        run_t r;
        trace(r, cs, 1, 1);
        ASSERT_NE(r.param, nullptr);
        EXPECT_EQ(r.success, 0);
        EXPECT_EQ(coeffs_of(r.param->elim), want.elim);
        if (differ_in_x1) {
            EXPECT_NE(r.err.find("Ideal not in generic position, parametrizations are not correct\n"), std::string::npos) << r.err;
        } else {
            // Coordinates are counted from the one next to t: the first correct one is x_1, stored
            // at coords + 1, and x_0 is the one that fails.
            EXPECT_NE(r.err.find("Only the first 1 parametrizations of the radical ideal are correct\n"), std::string::npos) << r.err;
            EXPECT_EQ(coeffs_of(r.param->coords + 1), want.coords[1]);
        }
        // Away from the shared root every coordinate is right.
        for (size_t k = 1; k + 1 < pts.size(); k++)
            for (int i = 0; i < 2; i++)
                EXPECT_EQ(eval(coeffs_of(r.param->coords + i), pts[k][2], kPrime), (kPrime - pts[k][i]) % kPrime);
    }
}

// A double point along a direction that moves t: the minimal polynomial has a square
// factor, elim its squarefree part, and the coordinates are those of the radical.
TEST(FglmEntry, DoublePointGivesRadicalParametrization)
{
    std::mt19937_64 rng(13);
    for (int64_t n : {2, 3}) {
        const auto pts = random_points(rng, 14, n, kPrime);
        auto fun = evaluations(pts);
        u64vec dir(n);
        for (auto &x : dir) x = rng() % kPrime;
        // The derivative along dir must change t. With a last component of 0 the functional would
        // vanish on each power of t, and the factor of this point in the minimal polynomial would
        // stay simple.
        dir[n - 1] = 1;
        fun.push_back({pts[3], dir});
        fglm_case_t cs;
        ASSERT_TRUE(build_case(cs, fun, n, kPrime));
        run_t r;
        trace(r, cs, 2);
        expect_param(r.param, expected_from_points(pts, n, kPrime), "n=" + std::to_string(n));
        EXPECT_EQ(r.success, 1);
        // V1 keeps the full minimal polynomial with its square factor, of degree 14 + 1 = 15,
        // while elim has degree 14.
        EXPECT_EQ(coeffs_of(r.bms->BMS->V1), matrix_minpoly(cs.matrix));
        EXPECT_EQ(nmod_poly_degree(r.bms->BMS->V1), 15);
    }
}

TEST(FglmEntry, UnivariateSquareKeepsSuccess)
{
    fglm_case_t cs;
    cs.p = kPrime;
    cs.nvars = 1;
    cs.block_size = 1;
    // Written by hand, this is GF(p)[t]/(t^2): t times b_0 is b_1, and t times b_1 is zero. The
    // dense row stays as alloc_matrix zeroed it, so both of its entries count as trailing zeros
    // and dst is 2. The minimal polynomial is t^2 and its squarefree part is t, hence {0, 1}.
    cs.matrix = alloc_matrix(2, 1, kPrime);
    cs.matrix->triv_idx[0] = 0;
    cs.matrix->triv_pos[0] = 1;
    cs.matrix->dense_idx[0] = 1;
    cs.matrix->dst[0] = 2;
    run_t r;
    trace(r, cs);
    ASSERT_NE(r.param, nullptr);
    EXPECT_EQ(coeffs_of(r.param->elim), (u64vec{0, 1}));
    EXPECT_EQ(r.success, 1);
}

// t b_i = b_{i+1 mod D}: the algebra GF(p)[t]/(t^D - 1), no dense row at all.
TEST(FglmEntry, MatrixWithoutDenseRows)
{
    const szmat_t D = 9;
    fglm_case_t cs;
    cs.p = kPrime;
    cs.nvars = 1;
    cs.block_size = 1;
    cs.matrix = alloc_matrix(D, 0, kPrime);
    for (szmat_t i = 0; i < D; i++) {
        cs.matrix->triv_idx[i] = i;
        // The wrap-around sends the last basis element back to b_0, which is the relation t^9 = 1.
        // Each row is then trivial, and the dense arrays have length zero.
        cs.matrix->triv_pos[i] = (i + 1) % D;
    }
    run_t r;
    trace(r, cs, 4, 1);
    ASSERT_NE(r.param, nullptr);
    u64vec want(D + 1, 0);
    // The coefficient -1 of t^9 - 1 is stored as its residue p - 1.
    want[0] = kPrime - 1;
    want[D] = 1;
    EXPECT_EQ(coeffs_of(r.param->elim), want);
    EXPECT_NE(r.err.find("[9, 0], Non trivial / Trivial = 0.00%\nDensity of non-trivial part 0.00%\n"), std::string::npos) << r.err;
}

TEST(FglmEntry, PrimeBoundary)
{
    std::mt19937_64 rng(2);
    const auto pts = random_points(rng, 6, 2, 1000);
    fglm_case_t cs;
    ASSERT_TRUE(build_case(cs, evaluations(pts), 2, 1000003));
    {
        run_t r;
        // The matrix belongs to 1000003 and only the modulus argument is out of range. The data
        // pointer must stay null, so a refusal hands nothing over to the caller.
        trace(r, cs, 1, 0, 1518500213);
        EXPECT_EQ(r.param, nullptr);
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(r.success, 0);
        EXPECT_EQ(r.err, "Prime 1518500213 is too large.\nOne needs to use updated linear algebra fglm functions\n");
    }
    // The boundary itself passes the size test; it is composite, and refused as such
    // instead of letting a FLINT inversion abort.
    {
        run_t r;
        trace(r, cs, 1, 0, 1518500212);
        EXPECT_EQ(r.param, nullptr);
        EXPECT_EQ(r.success, 0);
        EXPECT_EQ(r.err, "Modulus 1518500212 is not prime.\n");
    }
    // The further-prime entry point needs param and work data from a successful run, so one is
    // made at the case's own prime before the refusals are tried.
    run_t first;
    trace(first, cs);
    ASSERT_NE(first.param, nullptr);
    std::string err;
    EXPECT_EQ(apply(first.param, first.data, first.bms, cs, 6, 1, &err, 1518500213), 1);
    EXPECT_EQ(err, "Prime 1518500213 is too large.\nOne needs to use update linear algebra fglm functions\n");
    EXPECT_EQ(apply(first.param, first.data, first.bms, cs, 6, 1, &err, 1518500212), 1);
    EXPECT_EQ(err, "Modulus 1518500212 is not prime.\n");
}

TEST(FglmEntry, InconsistentInputIsRefused)
{
    std::mt19937_64 rng(3);
    const auto pts = random_points(rng, 10, 3, kPrime);
    const char *matrix_msg = "Invalid multiplication matrix for the change of ordering.\n";
    const char *vars_msg = "Invalid variable data for the change of ordering.\n";
    // Each row breaks a single rule of a case that is otherwise valid, and names the message it
    // must cause. Indices equal to ncols are one past the end, the smallest value that is out of
    // range.
    struct { const char *what; const char *msg; std::function<void(fglm_case_t &)> spoil; } cases[] = {
        {"entry not reduced", matrix_msg, [](fglm_case_t &c) { c.matrix->dense_mat[3] = kPrime; }},
        {"trivial row out of range", matrix_msg, [](fglm_case_t &c) { c.matrix->triv_pos[0] = c.matrix->ncols; }},
        {"trailing zeros beyond the row", matrix_msg, [](fglm_case_t &c) { c.matrix->dst[0] = c.matrix->ncols + 1; }},
        {"block size", vars_msg, [](fglm_case_t &c) { c.block_size = 2; }},
        {"linear count", vars_msg, [](fglm_case_t &c) { c.nlins = 1; }},
        {"square outside the staircase", vars_msg, [](fglm_case_t &c) { c.squvars[0] = c.matrix->ncols; }},
    };
    for (auto &c : cases) {
        fglm_case_t cs;
        ASSERT_TRUE(build_case(cs, evaluations(pts), 3, kPrime));
        // The rows for block size and linear count rely on this start: block_size is nvars -
        // nlins, here 3 - 0, so changing either number alone contradicts the other.
        ASSERT_EQ(cs.block_size, 3);
        run_t good;
        // This run must come before spoil, because the apply call below needs valid work data to
        // show that the refusal comes from the spoiled case.
        trace(good, cs);
        ASSERT_NE(good.param, nullptr);
        c.spoil(cs);
        run_t r;
        trace(r, cs);
        EXPECT_EQ(r.param, nullptr) << c.what;
        EXPECT_EQ(r.success, 0) << c.what;
        EXPECT_EQ(r.err, c.msg) << c.what;
        std::string err;
        EXPECT_EQ(apply(good.param, good.data, good.bms, cs, 10, 1, &err), 1) << c.what;
        EXPECT_EQ(err, c.msg) << c.what;
    }
}

// The work data of the first prime serves thirty further primes: each result equals a
// fresh first-prime computation and the interpolation, with 1, 2 and 8 threads.
TEST(FglmEntry, FurtherPrimesReuseWorkData)
{
    std::mt19937_64 rng(31);
    const int64_t n = 4, D = 36;
    // The modulus 0 is not used here, as the bound 2^20 sets the range; the points are plain
    // integers. Their last coordinates are distinct and smaller than each prime below, so they
    // stay distinct after reduction and the degree D is kept.
    auto ipts = random_points(rng, D, n, 0, 1u << 20);
    for (auto &x : ipts) x[0] = 3 * x[1] + 5 * x[3] + 7; // x_0 linear over the integers
    std::vector<mod_t> primes;
    mod_t q = (mod_t)n_nextprime(1u << 30, 1);
    const mod_t first = q;
    // Each prime continues from the previous one, so the list holds 29 consecutive primes above
    // first, and kLimitPrime is added as the thirtieth.
    for (int i = 0; i < 29; i++) primes.push_back(q = (mod_t)n_nextprime(q, 1));
    primes.push_back(kLimitPrime);

    fglm_case_t cs;
    ASSERT_TRUE(build_case(cs, evaluations(reduce_points(ipts, first)), n, first));
    ASSERT_EQ(cs.nlins, 1);
    run_t r;
    trace(r, cs);
    ASSERT_NE(r.param, nullptr);
    expect_param(r.param, expected_from_points(reduce_points(ipts, first), n, first), "first prime");
    for (mod_t p : primes) {
        const auto red = reduce_points(ipts, p);
        fglm_case_t other;
        // Passing the first prime's staircase keeps the monomial basis, and with it the matrix
        // layout, the same. The work data in r was sized for that layout, so a basis chosen afresh
        // could not be relied on here.
        ASSERT_TRUE(build_case(other, evaluations(red), n, p, &cs.staircase)) << p;
        ASSERT_EQ(other.matrix->nrows, cs.matrix->nrows);
        run_t fresh;
        trace(fresh, other);
        ASSERT_NE(fresh.param, nullptr) << p;
        expect_param(fresh.param, expected_from_points(red, n, p), "fresh " + std::to_string(p));
        for (int threads : {1, 2, 8}) {
            std::string err;
            // The same param, data and bms are used again for each prime and thread count. State
            // left over from an earlier call would show up as a difference from the fresh run.
            ASSERT_EQ(apply(r.param, r.data, r.bms, other, D, threads, &err), 0) << p << err;
            EXPECT_EQ(r.param->charac, p);
            EXPECT_TRUE(same_param(r.param, fresh.param)) << "p=" << p << " threads=" << threads;
        }
    }
}

// The driver's per-prime region: one prime per thread, each with its own copies.
TEST(FglmEntry, ConcurrentFurtherPrimes)
{
    std::mt19937_64 rng(32);
    const int64_t n = 3, D = 30;
    const auto ipts = random_points(rng, D, n, 0, 1u << 20);
    const int slots = 8;
    std::vector<mod_t> primes;
    mod_t q = (mod_t)n_nextprime(1500000000u, 1);
    // There are slots + 1 primes: primes[0] fixes the staircase and the allocations, and slot i
    // works modulo primes[i + 1].
    for (int i = 0; i <= slots; i++) primes.push_back(q = (mod_t)n_nextprime(q, 1));
    fglm_case_t first;
    ASSERT_TRUE(build_case(first, evaluations(reduce_points(ipts, primes[0])), n, primes[0]));
    std::vector<fglm_case_t> cases(slots);
    std::vector<param_t *> params(slots);
    std::vector<fglm_data_t *> datas(slots);
    std::vector<fglm_bms_data_t *> bmss(slots);
    for (int i = 0; i < slots; i++) {
        ASSERT_TRUE(build_case(cases[i], evaluations(reduce_points(ipts, primes[i + 1])), n, primes[i + 1],
                               &first.staircase));
        // The structures are set up for primes[0], not for the slot's own prime, so each call has
        // to move them to its modulus.
        params[i] = allocate_fglm_param(primes[0], n);
        datas[i] = allocate_fglm_data(first.matrix->nrows, D, n);
        bmss[i] = allocate_fglm_bms_data(D, primes[0]);
    }
    // The start value -1 differs from both return values, so a slot that was not run cannot pass
    // for a good one.
    std::vector<int> bad(slots, -1);
    const stat_t st = make_stat(1);
#pragma omp parallel for num_threads(slots)
    // Each iteration writes only to the entries of its own index; st and the cases are only read.
    // The results are checked after the parallel region, in slot order.
    for (int i = 0; i < slots; i++) {
        const fglm_case_t &c = cases[i];
        bad[i] = nmod_fglm_compute_apply_trace_data(c.matrix, c.p, params[i], n, c.block_size, c.nlins,
                                                    c.linvars.data(), c.lineqs.data(), c.squvars.data(),
                                                    datas[i], bmss[i], D, 0, &st);
    }
    for (int i = 0; i < slots; i++) {
        EXPECT_EQ(bad[i], 0);
        expect_param(params[i], expected_from_points(reduce_points(ipts, primes[i + 1]), n, primes[i + 1]),
                     "slot " + std::to_string(i));
        free_fglm_param(params[i]);
        free_fglm_data(datas[i]);
        free_fglm_bms_data(bmss[i]);
    }
}

TEST(FglmEntry, FurtherPrimeWithAnotherDegreeIsBad)
{
    std::mt19937_64 rng(33);
    const auto pts = random_points(rng, 8, 2, kPrime);
    fglm_case_t cs;
    ASSERT_TRUE(build_case(cs, evaluations(pts), 2, kPrime));
    run_t r;
    trace(r, cs);
    std::string err;
    // The algebra has dimension 8, so the expected degree 9 cannot be met and the prime counts as
    // bad. The second call, with the right degree, shows that the same work data is still usable
    // after that.
    EXPECT_EQ(apply(r.param, r.data, r.bms, cs, 9, 1, &err), 1);
    EXPECT_EQ(err, "Warning: Degree of elim poly = 8\n");
    EXPECT_EQ(apply(r.param, r.data, r.bms, cs, 8, 1, &err), 0);
    expect_param(r.param, expected_from_points(pts, 2, kPrime), "after a bad prime");
}

// Non-shape apply: a double point keeps the degree below D and the result radical.
TEST(FglmEntry, FurtherPrimeOutsideShapePosition)
{
    std::mt19937_64 rng(34);
    const auto pts = random_points(rng, 10, 2, kPrime);
    auto fun = evaluations(pts);
    fun.push_back({pts[0], {5, 1}});
    fglm_case_t cs;
    ASSERT_TRUE(build_case(cs, fun, 2, kPrime));
    run_t r;
    trace(r, cs);
    ASSERT_NE(r.param, nullptr);
    for (int threads : {1, 2}) {
        // The expected degree is 10, the number of distinct points and the degree of elim,
        // although the matrix has 11 columns because of the extra derivative.
        ASSERT_EQ(apply(r.param, r.data, r.bms, cs, 10, threads), 0);
        expect_param(r.param, expected_from_points(pts, 2, kPrime), "apply");
    }
}

// The squares check on the sequence of a non-radical algebra: silent on the true
// sequence, reports the variable whose column was perturbed.
TEST(FglmEntry, SquaresCheckDetectsPerturbedSequence)
{
    std::mt19937_64 rng(35);
    const int64_t n = 3;
    const auto pts = random_points(rng, 12, n, kPrime);
    auto fun = evaluations(pts);
    fun.push_back({pts[1], {4, 9, 1}});
    fglm_case_t cs;
    ASSERT_TRUE(build_case(cs, fun, n, kPrime));
    ASSERT_NE(cs.squvars[0], 0u);
    ASSERT_NE(cs.squvars[1], 0u);
    const szmat_t D = cs.matrix->ncols;
    const stat_t st = make_stat(1);
    for (int perturbed_column = 0; perturbed_column <= 2; perturbed_column++) {
        fglm_data_t *data = allocate_fglm_data(cs.matrix->nrows, D, n);
        // These steps repeat by hand what the entry point otherwise does, so that the sequence can
        // be changed between its generation and the check.
        for (szmat_t i = 0; i < D; i++) data->vecinit[i] = (CF_t)(rng() % kPrime);
        // The staircase begins 1, x_2, x_1, x_0. Column 0 takes the value at 1, and the later
        // columns skip index 1, which is t itself: column 1 reads index 2 for x_1, and column 2
        // reads index 3 for x_0.
        for (int64_t c = 0; c < cs.block_size; c++) data->res[c] = data->vecinit[c ? c + 1 : 0];
        generate_sequence_verif(cs.matrix, data, cs.block_size, D, cs.squvars.data(), cs.linvars.data(), n, kPrime, &st);
        if (perturbed_column) {
            // One entry in a random row is shifted by 1, which is enough to break the relation for
            // the variable of that column.
            CF_t &e = data->res[(rng() % D) * cs.block_size + perturbed_column];
            e = (CF_t)((e + 1) % kPrime);
        }
        fglm_bms_data_t *bms = allocate_fglm_bms_data(D, kPrime);
        // Twice the dimension, here 26 terms for D = 13, is enough for Berlekamp-Massey to
        // determine a recurrence of order up to D.
        nmod_berlekamp_massey_add_points(bms->BMS, data->pts, 2 * D);
        nmod_berlekamp_massey_reduce(bms->BMS);
        nmod_poly_make_monic(bms->BMS->V1, bms->BMS->V1);
        param_t *par = allocate_fglm_param(kPrime, n);
        nmod_poly_factor_squarefree(bms->sqf, bms->BMS->V1);
        // Multiplying the squarefree factors without their exponents gives the radical: degree 13
        // drops to 12 here.
        nmod_poly_one(par->elim);
        for (slong i = 0; i < bms->sqf->num; i++) nmod_poly_mul(par->elim, par->elim, bms->sqf->p + i);
        // The return value tells where the check stopped: the number of the perturbed column, or n
        // when each variable passes.
        EXPECT_EQ(compute_parametrizations_non_shape_position_case(par, data, bms, D, cs.block_size, cs.nlins,
                                                                   cs.linvars.data(), cs.lineqs.data(),
                                                                   cs.squvars.data(), n, kPrime),
                  perturbed_column ? perturbed_column : n);
        if (!perturbed_column) expect_param(par, expected_from_points(pts, n, kPrime), "unperturbed");
        free_fglm_param(par);
        free_fglm_bms_data(bms);
        free_fglm_data(data);
    }
}

// 1, 2 and 8 threads give the same parametrization at the first and at a further prime,
// and elim is the minimal polynomial of the matrix (products this small stay on one
// thread; the split products are checked by the kernel test).
TEST(FglmEntry, ThreadCountsAgree)
{
    std::mt19937_64 rng(36);
    const szmat_t D = 410, nrows = 320;
    // The matrix entries are reduced modulo kPrime and p2 is larger, so the same matrix is valid
    // input for p2 without any change.
    const mod_t p2 = (mod_t)n_nextprime(kPrime, 1);
    fglm_case_t cs;
    cs.p = kPrime;
    cs.nvars = 3; // b_1 = t, b_2 = x_1, b_3 = x_0, squares at b_4 and b_5
    cs.block_size = 3;
    cs.linvars = {0, 0, 0};
    cs.squvars = {4, 5};
    // The matrix comes from no point set, so there is no interpolation to compare with. elim is
    // checked against matrix_minpoly, and the coordinates are compared between runs.
    cs.matrix = random_layout_matrix(rng, D, nrows, kPrime, true);
    const u64vec minpoly = matrix_minpoly(cs.matrix);
    // The minimal polynomial has full degree 410, so elim can reach degree D and the apply calls
    // below can expect exactly that degree.
    ASSERT_EQ(minpoly.size(), D + 1u);
    run_t one;
    trace(one, cs, 1);
    ASSERT_NE(one.param, nullptr);
    EXPECT_EQ(coeffs_of(one.param->elim), minpoly);
    // This overwrites one.param with the result modulo p2. The comparison in the loop is therefore
    // made after r has been moved to p2 as well.
    ASSERT_EQ(apply(one.param, one.data, one.bms, cs, D, 1, nullptr, p2), 0);
    for (int threads : {2, 8}) {
        run_t r;
        trace(r, cs, threads);
        ASSERT_NE(r.param, nullptr);
        EXPECT_EQ(coeffs_of(r.param->elim), minpoly);
        // Guards the comparison below from passing on two results that are both zero.
        for (int64_t i = 0; i < 2; i++) EXPECT_FALSE(nmod_poly_is_zero(r.param->coords + i));
        ASSERT_EQ(apply(r.param, r.data, r.bms, cs, D, threads, nullptr, p2), 0);
        EXPECT_TRUE(same_param(r.param, one.param)) << threads;
    }
}
