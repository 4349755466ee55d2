// Exact dyadic evaluation and interval enclosures against FLINT's rational evaluation.
#include <flint/fmpq.h>
#include <random>

#include "rimbel_test_support.h"

namespace {

// 2^(k*deg) P(c/2^k) by FLINT
void reference_value(const Poly &p, const mpz_t c, int64_t k, mpz_t out)
{
    fmpz_poly_t f;
    fmpz_poly_init(f);
    p.to_fmpz_poly(f);
    fmpq_t x, y;
    fmpq_init(x);
    fmpq_init(y);
    fmpz_t num, den;
    fmpz_init(num);
    fmpz_init_set_ui(den, 1);
    fmpz_set_mpz(num, c);
    fmpz_mul_2exp(den, den, (ulong)k);
    fmpq_set_fmpz_frac(x, num, den);
    fmpz_poly_evaluate_fmpq(y, f, x);
    fmpz_one(den);
    fmpz_mul_2exp(den, den, (ulong)(k * (int64_t)p.deg()));
    fmpz_mul(num, fmpq_numref(y), den);
    fmpz_divexact(num, num, fmpq_denref(y));
    fmpz_get_mpz(out, num);
    fmpz_clear(num);
    fmpz_clear(den);
    fmpq_clear(x);
    fmpq_clear(y);
    fmpz_poly_clear(f);
}

TEST(RimbelEval, DyadicValuesMatchFlint)
{
    std::mt19937_64 rng(11);
    mpz_t c, v1, v2, want, tmp;
    mpz_inits(c, v1, v2, want, tmp, NULL);
    for (int t = 0; t < 60; t++) {
        const uint64_t d = (t % 5 == 0) ? 0 : 1 + rng() % 300;
        Poly p = random_poly(d, 1 + (unsigned)(rng() % 200), 100 + t);
        const int64_t k = (int64_t)(rng() % 150);
        mpz_set_si(c, (long)(rng() % 2000000) - 1000000);
        mpz_mul_2exp(c, c, (uint64_t)(rng() % 100));
        mpz_poly_eval_2exp_naive(p.c, (int64_t)d, c, k, v1, tmp);
        mpz_poly_eval_2exp(p.c, (int64_t)d, c, k, v2);
        reference_value(p, c, k, want);
        EXPECT_EQ(mpz_cmp(v1, want), 0) << "naive, case " << t;
        EXPECT_EQ(mpz_cmp(v2, want), 0) << "split, case " << t;
        mpz_poly_eval_2exp_naive2(p.c, (int64_t)d, &c, k, &v2, &tmp);
        EXPECT_EQ(mpz_cmp(v2, want), 0) << "naive by pointers, case " << t;
    }
    Poly h{1, -3, 2};  // root 1/2
    mpz_set_ui(c, 1);
    mpz_poly_eval_2exp_naive(h.c, 2, c, 1, v1, tmp);
    EXPECT_EQ(mpz_sgn(v1), 0);
    mpz_poly_eval_2exp(h.c, -1, c, 1, v1);
    EXPECT_EQ(mpz_sgn(v1), 0);
    mpz_clears(c, v1, v2, want, tmp, NULL);
}

// q times (a1 x + a0)
Poly times_linear(const Poly &q, long a0, long a1)
{
    fmpz_poly_t f, lin;
    fmpz_poly_init(f);
    fmpz_poly_init(lin);
    q.to_fmpz_poly(f);
    fmpz_poly_set_coeff_si(lin, 0, a0);
    fmpz_poly_set_coeff_si(lin, 1, a1);
    fmpz_poly_mul(f, f, lin);
    Poly p(f);
    fmpz_poly_clear(f);
    fmpz_poly_clear(lin);
    return p;
}

// Truncated Horner at c/2^k with F bits: when it claims rel bits, the exact value `want`
// has the claimed sign and relative accuracy. Returns whether it claimed.
bool claim_holds(const Poly &p, const mpz_t c, int64_t k, uint64_t F, uint64_t rel, const mpz_t want,
                 const std::string &where)
{
    mpz_t v, tmp, diff;
    mpz_inits(v, tmp, diff, NULL);
    const bool claimed = mpz_poly_eval_2exp_fixed(p.c, (int64_t)p.deg(), c, k, F, rel, v, tmp);
    if (claimed) {
        EXPECT_NE(mpz_sgn(want), 0) << where;
        EXPECT_EQ(mpz_sgn(v), mpz_sgn(want)) << where << " F " << F;
        mpz_sub(diff, v, want);
        mpz_abs(diff, diff);
        mpz_mul_2exp(diff, diff, rel);
        EXPECT_LT(mpz_cmpabs(diff, want), 0) << where << " F " << F;
    }
    mpz_clears(v, tmp, diff, NULL);
    return claimed;
}

struct Enclosure {
    mpz_t lo, hi, tmp, a, b;
    Enclosure() { mpz_inits(lo, hi, tmp, a, b, NULL); }
    ~Enclosure() { mpz_clears(lo, hi, tmp, a, b, NULL); }
    int run(Poly &p, int64_t k, long a_, long b_)
    {
        mpz_set_si(a, a_);
        mpz_set_si(b, b_);
        return mpz_poly_eval_interval(p.c, (int64_t)p.deg(), k, a, b, tmp, lo, hi);
    }
};

// Truncated Horner: whenever it claims a relative accuracy, the exact value (FLINT's) has
// it and the same sign; at a root it never claims.
TEST(RimbelEval, TruncatedValuesHoldTheirClaim)
{
    std::mt19937_64 rng(23);
    mpz_t c, want;
    mpz_inits(c, want, NULL);
    gmp_randstate_t st;
    gmp_randinit_mt(st);
    gmp_randseed_ui(st, 29);
    int claims = 0;
    for (int t = 0; t < 80; t++) {
        const uint64_t d = 1 + rng() % 250;
        const int64_t k = 1 + (int64_t)(rng() % 200);
        Poly q = random_poly(d, 1 + (unsigned)(rng() % 120), 300 + t);
        // a factor 3x - 1 puts a root near c/2^k = 1/3, 2x - 5 one near 5/2 (where the
        // truncation errors grow at every step), 2x - 1 one at 1/2 itself
        Poly p = times_linear(q, t % 4 == 2 ? -5 : -1, t % 4 >= 2 ? 2 : 3);
        const int64_t deg = (int64_t)p.deg();
        switch (t % 4) {
        case 0:  // anywhere in [0, 4)
            mpz_urandomb(c, st, (mp_bitcnt_t)(k + 2));
            break;
        case 1:  // next to the root 1/3
            mpz_set_ui(c, 1);
            mpz_mul_2exp(c, c, (uint64_t)k);
            mpz_fdiv_q_ui(c, c, 3);
            break;
        case 2:  // next to the root 5/2
            mpz_set_ui(c, 5);
            mpz_mul_2exp(c, c, (uint64_t)k - 1);
            mpz_sub_ui(c, c, 1);
            break;
        default:  // the root 1/2
            mpz_set_ui(c, 1);
            mpz_mul_2exp(c, c, (uint64_t)k - 1);
        }
        reference_value(p, c, k, want);
        const uint64_t rel = 1 + rng() % 60;
        // a sweep of F over the bits the value near the root needs, so that some claims are
        // made with little room
        std::vector<uint64_t> Fs = {32, (uint64_t)(200 + 2 * k), (uint64_t)(k * deg)};
        const int64_t grow = t % 4 == 2 ? (int64_t)(4 * deg / 3) : 0;  // log2(5/2) < 4/3
        for (int64_t F = std::max<int64_t>(1, k + grow - 40); F < k + grow + 100; F += 3) Fs.push_back((uint64_t)F);
        for (uint64_t F : Fs) claims += claim_holds(p, c, k, F, rel, want, "case " + std::to_string(t));
    }
    EXPECT_GT(claims, 100);  // not vacuous
    gmp_randclear(st);
    mpz_clears(c, want, NULL);
}

// The same far above 1, where the error bound outgrows the range of a double: a root
// near 601/2 of polynomials of degree up to 250.
TEST(RimbelEval, TruncatedValuesHoldTheirClaimFarAboveOne)
{
    mpz_t c, want;
    mpz_inits(c, want, NULL);
    int claims = 0;
    for (uint64_t d : {60, 130, 250}) {
        Poly q = random_poly(d, 40, 900 + d);
        Poly p = times_linear(q, -601, 2);
        const int64_t deg = (int64_t)p.deg();
        for (int64_t k : {20, 64, 150}) {
            for (long off : {-3, -1, 1, 1000}) {  // c/2^k next to 601/2, and a little off it
                mpz_set_ui(c, 601);
                mpz_mul_2exp(c, c, (uint64_t)k - 1);
                if (off < 0)
                    mpz_sub_ui(c, c, (unsigned long)-off);
                else
                    mpz_add_ui(c, c, (unsigned long)off);
                reference_value(p, c, k, want);
                for (uint64_t rel : {8, 40}) {
                    // log2(601/2) < 8.24: the errors grow by about 8.24 deg bits
                    const int64_t grow = (int64_t)(8.24 * (double)deg);
                    for (int64_t F = std::max<int64_t>(1, k + grow - 200); F < k + grow + 200; F += 17)
                        claims += claim_holds(p, c, k, (uint64_t)F, rel, want, "deg " + std::to_string(deg));
                }
            }
        }
    }
    EXPECT_GT(claims, 20);  // not vacuous
    mpz_clears(c, want, NULL);
}

TEST(RimbelIntervalEval, ReferenceCases)
{
    struct Case {
        Poly p;
        int64_t k;
        long a, b, lo, hi;
        int result;
    };
    const Case cases[] = {
        {Poly{-2, 0, 1}, 0, 1, 2, -1, 2, 1},
        {Poly{-2, 0, 1}, 1, 3, 4, 1, 8, 0},
        {Poly{2, -3, 2}, 0, 1, 2, 0, 4, 1},
        {Poly{7}, 3, -5, 9, 7, 7, 0},
        {Poly{0, 0, 1}, 0, -1, 2, -2, 4, 1},   // x^2 on an interval straddling 0
        {Poly{-2, 0, 1}, 0, -2, -1, -1, 2, 1}, // on x <= 0
    };
    for (const Case &cs : cases) {
        Poly p(cs.p);
        Enclosure e;
        EXPECT_EQ(e.run(p, cs.k, cs.a, cs.b), cs.result);
        EXPECT_EQ(mpz_cmp_si(e.lo, cs.lo), 0);
        EXPECT_EQ(mpz_cmp_si(e.hi, cs.hi), 0);
    }
}

// The enclosure holds the exact value at the ends and at inner points, for intervals on
// either side of 0 and across it.
TEST(RimbelIntervalEval, EnclosesValuesEverywhere)
{
    std::mt19937_64 rng(5);
    mpz_t x, v, tmp;
    mpz_inits(x, v, tmp, NULL);
    for (int t = 0; t < 150; t++) {
        const uint64_t d = 1 + rng() % 25;
        Poly p = random_poly(d, 1 + (unsigned)(rng() % 40), 500 + t);
        const int64_t k = (int64_t)(rng() % 12);
        long a = (long)(rng() % 4001) - 2000, b = a + 1 + (long)(rng() % 3000);
        if (t % 3 == 0) b = a + 1;
        Enclosure e;
        const int r = e.run(p, k, a, b);
        ASSERT_LE(mpz_cmp(e.lo, e.hi), 0);
        bool sign_change = false;
        int first_sign = 2;
        for (int s = 0; s <= 16; s++) {
            mpz_set_si(x, a * 16 + (b - a) * s);
            mpz_poly_eval_2exp_naive(p.c, (int64_t)d, x, k + 4, v, tmp);
            // value at level k + 4 is 2^(4d) times the one at level k
            mpz_fdiv_q_2exp(tmp, v, 4 * d);
            mpz_t up;
            mpz_init(up);
            mpz_cdiv_q_2exp(up, v, 4 * d);
            EXPECT_LE(mpz_cmp(e.lo, up), 0) << "case " << t;
            EXPECT_GE(mpz_cmp(e.hi, tmp), 0) << "case " << t;
            mpz_clear(up);
            const int sg = mpz_sgn(v);
            if (first_sign == 2) first_sign = sg;
            if (sg != first_sign || sg == 0) sign_change = true;
        }
        if (sign_change) {
            EXPECT_EQ(r, 1) << "case " << t;
        }
    }
    mpz_clears(x, v, tmp, NULL);
}

TEST(RimbelIntervalEval, ScalarProduct)
{
    // sum up[i] * x_i over a box, against all corners
    Poly up{3, -2, 5, -7};
    Poly xdo{1, -4, 2, -1}, xup{1, 3, 6, 2};
    mpz_t lo, hi, tmp;
    mpz_inits(lo, hi, tmp, NULL);
    const int r = mpz_scalar_product_interval(up.c, 3, 0, xdo.c, xup.c, tmp, lo, hi, 0);
    long best_lo = 1L << 40, best_hi = -(1L << 40);
    for (int m = 0; m < 16; m++) {
        long s = 0;
        for (int i = 0; i < 4; i++) s += mpz_get_si(up.c[i]) * mpz_get_si((m >> i & 1) ? xup.c[i] : xdo.c[i]);
        best_lo = std::min(best_lo, s);
        best_hi = std::max(best_hi, s);
    }
    EXPECT_EQ(mpz_cmp_si(lo, best_lo), 0);
    EXPECT_EQ(mpz_cmp_si(hi, best_hi), 0);
    auto sgn = [](long v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(r, sgn(best_lo) != sgn(best_hi) ? 1 : 0);
    Poly c{5};
    EXPECT_EQ(mpz_scalar_product_interval(c.c, 0, 0, xdo.c, xup.c, tmp, lo, hi, 3), 0);
    EXPECT_EQ(mpz_cmp_si(lo, 40), 0);
    EXPECT_EQ(mpz_cmp_si(hi, 40), 0);
    mpz_clears(lo, hi, tmp, NULL);
}

// Power tables of [a, b]/2^k: pdo[i] <= 2^(k i) x^i <= pup[i], from interval products.
void power_tables(long a, long b, uint64_t deg, Poly &pdo, Poly &pup)
{
    mpz_set_ui(pdo.c[0], 1);
    mpz_set_ui(pup.c[0], 1);
    mpz_t c[4];
    for (auto &x : c) mpz_init(x);
    for (uint64_t i = 1; i <= deg; i++) {
        mpz_mul_si(c[0], pdo.c[i - 1], a);
        mpz_mul_si(c[1], pdo.c[i - 1], b);
        mpz_mul_si(c[2], pup.c[i - 1], a);
        mpz_mul_si(c[3], pup.c[i - 1], b);
        mpz_set(pdo.c[i], c[0]);
        mpz_set(pup.c[i], c[0]);
        for (auto &x : c) {
            if (mpz_cmp(x, pdo.c[i]) < 0) mpz_set(pdo.c[i], x);
            if (mpz_cmp(x, pup.c[i]) > 0) mpz_set(pup.c[i], x);
        }
    }
    for (auto &x : c) mpz_clear(x);
}

// The blocked enclosure holds the exact values inside the interval, meets the Horner
// enclosure wherever that one applies, and is within one unit of the value at a point.
TEST(RimbelIntervalEval, LazyEnclosureAgreesWithExactValues)
{
    std::mt19937_64 rng(23);
    mpz_t x, v, tmp, lo2, hi2, lo, hi;
    mpz_inits(x, v, tmp, lo2, hi2, lo, hi, NULL);
    for (int t = 0; t < 160; t++) {
        const uint64_t d = (t % 17 == 0) ? 0 : 1 + rng() % 60;
        Poly p = random_poly(d, 1 + (unsigned)(rng() % 80), 900 + t);
        const int64_t k = (int64_t)(rng() % 10);
        const long a = (long)(rng() % 2001) - 1000;
        const long b = (t % 4 == 0) ? a : a + 1 + (long)(rng() % 500);
        const uint64_t block = (t % 5 == 0) ? 0 : 1 + rng() % 12;
        const uint64_t prec = (t % 3 == 0) ? 0 : 64;
        Poly pdo(d + 1), pup(d + 1);
        power_tables(a, b, d, pdo, pup);
        const int64_t corr = k * (int64_t)d;
        const int r = lazy_mpz_poly_eval_interval(p.c, (int64_t)d, k, pdo.c, pup.c, prec, corr, block, tmp, lo, hi);
        ASSERT_LE(mpz_cmp(lo, hi), 0) << "case " << t;
        EXPECT_EQ(r, mpz_sgn(lo) != mpz_sgn(hi) ? 1 : 0);
        // exact values at 17 points: 2^(k d) P(x) = value at level k + 4 over 2^(4d)
        for (int s = 0; s <= 16; s++) {
            mpz_set_si(x, a * 16 + (b - a) * s);
            mpz_poly_eval_2exp_naive(p.c, (int64_t)d, x, k + 4, v, tmp);
            mpz_mul_2exp(lo2, lo, 4 * d);
            mpz_mul_2exp(hi2, hi, 4 * d);
            EXPECT_LE(mpz_cmp(lo2, v), 0) << "case " << t << " point " << s;
            EXPECT_GE(mpz_cmp(hi2, v), 0) << "case " << t << " point " << s;
        }
        if (a == b && prec > 0) {  // a point: only the last rounding is left
            mpz_set_si(x, a);
            mpz_poly_eval_2exp_naive(p.c, (int64_t)d, x, k, v, tmp);
            mpz_sub(tmp, v, lo);
            EXPECT_LE(mpz_cmp_ui(tmp, 1), 0) << "case " << t;
            mpz_sub(tmp, hi, v);
            EXPECT_LE(mpz_cmp_ui(tmp, 1), 0) << "case " << t;
        }
        if (a >= 0 && d > 0) {  // the Horner enclosure of the same interval overlaps it
            mpz_set_si(x, a);
            mpz_set_si(v, b);
            mpz_poly_eval_interval(p.c, (int64_t)d, k, x, v, tmp, lo2, hi2);
            EXPECT_LE(mpz_cmp(lo, hi2), 0) << "case " << t;
            EXPECT_LE(mpz_cmp(lo2, hi), 0) << "case " << t;
        }
    }
    // the constant and the zero polynomial
    Poly c{-9}, pdo(1), pup(1);
    power_tables(3, 5, 0, pdo, pup);
    EXPECT_EQ(lazy_mpz_poly_eval_interval(c.c, 0, 2, pdo.c, pup.c, 10, 3, 4, tmp, lo, hi), 0);
    EXPECT_EQ(mpz_cmp_si(lo, -72), 0);
    EXPECT_EQ(mpz_cmp_si(hi, -72), 0);
    EXPECT_EQ(lazy_mpz_poly_eval_interval(c.c, -1, 2, pdo.c, pup.c, 10, 3, 4, tmp, lo, hi), 0);
    EXPECT_EQ(mpz_sgn(lo), 0);
    EXPECT_EQ(mpz_sgn(hi), 0);
    mpz_clears(x, v, tmp, lo2, hi2, lo, hi, NULL);
}

}  // namespace
