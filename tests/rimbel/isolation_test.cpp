// Isolation and refinement of whole families, certified with FLINT and checked against
// reference roots computed elsewhere.
#include <flint/fmpq.h>

#include "rimbel_test_support.h"

namespace {

struct FixtureCase {
    const char *name;
    int32_t prec;
};

class RimbelFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(RimbelFixtures, CertifiedAndMatchesReference)
{
    const FixtureCase &fc = GetParam();
    Poly p = load_upol(std::string(fc.name) + ".upol");
    const auto ref = load_roots(std::string(fc.name) + ".roots");
    Roots r;
    isolate(p, fc.prec, 4, r);
    EXPECT_TRUE(certify(p, r, fc.prec, (long)ref.size()));
    EXPECT_TRUE(matches_reference(r, ref));
}

INSTANTIATE_TEST_SUITE_P(Rimbel, RimbelFixtures,
                         ::testing::Values(FixtureCase{"wilkinson-20", 128}, FixtureCase{"wilkinson-50", 128},
                                           FixtureCase{"mignotte-50", 128}, FixtureCase{"cheb-100", 128},
                                           FixtureCase{"cluster-10", 140}, FixtureCase{"rand1000-100", 128}),
                         [](const auto &info) {
                             std::string s = info.param.name;
                             for (char &ch : s)
                                 if (ch == '-') ch = '_';
                             return s;
                         });

struct FamilyCase {
    std::string name;
    Poly p;
    int32_t prec;
    long nroots;  // -1: counted by FLINT
};

std::vector<FamilyCase> families()
{
    std::vector<FamilyCase> v;
    v.push_back({"wilkinson_30", wilkinson(30), 64, 30});
    v.push_back({"mignotte_30_a50", mignotte(30, 50), 128, -1});
    v.push_back({"mignotte_61_a7", mignotte(61, 7), 100, -1});
    v.push_back({"chebyshev_64", chebyshev(64), 128, 64});
    v.push_back({"chebyshev_301", chebyshev(301), 60, 301});
    for (uint64_t d : {10, 57, 200, 333}) v.push_back({"rand10_" + std::to_string(d), random_poly(d, 10, d), 128, -1});
    // real-root counts of PARI/GP's polrootsreal for these draws
    const std::pair<uint64_t, long> big[] = {{10, 2}, {57, 1}, {200, 4}, {333, 7}};
    for (auto [d, n] : big) v.push_back({"rand1000_" + std::to_string(d), random_poly(d, 1000, d), 128, n});
    v.push_back({"rand10_700", random_poly(700, 10, 700), 128, 4});
    // 0 as a root
    Poly z = random_poly(40, 30, 3);
    Poly xz(z.len + 1);
    for (uint64_t i = 0; i < z.len; i++) mpz_set(xz.c[i + 1], z.c[i]);
    v.push_back({"zero_root", xz, 128, -1});
    v.push_back({"unrefined_cheb", chebyshev(40), -1, 40});
    v.push_back({"precision_0", wilkinson(12), 0, 12});
    return v;
}

TEST(RimbelIsolation, FamiliesAreCertified)
{
    for (const FamilyCase &fc : families()) {
        Roots r;
        isolate(fc.p, fc.prec, 3, r);
        EXPECT_TRUE(certify(fc.p, r, fc.prec, fc.nroots)) << fc.name;
    }
}

// Roots that are dyadic numbers come back exact with their value once the precision
// reaches their denominator.
TEST(RimbelIsolation, DyadicRootsBecomeExact)
{
    const std::vector<std::vector<std::pair<long, unsigned>>> cases = {
        {{1, 1}, {3, 2}, {-5, 3}, {0, 0}, {7, 0}},
        {{1, 1}, {-1, 1}, {3, 1}, {-3, 1}, {1, 4}, {-1, 4}},
        {{12345, 10}, {12346, 10}, {-12345, 10}, {99, 0}, {-1, 6}},
        {{1, 20}, {3, 21}, {-1, 20}, {5, 19}},
        {{-3, 0}, {-2, 0}, {-1, 0}, {1, 0}, {2, 0}, {3, 0}, {1023, 9}, {1025, 9}},
    };
    for (size_t t = 0; t < cases.size(); t++) {
        Poly p = dyadic_product(cases[t]);
        Roots r;
        isolate(p, 30, 2, r);
        ASSERT_TRUE(certify(p, r, 30, (long)cases[t].size())) << "case " << t;
        std::vector<std::pair<long, unsigned>> want = cases[t];
        std::sort(want.begin(), want.end(), [](auto x, auto y) {
            return (double)x.first / (double)(1L << x.second) < (double)y.first / (double)(1L << y.second);
        });
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(r.r[i].isexact, 1u) << "case " << t << " root " << i;
            fmpq_t got, lo, expect;
            fmpq_init(got);
            fmpq_init(lo);
            fmpq_init(expect);
            interval_ends(r.r[i], lo, got);
            fmpq_set_si(expect, want[i].first, 1);
            fmpq_div_2exp(expect, expect, want[i].second);
            EXPECT_TRUE(fmpq_equal(lo, expect)) << "case " << t << " root " << i;
            fmpq_clear(got);
            fmpq_clear(lo);
            fmpq_clear(expect);
        }
    }
}

TEST(RimbelIsolation, LowDegreeCorners)
{
    struct Case {
        const char *name;
        Poly p;
        uint64_t nneg, npos;
    };
    const Case cases[] = {
        {"3x-1", Poly{-1, 3}, 0, 1},          {"4x-3", Poly{-3, 4}, 0, 1},
        {"-x-5", Poly{-5, -1}, 1, 0},         {"x", Poly{0, 1}, 0, 1},
        {"x^2-2", Poly{-2, 0, 1}, 1, 1},      {"x^2+1", Poly{1, 0, 1}, 0, 0},
        {"x^2-x", Poly{0, -1, 1}, 0, 2},      {"2x^2-3x+1", Poly{1, -3, 2}, 0, 2},
        {"-x^2+x+1", Poly{1, 1, -1}, 1, 1},   {"x^2+x", Poly{0, 1, 1}, 1, 1},
        {"constant", Poly{-7}, 0, 0},         {"leading zeros", Poly{-2, 0, 1, 0, 0}, 1, 1},
        {"x^2-10^30", Poly{0, 0, 1}, 1, 1},
    };
    for (const Case &cs : cases) {
        Poly p(cs.p);
        if (std::string(cs.name) == "x^2-10^30") mpz_ui_pow_ui(p.c[0], 10, 30), mpz_neg(p.c[0], p.c[0]);
        Roots r;
        isolate(p, 128, 1, r);
        EXPECT_EQ(r.nneg, cs.nneg) << cs.name;
        EXPECT_EQ(r.npos, cs.npos) << cs.name;
        Poly trimmed(p);
        EXPECT_TRUE(certify(trimmed, r, 128)) << cs.name;
    }
    // x^2 - 2: +1 left of -sqrt 2, -1 left of sqrt 2
    Poly p{-2, 0, 1};
    Roots r;
    isolate(p, 10, 1, r);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.r[0].sign_left, 1);
    EXPECT_EQ(r.r[1].sign_left, -1);
    // x(x - 1): exact 0 with k = 0 first among the non-negative roots
    Poly q{0, -1, 1};
    Roots s;
    isolate(q, -1, 1, s);
    ASSERT_EQ(s.npos, 2u);
    EXPECT_EQ(s.r[0].isexact, 1u);
    EXPECT_EQ(s.r[0].k, 0);
    EXPECT_EQ(mpz_sgn(s.r[0].numer), 0);
}

TEST(RimbelIsolation, QuietAtLevelZero)
{
    Poly p = chebyshev(20);
    Poly scratch(p);
    uint64_t npos, nneg;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    interval *r = real_roots(scratch.c, p.deg(), &npos, &nneg, 64, 2, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    free_intervals(r, npos + nneg);
    Poly scratch2(p);
    testing::internal::CaptureStderr();
    r = real_roots(scratch2.c, p.deg(), &npos, &nneg, 64, 2, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Real root isolation starts at precision 64\n"), std::string::npos);
    EXPECT_NE(err.find("Number of nodes : "), std::string::npos);
    EXPECT_NE(err.find("Time for refinement (elapsed): "), std::string::npos);
    free_intervals(r, npos + nneg);
}

// The bisection leaves intervals with an exact root at one end; refinement, even to
// precision 0, moves them apart.
TEST(RimbelIsolation, BisectionThenRefinementSeparatesFromExactRoots)
{
    // roots 0, 1/3 and -1/3 next to the exact roots 0 and +-1/2, -1/4
    Poly base = dyadic_product({{0, 0}, {1, 1}, {-1, 1}, {-1, 2}});
    fmpz_poly_t f, g;
    fmpz_poly_init(f);
    fmpz_poly_init(g);
    base.to_fmpz_poly(f);
    fmpz_poly_set_coeff_si(g, 0, -1);
    fmpz_poly_set_coeff_si(g, 2, 9);  // 9x^2 - 1
    fmpz_poly_mul(f, f, g);
    Poly p(f);
    fmpz_poly_clear(f);
    fmpz_poly_clear(g);
    for (int32_t prec : {0, 3, 40}) {
        Roots r;
        isolate(p, prec, 1, r);
        EXPECT_EQ(r.nneg, 3u);
        EXPECT_TRUE(certify(p, r, prec, 6)) << "precision " << prec;
    }
    rimbel_flags flags;
    initialize_rimbel_flags(&flags, 2);
    Roots raw;
    raw.r = bisection_Uspensky(p.c, p.deg(), &raw.npos, &raw.nneg, &flags);
    EXPECT_EQ(raw.size(), 6u);
    EXPECT_GT(flags.node_looked, 0u);
}

// T_60(x) * M(-x) for the Mignotte polynomial M of degree 40: roots on both sides, with the
// close pair near -1/100 on the side that the team walks as a task.
static Poly cluster_on_negative_side()
{
    Poly m = mignotte(40, 100);
    for (uint64_t i = 1; i <= m.deg(); i += 2) mpz_neg(m.c[i], m.c[i]);
    fmpz_poly_t f, g;
    fmpz_poly_init(f);
    fmpz_poly_init(g);
    m.to_fmpz_poly(f);
    chebyshev(60).to_fmpz_poly(g);
    fmpz_poly_mul(f, f, g);
    Poly p(f);
    fmpz_poly_clear(f);
    fmpz_poly_clear(g);
    return p;
}

TEST(RimbelThreads, SameIntervalsForOneTwoEight)
{
    const std::pair<Poly, long> cases[] = {{random_poly(900, 10, 900), 6}, {chebyshev(300), 300},
                                           {random_poly(600, 1000, 600), 4}, {mignotte(40, 100), 4},
                                           {cluster_on_negative_side(), 64}};
    for (const auto &[p, n] : cases) {
        Roots one, two, eight;
        isolate(p, 128, 1, one);
        isolate(p, 128, 2, two);
        isolate(p, 128, 8, eight);
        EXPECT_TRUE(same_intervals(one, two));
        EXPECT_TRUE(same_intervals(one, eight));
        EXPECT_TRUE(certify(p, eight, 128, n));
    }
}

// Two roots about 10^-87 apart near 1/50: the walk jumps towards the pair instead of
// halving some 290 times, and the two intervals are checked by exact evaluation at
// their ends.
TEST(RimbelIsolation, ClusteredPairSeparatedByJumps)
{
    for (uint64_t d : {100, 101}) {
        Poly p = mignotte(d, 50);
        rimbel_flags flags;
        initialize_rimbel_flags(&flags, 1);
        Roots raw;
        raw.r = bisection_Uspensky(p.c, p.deg(), &raw.npos, &raw.nneg, &flags);
        EXPECT_LT(flags.node_looked, 200u) << d;
        for (int threads : {1, 8}) {
            Roots r;
            isolate(p, 128, threads, r);
            ASSERT_TRUE(certify(p, r, 128)) << d;
            // the pair: the two consecutive intervals closest to 1/50
            fmpq_t lo, hi, target;
            fmpq_init(lo);
            fmpq_init(hi);
            fmpq_init(target);
            fmpq_set_si(target, 1, 50);
            uint64_t first = r.size();
            for (uint64_t i = 0; i + 1 < r.size(); i++) {
                interval_ends(r.r[i], lo, hi);
                if (fmpq_cmp(hi, target) <= 0) continue;
                first = i;
                break;
            }
            ASSERT_LT(first + 1, r.size()) << d;
            mpz_t v, tmp, right;
            mpz_inits(v, tmp, right, NULL);
            for (uint64_t i = first; i < first + 2; i++) {
                const interval &rt = r.r[i];
                ASSERT_EQ(rt.isexact, 0u);
                ASSERT_GE(rt.k, 128);
                mpz_poly_eval_2exp_naive(p.c, (int64_t)p.deg(), rt.numer, rt.k, v, tmp);
                const int s_left = mpz_sgn(v);
                mpz_add_ui(right, rt.numer, 1);
                mpz_poly_eval_2exp_naive(p.c, (int64_t)p.deg(), right, rt.k, v, tmp);
                EXPECT_EQ(s_left, rt.sign_left) << d << " root " << i;
                EXPECT_EQ(s_left * mpz_sgn(v), -1) << d << " root " << i;
            }
            interval_ends(r.r[first], lo, hi);
            interval_ends(r.r[first + 1], target, lo);
            EXPECT_LE(fmpq_cmp(hi, target), 0);  // disjoint, in order
            mpz_clears(v, tmp, right, NULL);
            fmpq_clear(lo);
            fmpq_clear(hi);
            fmpq_clear(target);
        }
    }
}

// A root at the midpoint of a node near the root of the tree lowers the degree from 257
// to 256, which changes the block size of the shifts while tasks forked before still
// shift with the old tables.
TEST(RimbelThreads, MidpointRootChangesBlockSizeUnderTasks)
{
    // (x - 4) * 2^1024 T_256(x/16): roots in (-16, 16), so 4 lands on a midpoint
    Poly t = chebyshev(256);
    fmpz_poly_t f, lin;
    fmpz_poly_init(f);
    fmpz_poly_init(lin);
    t.to_fmpz_poly(f);
    for (slong i = 0; i <= 256; i++) fmpz_mul_2exp(f->coeffs + i, f->coeffs + i, (ulong)(4 * (256 - i)));
    fmpz_poly_set_coeff_si(lin, 0, -4);
    fmpz_poly_set_coeff_si(lin, 1, 1);
    fmpz_poly_mul(f, f, lin);
    Poly p(f);
    fmpz_poly_clear(f);
    fmpz_poly_clear(lin);
    ASSERT_EQ(p.deg(), 257u);
    rimbel_flags flags;
    initialize_rimbel_flags(&flags, 4);
    Roots raw;
    raw.r = bisection_Uspensky(p.c, p.deg(), &raw.npos, &raw.nneg, &flags);
    ASSERT_EQ(raw.size(), 257u);
    bool exact_four = false;
    for (uint64_t i = 0; i < raw.size(); i++)
        exact_four |= raw.r[i].isexact == 1 && raw.r[i].k == 0 && mpz_cmp_ui(raw.r[i].numer, 4) == 0;
    EXPECT_TRUE(exact_four);  // found as a midpoint by the bisection itself
    Roots one, eight;
    isolate(p, 64, 1, one);
    isolate(p, 64, 8, eight);
    EXPECT_TRUE(same_intervals(one, eight));
    EXPECT_TRUE(certify(p, eight, 64, 257));
}

// --- refused input ---

class RimbelDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void run_on(Poly p)
{
    uint64_t npos, nneg;
    interval *r = real_roots(p.c, p.deg(), &npos, &nneg, 64, 2, 0);
    free_intervals(r, npos + nneg);
    exit(0);
}

TEST_F(RimbelDeathTest, RefusesPolynomialsThatAreNotSquarefree)
{
    EXPECT_EXIT(run_on(Poly{0, 0, 1}), ::testing::ExitedWithCode(1), "^Input polynomial is not square-free\n$");
    EXPECT_EXIT(run_on(Poly{1, -2, 1}), ::testing::ExitedWithCode(1), "^Input polynomial is not square-free\n$");
    Poly w = wilkinson(8);
    fmpz_poly_t f;
    fmpz_poly_init(f);
    w.to_fmpz_poly(f);
    fmpz_poly_mul(f, f, f);  // every root double
    Poly sq(f);
    fmpz_poly_clear(f);
    EXPECT_EXIT(run_on(sq), ::testing::ExitedWithCode(1), "^Input polynomial is not square-free\n$");
}

TEST_F(RimbelDeathTest, RefusesTheZeroPolynomial)
{
    EXPECT_EXIT(run_on(Poly{0, 0, 0}), ::testing::ExitedWithCode(1), "^Input polynomial is zero\n$");
}

TEST_F(RimbelDeathTest, BisectionCatchesDoubleRootAtZero)
{
    auto run = [] {
        Poly p{0, 0, -1, 1};
        rimbel_flags flags;
        initialize_rimbel_flags(&flags, 1);
        uint64_t npos, nneg;
        bisection_Uspensky(p.c, 3, &npos, &nneg, &flags);
        exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "^0 is a multiple root ; the input polynomial must be square-free\n$");
}

}  // namespace

namespace {

Poly times(const Poly &a, const Poly &b)
{
    fmpz_poly_t f, g;
    fmpz_poly_init(f);
    fmpz_poly_init(g);
    a.to_fmpz_poly(f);
    b.to_fmpz_poly(g);
    fmpz_poly_mul(f, f, g);
    Poly p(f);
    fmpz_poly_clear(f);
    fmpz_poly_clear(g);
    return p;
}

void isolate_raw(const Poly &p, bool float_walk, unsigned threads, Roots &out, bool right_without_shift = true,
                 uint64_t *shifts = nullptr)
{
    rimbel_flags flags;
    initialize_rimbel_flags(&flags, threads);
    flags.float_walk = float_walk;
    flags.right_without_shift = right_without_shift;
    out.r = bisection_Uspensky(p.c, p.deg(), &out.npos, &out.nneg, &flags);
    if (shifts) *shifts = flags.transl;
}

}  // namespace

// Subtrees walked on floating-point Bernstein coefficients decide only where every sign
// is certain and go back to exact polynomials elsewhere (roots at midpoints, a pair of
// close roots, coefficients too far apart in size): the intervals are the exact walk's.
TEST(RimbelFloatWalk, SameIntervalsAsTheExactWalk)
{
    struct Case {
        const char *name;
        Poly p;
        long nroots;  // -1: as many as the exact walk finds (tested against independent counts elsewhere)
    };
    std::vector<Case> cases = {
        {"chebyshev 200", chebyshev(200), 200},
        {"chebyshev 301 with dyadic roots", times(chebyshev(301), dyadic_product({{1, 2}, {3, 3}, {-5, 4}})), 304},
        {"mignotte 120", mignotte(120, 50), 4},
        {"wilkinson 60", wilkinson(60), 60},
    };
    for (uint64_t seed = 1; seed <= 12; seed++) {
        const uint64_t deg = 20 + 37 * seed;
        const unsigned bits = seed % 3 == 0 ? 600 : (seed % 3 == 1 ? 8 : 60);
        cases.push_back({"random", random_poly(deg, bits, seed), -1});
        // many real roots beside a few of another size
        if (seed <= 6)
            cases.push_back({"random times chebyshev", times(random_poly(deg / 4, bits, seed + 100), chebyshev(deg)), -1});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of degree " + std::to_string(c.p.deg()));
        Roots exact, floating, floating4, refined;
        isolate_raw(c.p, false, 1, exact);
        isolate_raw(c.p, true, 1, floating);
        isolate_raw(c.p, true, 4, floating4);
        EXPECT_TRUE(same_intervals(exact, floating));
        EXPECT_TRUE(same_intervals(exact, floating4));
        // raw intervals may end at an exact root beside them: certified once refined
        isolate(c.p, 64, 2, refined);
        EXPECT_TRUE(certify(c.p, refined, 64, c.nroots < 0 ? (long)exact.size() : c.nroots));
    }
}

// Right children decided from their left siblings without a shift: the intervals of the
// walk that shifts every right child, with and without the floating-point walk, on 1, 3
// and 8 threads; pairs of close roots make nodes with two variations.
TEST(RimbelRightChildren, SameIntervalsAsShiftingEveryRightChild)
{
    std::vector<Poly> cases = {mignotte(90, 30)};
    for (uint64_t seed = 1; seed <= 4; seed++) {
        // pairs a/2^k, (a+1)/2^k at a few places, beside the roots of a random factor
        const unsigned k = 9 + 3 * (unsigned)seed;
        std::vector<std::pair<long, unsigned>> pairs;
        for (long a : {37L, 301L, 777L}) {
            pairs.push_back({(a * (long)seed) % (1L << k) * 2 + 1, k + 1});
            pairs.push_back({(a * (long)seed) % (1L << k) * 2 + 3, k + 1});
        }
        Poly q = times(random_poly(60 + 30 * seed, seed % 2 ? 20 : 400, seed + 40), dyadic_product(pairs));
        mpz_add_ui(q.c[0], q.c[0], 1);  // the pairs off the dyadic grid
        fmpz_poly_t f;
        fmpz_poly_init(f);
        q.to_fmpz_poly(f);
        if (fmpz_poly_is_squarefree(f)) cases.push_back(q);
        fmpz_poly_clear(f);
    }
    uint64_t saved = 0;
    for (const Poly &p : cases) {
        SCOPED_TRACE("degree " + std::to_string(p.deg()));
        for (bool float_walk : {false, true}) {
            Roots every;
            uint64_t all_shifts = 0;
            isolate_raw(p, float_walk, 1, every, false, &all_shifts);
            for (unsigned threads : {1u, 3u, 8u}) {
                Roots fewer;
                uint64_t shifts = 0;
                isolate_raw(p, float_walk, threads, fewer, true, &shifts);
                EXPECT_TRUE(same_intervals(every, fewer)) << "threads " << threads;
                saved += all_shifts - shifts;
            }
        }
    }
    EXPECT_GT(saved, 0u);  // the shortcut was taken
}
