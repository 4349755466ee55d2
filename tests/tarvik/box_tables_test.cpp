// The offered enclosures beside the boxes: against their called twins and against exact
// rational evaluation on tables of random cases.
#include "tarvik/box_tables.h"
#include "tarvik/real_boxes.h"
#include "rimbel/librimbel.h"

#include <gtest/gtest.h>

#include "param_test_util.h"

#include <random>
#include <vector>

namespace {

using ptest::mpz_vec;

struct mpq_num {
    mpq_t q;
    mpq_num() { mpq_init(q); }
    ~mpq_num() { mpq_clear(q); }
    mpq_num(const mpq_num &) = delete;
    mpq_num &operator=(const mpq_num &) = delete;
};

// q = num / 2^k exactly (k of either sign).
void set_dyadic(mpq_t q, const mpz_t num, int64_t k)
{
    mpq_set_z(q, num);
    if (k >= 0)
        mpq_div_2exp(q, q, (mp_bitcnt_t)k);
    else
        mpq_mul_2exp(q, q, (mp_bitcnt_t)(-k));
}

// res = sum_j cf[j] x^j exactly.
void eval_exact(mpq_t res, mpz_t *cf, int64_t len, const mpq_t x)
{
    mpq_num c;
    mpq_set_ui(res, 0, 1);
    for (int64_t j = len - 1; j >= 0; j--) {
        mpq_mul(res, res, x);
        mpq_set_z(c.q, cf[j]);
        mpq_add(res, res, c.q);
    }
}

// Three points of [numer/2^k, (numer+1)/2^k]: both ends and the midpoint.
void interval_points(mpq_num (&pts)[3], const mpz_t numer, int64_t k)
{
    mpz_t n2;
    mpz_init(n2);
    for (int s = 0; s < 3; s++) {
        mpz_mul_2exp(n2, numer, 1);
        mpz_add_ui(n2, n2, (unsigned long)s);
        set_dyadic(pts[s].q, n2, k + 1);
    }
    mpz_clear(n2);
}

bool inside(const mpz_t lo, const mpq_t v, const mpz_t up)
{
    mpq_num l, u;
    mpq_set_z(l.q, lo);
    mpq_set_z(u.q, up);
    return mpq_cmp(l.q, v) <= 0 && mpq_cmp(v, u.q) <= 0;
}

}  // namespace

// value_denom keeps the bounds of newvalue_denom, answers 1 whenever newvalue_denom does
// and also when the scaled bounds do not share one sign; the bounds enclose the scaled
// denominator at the ends and the midpoint.
TEST(BoxTables, ValueDenomAgreesWithNewvalueDenomAndEncloses)
{
    std::mt19937_64 rng(20261226);
    std::uniform_int_distribution<int> coef(-40, 40), numer_d(-60, 60), deg_d(0, 6);
    const int64_t ks[] = {0, 1, 3, 8};
    const int64_t corrs[] = {0, 4, 24};
    mpz_t r, tmp, c, do1, up1, do2, up2;
    mpz_inits(r, tmp, c, do1, up1, do2, up2, NULL);
    mpq_num pts[3], v, scale;
    for (int trial = 0; trial < 300; trial++) {
        const int64_t deg = deg_d(rng);
        mpz_vec den((size_t)deg + 1);
        for (int64_t j = 0; j <= deg; j++) mpz_set_si(den[(size_t)j], coef(rng));
        if (mpz_sgn(den[(size_t)deg]) == 0) mpz_set_si(den[(size_t)deg], 1);
        mpz_set_si(r, numer_d(rng));
        const int64_t k = ks[trial % 4], corr = corrs[(trial / 4) % 3];
        const int f_new = newvalue_denom(den.data(), deg, r, k, tmp, do1, up1, corr, c);
        const int f_val = value_denom(den.data(), deg, r, k, tmp, do2, up2, corr, c);
        EXPECT_EQ(mpz_cmp(do1, do2), 0);
        EXPECT_EQ(mpz_cmp(up1, up2), 0);
        EXPECT_EQ(f_val, f_new || mpz_sgn(do2) != mpz_sgn(up2)) << trial;
        interval_points(pts, r, k);
        mpq_set_ui(scale.q, 1, 1);
        mpq_mul_2exp(scale.q, scale.q, (mp_bitcnt_t)corr);
        for (auto &p : pts) {
            eval_exact(v.q, den.data(), deg + 1, p.q);
            mpq_mul(v.q, v.q, scale.q);
            EXPECT_TRUE(inside(do2, v.q, up2)) << trial;
            // a zero of the denominator on the interval is always flagged
            if (mpq_sgn(v.q) == 0) {
                EXPECT_EQ(f_val, 1) << trial;
            }
        }
    }
    mpz_clears(r, tmp, c, do1, up1, do2, up2, NULL);
}

// Boundary: a positive denominator whose scaled lower bound rounds down to 0. The
// enclosure cannot change sign, but a division by it would divide by zero.
TEST(BoxTables, ValueDenomRefusesALowerBoundRoundedToZero)
{
    mpz_vec den(2);
    mpz_set_si(den[0], 0);
    mpz_set_si(den[1], 1);  // denom(x) = x on [1/2^10, 2/2^10]
    mpz_t r, tmp, c, lo, up;
    mpz_inits(r, tmp, c, lo, up, NULL);
    mpz_set_ui(r, 1);
    EXPECT_EQ(newvalue_denom(den.data(), 1, r, 10, tmp, lo, up, 2, c), 0);
    EXPECT_EQ(mpz_sgn(lo), 0);
    EXPECT_EQ(value_denom(den.data(), 1, r, 10, tmp, lo, up, 2, c), 1);
    // with enough scaling the same interval passes
    EXPECT_EQ(value_denom(den.data(), 1, r, 10, tmp, lo, up, 20, c), 0);
    EXPECT_GT(mpz_sgn(lo), 0);
    mpz_clears(r, tmp, c, lo, up, NULL);
}

// At multiples of the block the table equals the full one; below the first block it holds
// the exact integer powers of the ends, in order, which enclose (2^k x)^i on the interval.
TEST(BoxTables, BlockTableMatchesTheFullTableAndExactPowers)
{
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> numer_d(-300, 300);
    mpz_t c1, c2;
    mpz_inits(c1, c2, NULL);
    mpq_num pts[3], v, lo, up;
    const long edge_numers[] = {0, -1, 1, -2};
    const int64_t ks[] = {0, 2, 5, 11, -3};
    const int64_t corrs[] = {0, 7, 40};
    for (int trial = 0; trial < 120; trial++) {
        interval rt;
        mpz_init_set_si(rt.numer, trial < 4 ? edge_numers[trial] : numer_d(rng));
        rt.k = ks[trial % 5];
        rt.isexact = 0;
        rt.sign_left = 1;
        const int64_t ns = 1 + trial % 13, corr = corrs[trial % 3];
        for (int64_t b : {int64_t(-1), int64_t(1), int64_t(2), int64_t(3), int64_t(5), ns - 1, ns, ns + 2}) {
            mpz_vec fdo((size_t)ns), fup((size_t)ns), bdo((size_t)ns), bup((size_t)ns);
            generate_table_values_full(&rt, c1, ns, corr, fdo.data(), fup.data());
            generate_table_values(&rt, c2, ns, b, corr, bdo.data(), bup.data());
            EXPECT_EQ(mpz_cmp(c1, c2), 0);
            const int64_t bb = b < 1 ? 1 : b;
            interval_points(pts, rt.numer, rt.k);
            for (int64_t i = 0; i < ns; i++) {
                const size_t s = (size_t)i;
                if (i % bb == 0) {
                    EXPECT_EQ(mpz_cmp(bdo[s], fdo[s]), 0) << trial << " b " << b << " i " << i;
                    EXPECT_EQ(mpz_cmp(bup[s], fup[s]), 0) << trial << " b " << b << " i " << i;
                    continue;
                }
                if (i > bb) continue;  // not part of a blockwise table
                EXPECT_LE(mpz_cmp(bdo[s], bup[s]), 0);
                mpz_t e;
                mpz_init(e);
                mpz_pow_ui(e, rt.numer, (unsigned long)i);
                EXPECT_TRUE(mpz_cmp(e, bdo[s]) == 0 || mpz_cmp(e, bup[s]) == 0);
                mpz_pow_ui(e, c1, (unsigned long)i);
                EXPECT_TRUE(mpz_cmp(e, bdo[s]) == 0 || mpz_cmp(e, bup[s]) == 0);
                mpz_clear(e);
                for (auto &p : pts) {
                    // (2^k x)^i
                    mpq_set(v.q, p.q);
                    if (rt.k >= 0)
                        mpq_mul_2exp(v.q, v.q, (mp_bitcnt_t)rt.k);
                    else
                        mpq_div_2exp(v.q, v.q, (mp_bitcnt_t)(-rt.k));
                    mpq_set_ui(lo.q, 1, 1);
                    for (int64_t e2 = 0; e2 < i; e2++) mpq_mul(lo.q, lo.q, v.q);
                    EXPECT_TRUE(inside(bdo[s], lo.q, bup[s])) << trial << " i " << i;
                }
            }
        }
        mpz_clear(rt.numer);
    }
    mpz_clears(c1, c2, NULL);
}

// The re-expanded coefficients agree with exact evaluation, and a sign answer of 1
// means q keeps the sign of its value at r/2^k on the whole ray right of it.
TEST(BoxTables, QuadricReexpansionIsExactAndItsSignAnswerSound)
{
    std::mt19937_64 rng(99);
    std::uniform_int_distribution<int> coef(-30, 30), numer_d(-200, 200);
    mpz_vec quad(3), tq(3);
    mpz_t r, tmp;
    mpz_inits(r, tmp, NULL);
    mpq_num x, y, a, lhs, rhs, scale;
    int ones = 0;
    for (int trial = 0; trial < 400; trial++) {
        for (size_t j = 0; j < 3; j++) mpz_set_si(quad[j], coef(rng));
        mpz_set_si(r, numer_d(rng));
        const int64_t k = trial % 7;
        const int s = evalquadric(quad.data(), r, k, tq.data(), tmp);
        set_dyadic(a.q, r, k);
        mpq_set_ui(scale.q, 1, 1);
        mpq_mul_2exp(scale.q, scale.q, (mp_bitcnt_t)(2 * k));
        for (long yn : {-7L, 0L, 1L, 3L, 50L}) {
            mpq_set_si(y.q, yn, 3);
            mpq_canonicalize(y.q);
            eval_exact(lhs.q, tq.data(), 3, y.q);
            // x = (r + y) / 2^k
            mpq_set_z(x.q, r);
            mpq_add(x.q, x.q, y.q);
            mpq_div_2exp(x.q, x.q, (mp_bitcnt_t)k);
            eval_exact(rhs.q, quad.data(), 3, x.q);
            mpq_mul(rhs.q, rhs.q, scale.q);
            EXPECT_TRUE(mpq_equal(lhs.q, rhs.q)) << trial;
        }
        if (s != 1) continue;
        ones++;
        const int sign = mpz_sgn(tq[0]);
        for (int e = -16; e <= 16; e++) {
            mpq_set_ui(x.q, 1, 1);
            if (e >= 0)
                mpq_mul_2exp(x.q, x.q, (mp_bitcnt_t)e);
            else
                mpq_div_2exp(x.q, x.q, (mp_bitcnt_t)(-e));
            mpq_add(x.q, x.q, a.q);
            eval_exact(rhs.q, quad.data(), 3, x.q);
            EXPECT_EQ(mpq_sgn(rhs.q), sign) << trial << " at a + 2^" << e;
        }
    }
    EXPECT_GT(ones, 50);
    mpz_clears(r, tmp, NULL);
}

TEST(BoxTables, QuadricSignAnswerCases)
{
    const struct { long q0, q1, q2, r; int64_t k; int want; } cases[] = {
        {2, -3, 1, 3, 0, 1},    // (x-1)(x-2) right of both roots
        {2, -3, 1, 3, 1, 0},    // at 3/2, between the roots
        {2, -3, 1, 0, 0, 0},    // at 0: a sign change, roots to the right
        {-1, 0, -1, 0, 0, 1},   // -(x^2+1): a zero coefficient, no change of sign
        {0, 0, 1, 0, 0, 0},     // x^2 vanishes at the point itself
        {5, 2, 0, 1, 2, 1},     // linear 5 + 2x at 1/4
        {5, -2, 0, 1, 2, 0},    // linear 5 - 2x, root 5/2 to the right
        {0, 0, 0, 4, 3, 0},     // the zero quadratic
    };
    mpz_vec quad(3), tq(3);
    mpz_t r, tmp;
    mpz_inits(r, tmp, NULL);
    for (auto &c : cases) {
        mpz_set_si(quad[0], c.q0);
        mpz_set_si(quad[1], c.q1);
        mpz_set_si(quad[2], c.q2);
        mpz_set_si(r, c.r);
        EXPECT_EQ(evalquadric(quad.data(), r, c.k, tq.data(), tmp), c.want)
            << c.q0 << " " << c.q1 << " " << c.q2 << " at " << c.r << "/2^" << c.k;
    }
    mpz_clears(r, tmp, NULL);
}

namespace {

// floor (up: ceil) of x * 2^e, e of either sign, through the exact rational.
void round_2exp(mpz_t x, int64_t e, bool up)
{
    mpq_num q;
    set_dyadic(q.q, x, -e);
    (up ? mpz_cdiv_q : mpz_fdiv_q)(x, mpq_numref(q.q), mpq_denref(q.q));
}

// A random integer of at most bits bits and either sign.
void random_signed(mpz_t x, gmp_randstate_t st, mp_bitcnt_t bits, std::mt19937_64 &rng)
{
    mpz_urandomb(x, st, bits);
    if (rng() & 1) mpz_neg(x, x);
}

}  // namespace

// At high levels, where the table and the denominator's enclosure are computed from
// truncated powers, they equal the exact scaled powers and the exact interval Horner
// value; denominators vanishing inside or next to the interval push the truncated
// evaluation to its undecided cases.
TEST(BoxTables, HighLevelTableAndDenominatorEqualExactEvaluation)
{
    std::mt19937_64 rng(11);
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, 5);
    mpz_t c, c2, tmp, dd, du, ed, eu, m;
    mpz_inits(c, c2, tmp, dd, du, ed, eu, m, NULL);
    for (int trial = 0; trial < 160; trial++) {
        interval rt;
        rt.k = 1 + (int64_t)(rng() % 400);
        rt.isexact = 0;
        rt.sign_left = 1;
        mpz_init(rt.numer);
        // |x| below 1, around 1 or large
        random_signed(rt.numer, st, (mp_bitcnt_t)(rt.k + (int64_t)(rng() % 3) * 3 - 3 + 1), rng);
        const int64_t ns = 2 + (int64_t)(rng() % 70);
        const int64_t corr = (int64_t)(rng() % 3) == 0 ? (int64_t)(rng() % 40) : 2 * (rt.k + ns) << (rng() % 3);
        mpz_vec fdo((size_t)ns), fup((size_t)ns), edo((size_t)ns), eup((size_t)ns);
        generate_table_values_full(&rt, c, ns, corr, fdo.data(), fup.data());
        mpz_add_ui(c2, rt.numer, 1);
        EXPECT_EQ(mpz_cmp(c, c2), 0);
        const bool neg = mpz_sgn(rt.numer) < 0;
        for (int64_t i = 0; i < ns; i++) {
            const bool swap = neg && i % 2 == 0 && i > 0;
            mpz_pow_ui(edo[(size_t)i], swap ? c2 : rt.numer, (unsigned long)i);
            mpz_pow_ui(eup[(size_t)i], swap ? rt.numer : c2, (unsigned long)i);
            round_2exp(edo[(size_t)i], corr - i * rt.k, false);
            round_2exp(eup[(size_t)i], corr - i * rt.k, true);
            EXPECT_EQ(mpz_cmp(fdo[(size_t)i], edo[(size_t)i]), 0) << trial << " i " << i;
            EXPECT_EQ(mpz_cmp(fup[(size_t)i], eup[(size_t)i]), 0) << trial << " i " << i;
        }
        // denominator: random, or (2^k' x - m) times random with m / 2^k' at or near rt
        const int64_t deg = 2 + (int64_t)(rng() % 40);
        mpz_vec den((size_t)deg + 1);
        for (int64_t j = 0; j <= deg; j++) random_signed(den[(size_t)j], st, 1 + (mp_bitcnt_t)(rng() % 200), rng);
        if (trial % 2) {
            const int64_t kk = rt.k + (int64_t)(rng() % 8);
            mpz_mul_2exp(m, rt.numer, (mp_bitcnt_t)(kk - rt.k));
            mpz_set_si(tmp, (long)(rng() % 5) - 2);
            mpz_mul_2exp(tmp, tmp, (mp_bitcnt_t)(kk - rt.k));
            mpz_add(m, m, tmp);
            // den <- den(x) * (2^kk x - m), dropping the top coefficient to keep the degree
            for (int64_t j = deg; j >= 1; j--) {
                mpz_mul(den[(size_t)j], den[(size_t)j], m);
                mpz_neg(den[(size_t)j], den[(size_t)j]);
                mpz_mul_2exp(tmp, den[(size_t)j - 1], (mp_bitcnt_t)kk);
                mpz_add(den[(size_t)j], den[(size_t)j], tmp);
            }
            mpz_mul(den[0], den[0], m);
            mpz_neg(den[0], den[0]);
        }
        if (mpz_sgn(den[(size_t)deg]) == 0) mpz_set_ui(den[(size_t)deg], 1);
        const int64_t dcorr = 2 * (rt.k + ns) << (rng() % 3);
        const int flag = newvalue_denom(den.data(), deg, rt.numer, rt.k, tmp, dd, du, dcorr, c);
        const int eflag = mpz_poly_eval_interval(den.data(), deg, rt.k, rt.numer, c2, tmp, ed, eu);
        round_2exp(ed, dcorr - rt.k * deg, false);
        round_2exp(eu, dcorr - rt.k * deg, true);
        EXPECT_EQ(flag, eflag) << trial;
        EXPECT_EQ(mpz_cmp(dd, ed), 0) << trial;
        EXPECT_EQ(mpz_cmp(du, eu), 0) << trial;
        mpz_clear(rt.numer);
    }
    mpz_clears(c, c2, tmp, dd, du, ed, eu, m, NULL);
    gmp_randclear(st);
}
