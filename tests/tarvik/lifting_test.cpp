// Lifting of modular parametrizations without the engine: known parametrizations over Q
// are reduced modulo primes as the change of ordering returns them, lifted, and compared
// with their canonical integer form.
#include "param_test_util.h"
#include "tarvik/lifting.h"
#include "tarvik/param_list_files.h"

#include <gtest/gtest.h>

#include <random>

using namespace ptest;

namespace {

struct lift_outcome {
    int primes_used = 0;
    bool confirmed = false;
};

// The route's loop: fold primes in until the result is reconstructed, then check it
// with the next prime (a mismatch folds that prime in as well). With batch > 0 the
// residues are folded by batches of that many primes, as the route folds them.
lift_outcome lift_over(const known_param &kp, const std::vector<uint32_t> &primes, mpz_param_t mp, int period = 1,
                       int nthrds = 1, int batch = 0)
{
    lift_outcome out;
    param_t *np = reduce_known(kp, primes[0]);
    normalize_nmod_param(np);
    param_lifting_t lift;
    initialize_param_lifting(lift, mp, np, primes[0], nthrds);
    lift->parallel_limbs = 1;  // every pass shared among the threads, however small
    lift->defer_images = batch > 0;
    free_param(np);
    out.primes_used = 1;
    bool rerun = true, mcheck = true;
    std::vector<param_t *> waiting;  // stay unchanged until their batch is folded
    for (size_t i = 1; i < primes.size() && (rerun || mcheck); i++) {
        if (batch > 0 && (int)waiting.size() == batch) {
            fold_pending_images(lift);
            for (param_t *w : waiting) free_param(w);
            waiting.clear();
        }
        np = reduce_known(kp, primes[i]);
        normalize_nmod_param(np);
        const int doit = (int)(i % (size_t)period == 0);
        if (!rerun && check_param_modular(mp, np, primes[i], lift->is_lifted, lift->trace_det, 0)) {
            mcheck = false;
        } else {
            rerun = new_rational_reconstruction(mp, lift, np, primes[i], doit, 0) != 1;
            mcheck = true;
        }
        if (batch > 0)
            waiting.push_back(np);
        else
            free_param(np);
        out.primes_used++;
    }
    for (param_t *w : waiting) free_param(w);
    out.confirmed = !rerun && !mcheck;
    if (out.confirmed) mpz_param_set_denom_derivative(mp);
    free_param_lifting(lift);
    return out;
}

// Lifts kp with the given primes and compares with its canonical form.
void expect_lifts(const known_param &kp, const std::vector<uint32_t> &primes, int period = 1)
{
    mpz_param_t mp, want;
    mpz_param_init(mp);
    mpz_param_init(want);
    const lift_outcome out = lift_over(kp, primes, mp, period);
    ASSERT_TRUE(out.confirmed) << "not lifted with " << primes.size() << " primes";
    expected_mpz_param(want, kp);
    expect_same_param(mp, want);
    // one more prime, never used, confirms it
    uint32_t p = *std::max_element(primes.begin(), primes.end());
    do p = next_prime(p); while (!prime_is_good(kp, p));
    param_t *np = reduce_known(kp, p);
    normalize_nmod_param(np);
    std::vector<int> lifted((size_t)kp.nvars, 1);
    trace_det_fglm_mat_t td;
    trace_det_initset(td, 0, 0, 0, 0);
    EXPECT_EQ(check_param_modular(mp, np, p, lifted.data(), td, 0), 1);
    trace_det_clear(td);
    free_param(np);
    mpz_param_clear(mp);
    mpz_param_clear(want);
}

// Random rational points (x_0, ..., x_{n-2}, t) with numerators and denominators of
// about the given bits.
std::vector<std::vector<std::string>> random_points(int nvars, int count, int bits, unsigned seed)
{
    std::mt19937_64 rng(seed);
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, seed);
    std::vector<std::vector<std::string>> pts;
    mpz_t a, b;
    mpz_init(a);
    mpz_init(b);
    for (int j = 0; j < count; j++) {
        std::vector<std::string> row;
        for (int i = 0; i < nvars; i++) {
            mpz_urandomb(a, st, (mp_bitcnt_t)bits);
            mpz_urandomb(b, st, (mp_bitcnt_t)(bits / 2 + 1));
            mpz_add_ui(b, b, 1);
            if (rng() & 1) mpz_neg(a, a);
            char *sa = mpz_get_str(NULL, 10, a), *sb = mpz_get_str(NULL, 10, b);
            row.push_back(std::string(sa) + "/" + sb);
            free(sa);
            free(sb);
        }
        pts.push_back(row);
    }
    mpz_clear(a);
    mpz_clear(b);
    gmp_randclear(st);
    // the t values must be distinct
    std::vector<std::string> ts;
    for (const auto &row : pts) {
        mpq_t q;
        mpq_init(q);
        mpq_set_str(q, row.back().c_str(), 10);
        mpq_canonicalize(q);
        char *s = mpq_get_str(NULL, 10, q);
        ts.push_back(s);
        free(s);
        mpq_clear(q);
    }
    std::sort(ts.begin(), ts.end());
    EXPECT_EQ(std::unique(ts.begin(), ts.end()), ts.end());
    return pts;
}

}  // namespace

// One solution: the witnesses point at coefficient 0, where the first reconstruction
// index would go below 0.
TEST(Lifting, SingleSolution)
{
    known_param kp(2);
    known_from_points(kp, {{"1/3", "2"}});
    expect_lifts(kp, good_primes(kp, 40));
}

TEST(Lifting, ChosenPointsAndFixtureParametrizations)
{
    {
        known_param kp(3);
        known_from_points(kp, {{"1", "2/3", "-1"}, {"-5/7", "0", "1/2"}, {"3/11", "4", "3"}, {"0", "-1/9", "7/5"},
                               {"2", "5", "-4/3"}, {"-8", "1/2", "9"}});
        expect_lifts(kp, good_primes(kp, 60));
    }
    for (const char *name : {"q/tiny-circles.I.txt", "q/rand-n3-d2.I.txt"}) {
        const std::string text = read_file(data_path(name));
        mpz_param_array_t list;
        ASSERT_EQ(read_param_list_buffer((const unsigned char *)text.data(), text.size(), 0, list), 1);
        known_param kp(list->params[0]->nvars);
        known_from_mpz_param(kp, list->params[0]);
        expect_lifts(kp, good_primes(kp, 80));
        // the lifted form is the one in the file (which is in lowest terms)
        mpz_param_t want;
        mpz_param_init(want);
        expected_mpz_param(want, kp);
        expect_same_param(want, list->params[0]);
        mpz_param_clear(want);
        mpz_param_array_clear(list);
    }
}

// Many primes are needed: the witnesses, the start index of the vector reconstruction
// and the fall-back bounds all come into play; a reconstruction period > 1 too.
TEST(Lifting, LargeCoefficientsNeedManyPrimes)
{
    known_param kp(4);
    known_from_points(kp, random_points(4, 18, 70, 21));
    expect_lifts(kp, good_primes(kp, 400));
    expect_lifts(kp, good_primes(kp, 400), 3);
}

// The Chinese remaindering and the vector reconstructions shared among threads, and the
// residues folded by batches (a reconstruction within a batch folds what waits first):
// the same parametrization after the same number of primes as with one thread.
TEST(Lifting, ThreadsChangeNothing)
{
    known_param kp(3);
    known_from_points(kp, random_points(3, 40, 16, 8));
    const std::vector<uint32_t> ps = good_primes(kp, 200);
    mpz_param_t serial, want;
    mpz_param_init(serial);
    mpz_param_init(want);
    expected_mpz_param(want, kp);
    const lift_outcome one = lift_over(kp, ps, serial, 3, 1);
    ASSERT_TRUE(one.confirmed);
    expect_same_param(serial, want);
    for (int nthrds : {2, 5}) {
        mpz_param_t mp;
        mpz_param_init(mp);
        const lift_outcome many = lift_over(kp, ps, mp, 3, nthrds);
        EXPECT_TRUE(many.confirmed) << nthrds;
        EXPECT_EQ(many.primes_used, one.primes_used) << nthrds;
        expect_same_param(mp, serial);
        mpz_param_clear(mp);
        for (int batch : {1, nthrds, 7}) {
            mpz_param_t mb;
            mpz_param_init(mb);
            const lift_outcome batched = lift_over(kp, ps, mb, 3, nthrds, batch);
            EXPECT_TRUE(batched.confirmed) << nthrds << " " << batch;
            EXPECT_EQ(batched.primes_used, one.primes_used) << nthrds << " " << batch;
            expect_same_param(mb, serial);
            mpz_param_clear(mb);
        }
    }
    mpz_param_clear(serial);
    mpz_param_clear(want);
}

TEST(Lifting, TheOrderOfThePrimesDoesNotMatter)
{
    known_param kp(3);
    known_from_points(kp, random_points(3, 9, 40, 5));
    std::vector<uint32_t> ps = good_primes(kp, 200);
    std::mt19937 rng(17);
    for (int round = 0; round < 3; round++) {
        std::shuffle(ps.begin(), ps.end(), rng);
        expect_lifts(kp, ps);
    }
}

TEST(Lifting, OneVariableAndZeroCoordinate)
{
    {
        known_param kp(1);
        known_from_points(kp, {{"1/2"}, {"-3/5"}, {"7"}});
        expect_lifts(kp, good_primes(kp, 40));
    }
    known_param kp(3);
    known_from_points(kp, {{"0", "1/3", "1"}, {"0", "2", "2"}, {"0", "-5", "3"}});
    mpz_param_t mp;
    mpz_param_init(mp);
    ASSERT_TRUE(lift_over(kp, good_primes(kp, 40), mp).confirmed);
    EXPECT_EQ(mp->coords[0]->length, 0);
    EXPECT_EQ(mpz_cmp_ui(mp->cfs[0], 1), 0);
    mpz_param_clear(mp);
}

// A lifted parametrization checked against primes whose images were altered.
TEST(Lifting, CheckFindsEveryMismatch)
{
    known_param kp(3);
    known_from_points(kp, {{"1", "2/3", "-1"}, {"-5/7", "0", "1/2"}, {"3/11", "4", "3"}, {"0", "-1/9", "7/5"}});
    mpz_param_t mp;
    mpz_param_init(mp);
    const std::vector<uint32_t> ps = good_primes(kp, 61);
    ASSERT_TRUE(lift_over(kp, std::vector<uint32_t>(ps.begin(), ps.end() - 1), mp).confirmed);
    const uint32_t p = ps.back();
    trace_det_fglm_mat_t td;
    trace_det_initset(td, 0, 0, 0, 0);
    auto fresh = [&]() {
        param_t *np = reduce_known(kp, p);
        normalize_nmod_param(np);
        return np;
    };
    auto set_flags = [&](std::vector<int> &lifted) {
        std::fill(lifted.begin(), lifted.end(), 1);
        td->done_trace = td->done_det = td->check_trace = td->check_det = 1;
    };
    std::vector<int> lifted(3);

    param_t *np = fresh();  // elim altered: everything starts again
    nmod_poly_set_coeff_ui(np->elim, 1, nmod_add(nmod_poly_get_coeff_ui(np->elim, 1), 1, np->elim->mod));
    set_flags(lifted);
    EXPECT_EQ(check_param_modular(mp, np, p, lifted.data(), td, 0), 0);
    EXPECT_EQ(lifted, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(td->done_trace + td->done_det + td->check_trace + td->check_det, 0);
    free_param(np);

    np = fresh();  // coordinate 1 altered: only its flag goes
    nmod_poly_set_coeff_ui(np->coords + 1, 0, nmod_add(nmod_poly_get_coeff_ui(np->coords + 1, 0), 1, np->elim->mod));
    set_flags(lifted);
    EXPECT_EQ(check_param_modular(mp, np, p, lifted.data(), td, 0), 0);
    EXPECT_EQ(lifted, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(td->done_trace, 1);
    free_param(np);

    // a lifted coordinate longer than the prime's: the extra coefficient is compared too
    np = fresh();
    mpz_upoly_struct *c0 = mp->coords[0];
    const int32_t len0 = c0->length;
    mpz_upoly_t longer;
    mpz_upoly_init(longer, (int64_t)kp.degree() + 2);
    for (int32_t i = 0; i < len0; i++) mpz_set(longer->coeffs[i], c0->coeffs[i]);
    longer->length = (int32_t)kp.degree() + 2;
    mpz_set_ui(longer->coeffs[longer->length - 1], 1);
    std::swap(*mp->coords[0], *longer);
    set_flags(lifted);
    EXPECT_EQ(check_param_modular(mp, np, p, lifted.data(), td, 0), 0);
    EXPECT_EQ(lifted, (std::vector<int>{1, 0, 1}));
    std::swap(*mp->coords[0], *longer);
    mpz_upoly_clear(longer);

    // cfs divisible by the check prime: the factor cannot be inverted, a mismatch
    mpz_mul_ui(mp->cfs[1], mp->cfs[1], p);
    set_flags(lifted);
    EXPECT_EQ(check_param_modular(mp, np, p, lifted.data(), td, 0), 0);
    EXPECT_EQ(lifted, (std::vector<int>{1, 1, 0}));
    mpz_divexact_ui(mp->cfs[1], mp->cfs[1], p);
    set_flags(lifted);
    EXPECT_EQ(check_param_modular(mp, np, p, lifted.data(), td, 0), 1);
    free_param(np);
    trace_det_clear(td);
    mpz_param_clear(mp);
}

// The vector reconstruction from any start index, against the fractions themselves.
TEST(Lifting, VectorReconstructionFromAnyStart)
{
    known_param kp(2);
    known_from_points(kp, random_points(2, 12, 30, 9));
    mpz_param_t want;
    mpz_param_init(want);
    expected_mpz_param(want, kp);
    // images of coords/cfs modulo a product of primes
    const std::vector<uint32_t> ps = good_primes(kp, 80);
    mpz_t M, inv;
    mpz_init_set_ui(M, 1);
    mpz_init(inv);
    for (uint32_t p : ps) mpz_mul_ui(M, M, p);
    const int64_t len = want->coords[0]->length;
    mpz_t *pol = new mpz_t[len], *rec = new mpz_t[len], *tn = new mpz_t[len], *tdn = new mpz_t[len];
    for (int64_t i = 0; i < len; i++) mpz_inits(pol[i], rec[i], tn[i], tdn[i], NULL);
    ASSERT_NE(mpz_invert(inv, want->cfs[0], M), 0);
    mpz_t den, lcm, gnum, gden;
    mpz_inits(den, lcm, gnum, gden, NULL);
    rrec_data_t rd;
    initialize_rrec_data(rd);
    for (int64_t start : {-3L, 0L, len / 2, len - 1, len + 5}) {
        for (int64_t i = 0; i < len; i++) {
            mpz_mul(pol[i], want->coords[0]->coeffs[i], inv);
            mpz_fdiv_r(pol[i], pol[i], M);
        }
        mpz_fdiv_q_2exp(rd->N, M, 1);
        mpz_sqrt(rd->N, rd->N);
        mpz_set(rd->D, rd->N);
        mpz_set_ui(gden, 1);
        int64_t maxrec = start;
        ASSERT_EQ(rational_reconstruction_mpz_ptr_with_denom(rec, den, pol, len, M, &maxrec, tn, tdn, lcm, gnum, gden, rd),
                  1)
            << start;
        EXPECT_EQ(mpz_cmp(den, want->cfs[0]), 0);
        for (int64_t i = 0; i < len; i++) EXPECT_EQ(mpz_cmp(rec[i], want->coords[0]->coeffs[i]), 0);
    }
    for (int64_t i = 0; i < len; i++) mpz_clears(pol[i], rec[i], tn[i], tdn[i], NULL);
    delete[] pol;
    delete[] rec;
    delete[] tn;
    delete[] tdn;
    free_rrec_data(rd);
    mpz_clears(den, lcm, gnum, gden, M, inv, NULL);
    mpz_param_clear(want);
}

TEST(Lifting, NormalisedParametrizationGivesTheSameSolutions)
{
    // x = -coords(t)/denom(t) before and after normalisation, at every root modulo p
    known_param kp(2);
    known_from_points(kp, {{"2", "1"}, {"5", "3"}, {"-1", "4"}});
    const uint32_t p = good_primes(kp, 1)[0];
    param_t *np = reduce_known(kp, p);
    normalize_nmod_param(np);
    EXPECT_EQ(nmod_poly_get_coeff_ui(np->denom, nmod_poly_degree(np->denom)), 1u);
    for (uint64_t t : {1u, 3u, 4u}) {
        const uint64_t d = nmod_poly_evaluate_nmod(np->denom, t);
        const uint64_t c = nmod_poly_evaluate_nmod(np->coords, t);
        const uint64_t x = nmod_neg(nmod_mul(c, n_invmod(d, p), np->elim->mod), np->elim->mod);
        EXPECT_EQ(x, t == 1 ? 2u : t == 3 ? 5u : p - 1);
    }
    free_param(np);
}

TEST(Lifting, ReconstructionPeriodSaturates)
{
    int32_t p = 1;
    for (int i = 0; i < 100; i++) p = double_reconstruction_period(p);
    EXPECT_EQ(p, 1 << 24);
    EXPECT_EQ(double_reconstruction_period(4), 8);
}
