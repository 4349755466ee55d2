// Quadratic interval refinement and the plain bisection refinement.
#include <flint/fmpq.h>

#include "rimbel_test_support.h"

namespace {

struct Tab {
    mpz_t t[8];
    Tab()
    {
        for (auto &x : t) mpz_init(x);
    }
    ~Tab()
    {
        for (auto &x : t) mpz_clear(x);
    }
};

interval make_interval(long numer, int64_t k, int32_t sign_left)
{
    interval r;
    mpz_init_set_si(r.numer, numer);
    r.k = k;
    r.isexact = 0;
    r.sign_left = sign_left;
    return r;
}

TEST(RimbelRefinement, GridRootBecomesExactAndIsDividedOut)
{
    Poly p{-3, 4};  // 4x - 3, root 3/4 inside [0, 1]
    interval rt = make_interval(0, 0, -1);
    Tab tab;
    get_values_at_bounds(p.c, 1, &rt, tab.t);
    uint64_t deg = 1;
    refine_QIR_positive_root(p.c, &deg, &rt, tab.t, 64, 0);
    EXPECT_EQ(rt.isexact, 1u);
    EXPECT_EQ(deg, 0u);
    fmpq_t lo, hi;
    fmpq_init(lo);
    fmpq_init(hi);
    interval_ends(rt, lo, hi);
    EXPECT_EQ(fmpq_cmp_si(lo, 0), 1);
    fmpq_set_si(hi, 3, 4);
    EXPECT_TRUE(fmpq_equal(lo, hi));
    fmpq_clear(lo);
    fmpq_clear(hi);
    mpz_clear(rt.numer);
}

// Intervals with k < 0 (roots far above 1) are refined through integer grid points first.
TEST(RimbelRefinement, LargeRootsFromIntegerIntervals)
{
    Poly p{0, 0, 1};
    mpz_ui_pow_ui(p.c[0], 10, 30);
    mpz_neg(p.c[0], p.c[0]);
    mpz_add_ui(p.c[0], p.c[0], 7);  // x^2 - (10^30 - 7)
    Roots r;
    isolate(p, 128, 1, r);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(certify(p, r, 128));
    // and straight from the interval [0, 2^100]
    interval rt = make_interval(0, -100, -1);
    Tab tab;
    Poly q(p);
    uint64_t deg = 2;
    get_values_at_bounds(q.c, 2, &rt, tab.t);
    refine_QIR_positive_root(q.c, &deg, &rt, tab.t, 128, 0);
    EXPECT_GE(rt.k, 128);
    Roots one;
    one.r = (interval *)malloc(sizeof(interval));
    one.r[0] = rt;
    one.npos = 1;
    fmpq_t lo, hi;
    fmpq_init(lo);
    fmpq_init(hi);
    interval_ends(rt, lo, hi);
    fmpz_poly_t f;
    fmpz_poly_init(f);
    p.to_fmpz_poly(f);
    fmpq_t vl, vh;
    fmpq_init(vl);
    fmpq_init(vh);
    fmpz_poly_evaluate_fmpq(vl, f, lo);
    fmpz_poly_evaluate_fmpq(vh, f, hi);
    EXPECT_LT(fmpq_sgn(vl) * fmpq_sgn(vh), 0);
    fmpq_clear(vl);
    fmpq_clear(vh);
    fmpq_clear(lo);
    fmpq_clear(hi);
    fmpz_poly_clear(f);
}

TEST(RimbelRefinement, SqrtTwoTo128Bits)
{
    Poly p{-2, 0, 1};
    Roots r;
    isolate(p, 128, 1, r);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(certify(p, r, 128));
    // -sqrt 2 and sqrt 2 are mirror images
    mpz_t m;
    mpz_init(m);
    mpz_add_ui(m, r.r[0].numer, 1);
    mpz_neg(m, m);
    EXPECT_EQ(r.r[0].k, r.r[1].k);
    EXPECT_EQ(mpz_cmp(m, r.r[1].numer), 0);
    mpz_clear(m);
}

TEST(RimbelRefinement, WalksPrintArrowsOnlyWhenVerbose)
{
    // 1024 x^10 - 357, root near 0.9 in [0, 1]: the secant guess x_1 = 1/4 is far off,
    // x_2 has the same sign, and the N = 2 step walks right to [3/4, 1].
    Poly p{-357, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1024};
    for (unsigned verbose : {0u, 1u}) {
        interval rt = make_interval(0, 0, -1);
        Tab tab;
        Poly q(p);
        uint64_t deg = q.deg();
        get_values_at_bounds(q.c, deg, &rt, tab.t);
        testing::internal::CaptureStderr();
        refine_QIR_positive_root(q.c, &deg, &rt, tab.t, 100, verbose);
        const std::string err = testing::internal::GetCapturedStderr();
        if (verbose == 0) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find("->"), std::string::npos);
        }
        EXPECT_GE(rt.k, 100);
        mpz_clear(rt.numer);
    }
}

// QIR and plain bisection agree: the bisection interval contains the QIR one (or the
// other way round) once both are at the same precision.
TEST(RimbelRefinement, AgreesWithPlainBisection)
{
    const Poly cases[] = {chebyshev(25), random_poly(60, 50, 9), mignotte(12, 20)};
    for (const Poly &p : cases) {
        Roots fast;
        isolate(p, 90, 1, fast);
        Roots slow;
        isolate(p, -1, 1, slow);
        refine_all_roots_naive(p.c, p.deg(), slow.r, slow.size(), 90);
        EXPECT_TRUE(certify(p, slow, 90));
        ASSERT_EQ(fast.size(), slow.size());
        for (uint64_t i = 0; i < fast.size(); i++) {
            fmpq_t a0, a1, b0, b1;
            fmpq_init(a0);
            fmpq_init(a1);
            fmpq_init(b0);
            fmpq_init(b1);
            interval_ends(fast.r[i], a0, a1);
            interval_ends(slow.r[i], b0, b1);
            // the two closed intervals meet
            EXPECT_LE(fmpq_cmp(a0, b1), 0) << i;
            EXPECT_LE(fmpq_cmp(b0, a1), 0) << i;
            fmpq_clear(a0);
            fmpq_clear(a1);
            fmpq_clear(b0);
            fmpq_clear(b1);
        }
    }
}

TEST(RimbelRefinement, LinearInterpolationIndex)
{
    mpz_t a, b, q;
    mpz_inits(a, b, q, NULL);
    mpz_set_si(a, -3);
    mpz_set_si(b, 1);
    EXPECT_EQ(index_linearinterp(a, b, q, 4), 12);  // 3/4 of 16
    mpz_set_si(a, 5);
    mpz_set_si(b, -5);
    EXPECT_EQ(index_linearinterp(a, b, q, 100), -1);  // 2^99 does not fit
    EXPECT_EQ(mpz_sizeinbase(q, 2), 100u);
    mpz_clears(a, b, q, NULL);
}

}  // namespace
