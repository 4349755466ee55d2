// Quadratic interval refinement and the plain bisection refinement.
#include <flint/fmpq.h>

#include "rimbel_test_support.h"

namespace {

// Scratch table handed to get_values_at_bounds and then to refine_QIR_positive_root, which must
// get the same one. The destructor clears the eight integers, so a Tab must not be copied: two
// copies would clear the same limbs.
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

// Builds a non-exact interval by hand: [numer/2^k, (numer+1)/2^k], or [numer, numer + 2^-k] when k
// < 0. The result owns an initialised numer that the caller has to clear.
interval make_interval(long numer, int64_t k, int32_t sign_left)
{
    interval r;
    mpz_init_set_si(r.numer, numer);
    r.k = k;
    r.isexact = 0;
    r.sign_left = sign_left;
    return r;
}

// The values at 0 and 1 are -3 and 1, so a secant guess on four pieces gives 3*4/(3+1) = 3, the
// grid point 3/4 itself. The root is then exact, and dividing it out leaves degree 0.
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
    // Refinement works on a copy because it may divide a root out; p stays whole for the sign
    // check below.
    Poly q(p);
    uint64_t deg = 2;
    get_values_at_bounds(q.c, 2, &rt, tab.t);
    refine_QIR_positive_root(q.c, &deg, &rt, tab.t, 128, 0);
    EXPECT_GE(rt.k, 128);
    Roots one;
    one.r = (interval *)malloc(sizeof(interval));
    // Shallow copy: one.r[0].numer and rt.numer now share their limbs, so rt.numer gets no
    // mpz_clear of its own here.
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
    // Opposite signs of p at the two ends prove that a root still lies strictly between them.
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
    // Mirroring [n, n+1]/2^k gives [-(n+1), -n]/2^k, so the left numerator becomes -(n+1). With k
    // = 1, [-3/2, -2/2] has n = -3 and maps to numerator 2, that of [2/2, 3/2].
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
        // The slow side takes the intervals isolated with precision -1 and brings them to 90 by
        // bisection alone.
        refine_all_roots_naive(p.c, p.deg(), slow.r, slow.size(), 90);
        EXPECT_TRUE(certify(p, slow, 90));
        // Fatal on mismatch, since the loop indexes both arrays with the size of the first.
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

// The refinement step on exact values only, as a reference: the grid, the secant index, the
// walks at N = 2, the misses and the doubling and halving of N.
void reference_refine(Poly &p, uint64_t &deg, interval &rt, int64_t prec)
{
    // Between steps, tab0 and tab1 hold the values at the left and right ends, scaled by 2^(deg *
    // max(k, 0)). The two signs must be opposite on entry, and every update below keeps them so.
    mpz_t tab0, tab1, fa, fb, base, g, idx, v, w, t, wv;
    mpz_inits(tab0, tab1, fa, fb, base, g, idx, v, w, t, wv, NULL);
    // Reads p and deg at the time of the call. It also hands t to the evaluation, so nothing may
    // be kept in t across a call.
    auto value = [&](const mpz_t x, int64_t level, mpz_t out) {
        mpz_poly_eval_2exp_naive(p.c, (int64_t)deg, x, level, out, t);
    };
    auto right_end = [&](mpz_t r) {
        if (rt.k > 0) {
            mpz_add_ui(r, rt.numer, 1);
        } else {
            mpz_set_ui(r, 1);
            mpz_mul_2exp(r, r, (uint64_t)-rt.k);
            mpz_add(r, r, rt.numer);
        }
    };
    value(rt.numer, std::max<int64_t>(rt.k, 0), tab0);
    right_end(g);
    value(g, std::max<int64_t>(rt.k, 0), tab1);
    uint64_t N = 2;
    while (rt.k < prec && rt.isexact != 1) {
        // kk is the k of a piece once the interval is cut into 2^N; L is the level where the grid
        // points have integer numerators. From k = -5 with N = 2, kk = -3 and L = 0: the points
        // are integers 8 apart.
        const int64_t level = std::max<int64_t>(rt.k, 0), kk = rt.k + (int64_t)N, L = std::max<int64_t>(kk, 0);
        mpz_mul_2exp(base, rt.numer, (uint64_t)(L - level));
        // Brings the end values from denominator 2^level to 2^L, so that they compare with values
        // computed on the new grid.
        mpz_mul_2exp(fa, tab0, (uint64_t)(L - level) * deg);
        mpz_mul_2exp(fb, tab1, (uint64_t)(L - level) * deg);
        // floor(|a| 2^N / (|a| + |b|))
        mpz_abs(t, tab0);
        mpz_abs(idx, tab1);
        mpz_add(idx, idx, t);
        mpz_mul_2exp(t, t, N);
        mpz_fdiv_q(idx, t, idx);
        bool success = false, moved = false;
        auto point = [&](mpz_t x, const mpz_t i) {
            mpz_mul_2exp(x, i, (uint64_t)(L - kk));
            mpz_add(x, x, base);
        };
        // Indices 0 and 2^N are the ends, whose values are already known. The second test
        // recognises 2^N by its N+1 bits with the lowest set bit at N: for N = 2, 4 = 100b passes
        // and 5 = 101b does not.
        auto val_at = [&](const mpz_t i, mpz_t out) {
            if (mpz_sgn(i) == 0) {
                mpz_set(out, fa);
            } else if (mpz_sizeinbase(i, 2) == N + 1 && mpz_scan1(i, 0) == N) {
                mpz_set(out, fb);
            } else {
                point(g, i);
                value(g, L, out);
            }
        };
        // The point is stored with denominator 2^L, not 2^kk, as kk may be negative. Dividing the
        // root out changes p and deg, which makes the stored end values stale, so the callers
        // leave the main loop afterwards.
        auto exact_at = [&](const mpz_t i) {
            point(rt.numer, i);
            rt.isexact = 1;
            rt.k = L;
            RIMBELnumer_quotient(p.c, &deg, rt.numer, (uint64_t)L);
        };
        // Index 0 is the left end and tells nothing new. For larger N it counts as a miss and N is
        // halved, but N = 2 cannot shrink and the loop would repeat forever, so the search starts
        // from the middle.
        if (mpz_sgn(idx) == 0 && N == 2) mpz_set_ui(idx, 2);
        if (mpz_sgn(idx) != 0) {
            val_at(idx, v);
            if (mpz_sgn(v) == 0) {
                exact_at(idx);
                break;
            }
            // The same sign as at the left end means the root lies to the right of the guess.
            const int dir = mpz_sgn(v) == mpz_sgn(fa) ? 1 : -1;
            mpz_t j;
            mpz_init(j);
            // Looks for a sign change between idx and its neighbour j. At N = 2 the walk goes on
            // until it finds one, at the latest at an end of the interval, where the sign is
            // opposite.
            for (bool first = true;; first = false) {
                if (dir > 0)
                    mpz_add_ui(j, idx, 1);
                else
                    mpz_sub_ui(j, idx, 1);
                val_at(j, w);
                if (mpz_sgn(w) == 0) {
                    exact_at(j);
                    break;
                }
                if (mpz_sgn(w) != mpz_sgn(v)) {
                    // The new left end is the smaller of idx and j. The values in v and w are
                    // already at level L, the level of the new interval, so they go into the table
                    // unscaled.
                    point(rt.numer, dir > 0 ? idx : j);
                    rt.k = kk;
                    mpz_set(tab0, dir > 0 ? v : w);
                    mpz_set(tab1, dir > 0 ? w : v);
                    (first ? success : moved) = true;
                    break;
                }
                // A larger N tries one neighbour only; a miss leaves the interval as it was.
                if (N != 2) break;
                mpz_set(idx, j);
                mpz_swap(v, w);
            }
            mpz_clear(j);
            if (rt.isexact == 1) break;
        }
        if (success) {
            // Doubles only while N is below the bits still wanted. From k = 0 with prec = 90, N
            // runs 2, 4, 8, 16, 32 up to k = 62; 32 is not below 28, so N stays and the next
            // success ends at k = 94.
            if ((int64_t)N < prec - rt.k) N *= 2;
        } else if (N > 2) {
            N /= 2;
        }
    }
    mpz_clears(tab0, tab1, fa, fb, base, g, idx, v, w, t, wv, NULL);
}

// Refinement that reads truncated values where exact ones are long gives the intervals of
// the refinement on exact values: random polynomials, roots near 1 and far above it (the
// variable scaled by 2^s), several degrees and precisions.
TEST(RimbelRefinement, TruncatedValuesGiveTheExactRefinement)
{
    struct Case {
        uint64_t deg;
        unsigned bits;
        unsigned scale;
        int64_t prec;
    };
    const Case cases[] = {{40, 30, 0, 300}, {90, 200, 0, 160}, {120, 50, 6, 200}, {150, 400, 10, 250},
                          {70, 20, 14, 400}};
    int compared = 0;
    for (const Case &cs : cases) {
        Poly p = random_poly(cs.deg, cs.bits, cs.deg + cs.scale);
        // roots times 2^scale, then moved off the dyadic grid
        for (uint64_t i = 0; i < cs.deg; i++) mpz_mul_2exp(p.c[i], p.c[i], (cs.deg - i) * cs.scale);
        mpz_add_ui(p.c[0], p.c[0], 1);
        fmpz_poly_t f;
        fmpz_poly_init(f);
        p.to_fmpz_poly(f);
        const bool sqf = fmpz_poly_is_squarefree(f);
        fmpz_poly_clear(f);
        // A draw with a repeated root is skipped, hence the count of comparisons checked at the
        // end.
        if (!sqf) continue;
        Roots iso;
        isolate(p, -1, 1, iso);
        for (int side = 0; side < 2; side++) {
            Poly q(p);
            if (side == 1)
                for (uint64_t i = 1; i <= q.deg(); i += 2) mpz_neg(q.c[i], q.c[i]);
            for (uint64_t r = 0; r < iso.size(); r++) {
                const interval &src = iso.r[r];
                // Exact roots leave nothing to refine. Side 0 takes the intervals with numer >= 0
                // and side 1 the negative ones, so no interval is refined twice.
                if (src.isexact == 1 || (mpz_sgn(src.numer) < 0) != (side == 1)) continue;
                interval a, b;
                mpz_init(a.numer);
                mpz_init(b.numer);
                if (side == 0) {
                    mpz_set(a.numer, src.numer);
                } else {  // mirrored onto q(x) = p(-x)
                    // The mirrored left end is minus the old right end: [-24, -16] with k = -3
                    // gives -(8 - 24) = 16, for [16, 24].
                    mpz_set_ui(a.numer, 1);
                    if (src.k <= 0) mpz_mul_2exp(a.numer, a.numer, (uint64_t)-src.k);
                    mpz_add(a.numer, a.numer, src.numer);
                    mpz_neg(a.numer, a.numer);
                }
                a.k = src.k;
                a.isexact = 0;
                a.sign_left = 0;
                mpz_set(b.numer, a.numer);
                b.k = a.k;
                b.isexact = 0;
                b.sign_left = 0;
                // Each refinement gets its own polynomial and degree, since an exact root changes
                // both.
                Poly qa(q), qb(q);
                uint64_t da = qa.deg(), db = qb.deg();
                Tab tab;
                get_values_at_bounds(qa.c, da, &a, tab.t);
                refine_QIR_positive_root(qa.c, &da, &a, tab.t, cs.prec, 0);
                reference_refine(qb, db, b, cs.prec);
                // Equality is asked, not mere overlap: a different choice at some step could still
                // enclose the root but end at another k or numerator.
                EXPECT_EQ(mpz_cmp(a.numer, b.numer), 0) << "deg " << cs.deg << " root " << r;
                EXPECT_EQ(a.k, b.k) << "deg " << cs.deg << " root " << r;
                EXPECT_EQ(a.isexact, b.isexact);
                EXPECT_EQ(da, db);
                compared++;
                mpz_clear(a.numer);
                mpz_clear(b.numer);
            }
        }
    }
    EXPECT_GT(compared, 10);
}

// The index is floor(|a| 2^N / (|a| + |b|)), whichever end is negative. In the second case 5 *
// 2^100 / 10 = 2^99 is too large for the return value, which is -1, while q holds the full 100-bit
// index.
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
