// Chinese remaindering and rational reconstruction against values computed with GMP.
#include "crt/mpq_reconstruct.h"
#include "crt/mpz_CRT_ui.h"
#include "crt/primes.h"

#include <gtest/gtest.h>

#include <flint/ulong_extras.h>

#include <random>
#include <vector>

namespace {

// GMP integers that clear themselves.
struct Z {
    mpz_t v;
    Z() { mpz_init(v); }
    explicit Z(long x) { mpz_init_set_si(v, x); }
    ~Z() { mpz_clear(v); }
    Z(const Z &) = delete;
    Z &operator=(const Z &) = delete;
    operator mpz_ptr() { return v; }
    operator mpz_srcptr() const { return v; }
    __mpz_struct *operator->() { return v; }
    const __mpz_struct *operator->() const { return v; }
};

std::vector<uint32_t> primes_above_2_30(int count, uint32_t start = 1u << 30)
{
    std::vector<uint32_t> ps;
    uint32_t p = start;
    while ((int)ps.size() < count) ps.push_back(p = next_prime(p));
    return ps;
}

void random_signed(mpz_t z, gmp_randstate_t st, unsigned bits)
{
    mpz_urandomb(z, st, bits);
    if (mpz_odd_p(z)) mpz_neg(z, z);
}

// n/d mod p, d invertible.
uint64_t image(const mpz_t n, const mpz_t d, uint32_t p)
{
    Z pp((long)p), inv, r;
    EXPECT_NE(mpz_invert(inv, d, pp), 0);
    mpz_mul(r, n, inv);
    return mpz_fdiv_ui(r, p);
}

}  // namespace

TEST(CrtChinese, SmallModuliInBothRanges)
{
    Z r1(3), m1(7), m1m2(77), out, tmp;
    mpz_CRT_ui(out, r1, m1, 4, 11, m1m2, tmp, 0);
    EXPECT_EQ(mpz_get_si(out), 59);
    mpz_CRT_ui(out, r1, m1, 4, 11, m1m2, tmp, 1);
    EXPECT_EQ(mpz_get_si(out), -18);
    // the residue may be the output, and may lie in the symmetric range
    Z r(-3);
    mpz_CRT_ui(r, r, m1, 8, 11, m1m2, tmp, 1);
    EXPECT_EQ(mpz_get_si(r), -3);
    // an even product: the symmetric range includes m1m2/2
    Z a(1), m3(3), m6(6);
    mpz_CRT_ui(out, a, m3, 1, 2, m6, tmp, 1);
    EXPECT_EQ(mpz_get_si(out), 1);
    Z b(0);
    mpz_CRT_ui(out, b, m3, 1, 2, m6, tmp, 1);
    EXPECT_EQ(mpz_get_si(out), 3);
}

// Residues of a random integer modulo many primes combine back to it, in both ranges.
TEST(CrtChinese, RandomIntegersOverManyPrimes)
{
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, 11);
    const std::vector<uint32_t> ps = primes_above_2_30(120);
    for (int trial = 0; trial < 20; trial++) {
        Z x, m, mm, acc0, acc1, tmp, expect;
        random_signed(x, st, 30 * 120 - 2);
        mpz_set_ui(m, ps[0]);
        mpz_set_ui(acc0, mpz_fdiv_ui(x, ps[0]));
        mpz_set(acc1, acc0);
        for (size_t i = 1; i < ps.size(); i++) {
            mpz_mul_ui(mm, m, ps[i]);
            const uint64_t r = mpz_fdiv_ui(x, ps[i]);
            mpz_CRT_ui(acc0, acc0, m, r, ps[i], mm, tmp, 0);
            mpz_CRT_ui(acc1, acc1, m, r, ps[i], mm, tmp, 1);
            mpz_swap(m, mm);
            mpz_fdiv_r(expect, x, m);
            ASSERT_EQ(mpz_cmp(acc0, expect), 0) << i;
            // symmetric representative: expect or expect - m, whichever lies in (-m/2, m/2]
            Z twice;
            mpz_mul_2exp(twice, expect, 1);
            if (mpz_cmp(twice, m) > 0) mpz_sub(expect, expect, m);
            ASSERT_EQ(mpz_cmp(acc1, expect), 0) << i;
        }
        EXPECT_EQ(mpz_cmp(acc1, x), 0);
    }
    gmp_randclear(st);
}

// A 64-bit second modulus takes the same path.
TEST(CrtChinese, WordSizeModulusOf64Bits)
{
    const uint64_t m2 = 18446744073709551557ull;  // largest prime below 2^64
    Z m1(1000003), r1(12345), m1m2, out, tmp, check;
    mpz_set_ui(m1m2, m2);
    mpz_mul(m1m2, m1m2, m1);
    mpz_CRT_ui(out, r1, m1, m2 - 5, m2, m1m2, tmp, 0);
    EXPECT_EQ(mpz_fdiv_ui(out, 1000003), 12345u);
    mpz_set_ui(check, m2);
    mpz_fdiv_r(check, out, check);
    EXPECT_EQ(mpz_get_ui(check), m2 - 5);
}

// The in-place symmetric step of the lifting gives the general form's value, for residues
// anywhere in (-m1, m1), moduli of many sizes and word-size or small second moduli.
TEST(CrtChinese, InPlaceSymmetricStepAgreesWithTheGeneralForm)
{
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, 29);
    std::mt19937_64 rng(3);
    const std::vector<uint32_t> ps = primes_above_2_30(40);
    for (int trial = 0; trial < 2000; trial++) {
        Z m1(1), m1m2, half, r1, want, got, tmp;
        const int k = 1 + trial % 40;
        for (int i = 0; i < k; i++) mpz_mul_ui(m1, m1, ps[(size_t)i]);
        const uint64_t second[] = {11, next_prime(ps.back()), 18446744073709551557ull};
        const uint64_t m2p = second[trial % 3];
        mpz_mul_ui(m1m2, m1, m2p);
        mpz_fdiv_q_2exp(half, m1m2, 1);
        mpz_urandomm(r1, st, m1);
        if (rng() & 1) mpz_neg(r1, r1);
        const uint64_t r2 = rng() % m2p;
        ulong c = 0;
        ASSERT_EQ(n_gcdinv(&c, mpz_fdiv_ui(m1, m2p), m2p), 1u);
        const uint64_t pinv = n_preinvert_limb(m2p);
        _mpz_CRT_ui_precomp(want, r1, m1, r2, m2p, pinv, m1m2, c, tmp, 1);
        mpz_set(got, r1);
        mpz_CRT_ui_symmetric_inplace(got, m1, r2, m2p, pinv, m1m2, half, c);
        ASSERT_EQ(mpz_cmp(got, want), 0) << trial;
    }
    gmp_randclear(st);
}

TEST(CrtChineseDeathTest, NonInvertibleModuliEndWithAMessage)
{
    Z r1(1), m1(14), m1m2(98), out, tmp;
    EXPECT_EXIT(mpz_CRT_ui(out, r1, m1, 3, 7, m1m2, tmp, 1), testing::ExitedWithCode(1),
                "m1 not invertible modulo m2");
    Z m3(15), m3m(90);
    EXPECT_EXIT(mpz_CRT_ui(out, r1, m3, 3, 6, m3m, tmp, 0), testing::ExitedWithCode(1),
                "m1 not invertible modulo m2");
}

TEST(CrtRatrecon, EdgeCases)
{
    rrec_data_t rd;
    initialize_rrec_data(rd);
    Z M(1000003), n, d, u(0);
    mpz_fdiv_q_2exp(rd->N, M, 1);
    mpz_sqrt(rd->N, rd->N);
    mpz_set(rd->D, rd->N);
    EXPECT_EQ(ratrecon(n, d, u, M, rd), 1);
    EXPECT_EQ(mpz_get_si(n), 0);
    EXPECT_EQ(mpz_get_si(d), 1);
    // -2/3 from a negative image: u is raised into [0, M) in place
    Z three(3), inv, num(-2);
    mpz_invert(inv, three, M);
    mpz_mul(u, inv, num);
    mpz_sub(u, u, M);
    mpz_sub(u, u, M);
    EXPECT_EQ(ratrecon(n, d, u, M, rd), 1);
    EXPECT_EQ(mpz_get_si(n), -2);
    EXPECT_EQ(mpz_get_si(d), 3);
    EXPECT_GE(mpz_sgn(u), 0);
    EXPECT_LT(mpz_cmp(u, M), 0);
    // the bounds are the caller's and stay as set
    EXPECT_EQ(mpz_get_ui(rd->N), 707u);
    EXPECT_EQ(mpz_get_ui(rd->D), 707u);
    // a denominator beyond D is refused: 1/1009 with D = 1000
    Z big(1009), one(1);
    mpz_set_ui(rd->D, 1000);
    mpz_invert(u, big, M);
    EXPECT_EQ(ratrecon(n, d, u, M, rd), 0);
    free_rrec_data(rd);
}

// The reconstruction against the plain half-extended Euclidean steps, written out here:
// the same answer (success and fraction) for true fractions and random residues, moduli of
// 1 to 300 limbs, symmetric and lopsided bounds with 2ND < M, and bounds beyond it.
TEST(CrtRatrecon, AgreesWithTheEuclideanSteps)
{
    auto euclid = [](mpz_t n, mpz_t d, const mpz_t u, const mpz_t m, const mpz_t N, const mpz_t D) {
        Z r0, r1, t0(0), t1(1), q, r;
        mpz_set(r0, m);
        mpz_fdiv_r(r1, u, m);
        while (mpz_cmp(r1, N) > 0) {
            mpz_fdiv_qr(q, r, r0, r1);
            mpz_swap(r0, r1);
            mpz_swap(r1, r);
            mpz_submul(t0, q, t1);
            mpz_swap(t0, t1);
        }
        mpz_set(n, r1);
        mpz_set(d, t1);
        if (mpz_sgn(d) < 0) {
            mpz_neg(n, n);
            mpz_neg(d, d);
        }
        Z g;
        mpz_gcd(g, n, d);
        return mpz_cmp(d, D) <= 0 && mpz_cmp_ui(g, 1) == 0;
    };
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, 41);
    rrec_data_t rd;
    initialize_rrec_data(rd);
    int successes = 0;
    for (int trial = 0; trial < 600; trial++) {
        const unsigned bits = 8 + (unsigned)((trial * 131) % 19200);
        Z m, u, n, d, wn, wd, gd, uc;
        mpz_urandomb(m, st, bits);
        mpz_setbit(m, bits);
        mpz_setbit(m, 0);
        // bounds: N = D = sqrt(m/2), or N larger and D smaller by 2^k, or too large
        mpz_fdiv_q_2exp(rd->N, m, 1);
        mpz_sqrt(rd->N, rd->N);
        mpz_set(rd->D, rd->N);
        const unsigned k = (unsigned)(trial % 5) * (bits / 16);
        if (trial % 7 == 6) {
            mpz_mul_2exp(rd->D, rd->D, 2);
        } else if (k > 0 && mpz_sizeinbase(rd->D, 2) > k + 1) {
            mpz_mul_2exp(rd->N, rd->N, k);
            mpz_fdiv_q_2exp(rd->D, rd->D, k);
        }
        if (trial % 2 == 0) {  // a true fraction within the bounds when it fits
            mpz_urandomm(n, st, rd->N);
            if (trial % 4 == 0) mpz_neg(n, n);
            mpz_urandomm(d, st, rd->D);
            mpz_add_ui(d, d, 1);
            if (mpz_invert(u, d, m) == 0) continue;
            mpz_mul(u, u, n);
            mpz_fdiv_r(u, u, m);
        } else {
            mpz_urandomm(u, st, m);
        }
        mpz_set_ui(gd, 1 + (unsigned)trial % 3);
        const int want = euclid(wn, wd, u, m, rd->N, rd->D);
        mpz_set(uc, u);
        const int got = ratrecon(n, d, uc, m, rd);
        ASSERT_EQ(got, want) << "trial " << trial << " bits " << bits;
        if (want) {
            EXPECT_EQ(mpz_cmp(n, wn), 0) << trial;
            EXPECT_EQ(mpz_cmp(d, wd), 0) << trial;
            successes++;
        }
        // with a guessed denominator: the same steps on u * gden
        Z ug;
        mpz_mul(ug, u, gd);
        const int wantg = euclid(wn, wd, ug, m, rd->N, rd->D);
        mpz_set(uc, u);
        ASSERT_EQ(ratreconwden(n, d, uc, m, gd, rd), wantg) << "trial " << trial;
        if (wantg) {
            EXPECT_EQ(mpz_cmp(n, wn), 0) << trial;
            EXPECT_EQ(mpz_cmp(d, wd), 0) << trial;
        }
    }
    EXPECT_GT(successes, 100);
    free_rrec_data(rd);
    gmp_randclear(st);
}

// Random n/d reduced modulo 2 .. 200 primes above 2^30: exact once M exceeds the
// bound 2|n|d (with N = D = floor(sqrt(M/2)) as soon as |n|, d <= N); below it, never
// a silent wrong acceptance: whatever comes back fits the bounds and is refuted by a
// further prime.
TEST(CrtRatrecon, RandomFractionsAcrossTheBound)
{
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, 5);
    const std::vector<uint32_t> ps = primes_above_2_30(201);
    const uint32_t check_prime = ps.back();
    rrec_data_t rd;
    initialize_rrec_data(rd);
    int accepted_wrong = 0, refused = 0;
    for (int trial = 0; trial < 12; trial++) {
        const unsigned bits = 20 + (unsigned)(trial * 250);  // up to ~2770 bits each
        Z n, d, g;
        do {
            random_signed(n, st, bits);
            mpz_urandomb(d, st, bits);
            mpz_add_ui(d, d, 1);
            mpz_gcd(g, n, d);
        } while (mpz_cmp_ui(g, 1) != 0);
        Z M((long)ps[0]), MM, u, tmp, rn, rdn, absn;
        mpz_set_ui(u, image(n, d, ps[0]));
        mpz_abs(absn, n);
        bool reached = false;
        for (size_t i = 1; i + 1 < ps.size() && !reached; i++) {
            mpz_mul_ui(MM, M, ps[i]);
            mpz_CRT_ui(u, u, M, image(n, d, ps[i]), ps[i], MM, tmp, 1);
            mpz_swap(M, MM);
            mpz_fdiv_q_2exp(rd->N, M, 1);
            mpz_sqrt(rd->N, rd->N);
            mpz_set(rd->D, rd->N);
            Z uc;
            mpz_set(uc, u);
            const int ok = ratrecon(rn, rdn, uc, M, rd);
            const bool within = mpz_cmp(absn, rd->N) <= 0 && mpz_cmp(d, rd->D) <= 0;
            if (within) {
                ASSERT_EQ(ok, 1) << "bits " << bits << " primes " << i + 1;
                ASSERT_EQ(mpz_cmp(rn, n), 0);
                ASSERT_EQ(mpz_cmp(rdn, d), 0);
                reached = true;
            } else if (ok) {
                // a fraction within the bounds, congruent to u: not the true one
                ASSERT_LE(mpz_cmpabs(rn, rd->N), 0);
                ASSERT_LE(mpz_cmp(rdn, rd->D), 0);
                Z lhs;
                mpz_mul(lhs, rdn, u);
                mpz_sub(lhs, lhs, rn);
                ASSERT_TRUE(mpz_divisible_p(lhs, M));
                ASSERT_FALSE(mpz_cmp(rn, n) == 0 && mpz_cmp(rdn, d) == 0);
                ASSERT_NE(image(rn, rdn, check_prime), image(n, d, check_prime));
                accepted_wrong++;
            } else {
                refused++;
            }
        }
        EXPECT_TRUE(reached) << "bits " << bits;
    }
    EXPECT_GT(refused, 0);
    (void)accepted_wrong;
    free_rrec_data(rd);
    gmp_randclear(st);
}

// With a guessed denominator g the result is u*g; the exact guess gives denominator 1.
TEST(CrtRatrecon, GuessedDenominator)
{
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, 9);
    const std::vector<uint32_t> ps = primes_above_2_30(12);
    Z M((long)ps[0]), MM, tmp;
    for (size_t i = 1; i < ps.size(); i++) {
        mpz_mul_ui(MM, M, ps[i]);
        mpz_swap(M, MM);
    }
    rrec_data_t rd;
    initialize_rrec_data(rd);
    for (int trial = 0; trial < 50; trial++) {
        Z n, d, g, u, rn, rdn, a, b;
        random_signed(n, st, 100);
        mpz_urandomb(d, st, 100);
        mpz_add_ui(d, d, 1);
        mpz_gcd(g, n, d);
        mpz_divexact(n, n, g);
        mpz_divexact(d, d, g);
        mpz_invert(u, d, M);
        mpz_mul(u, u, n);
        mpz_sub(u, u, M);  // a residue below 0
        // bounds of the vector reconstruction: N small, D = 1
        mpz_abs(rd->N, n);
        mpz_set_ui(rd->D, 1);
        Z uc;
        mpz_set(uc, u);
        ASSERT_EQ(ratreconwden(rn, rdn, uc, M, d, rd), 1);
        EXPECT_EQ(mpz_cmp(rn, n), 0);
        EXPECT_EQ(mpz_cmp_ui(rdn, 1), 0);
        EXPECT_GE(mpz_sgn(uc), 0);
        // a partial guess a | d leaves d/a as denominator
        mpz_set(a, d);
        mpz_fdiv_q_2exp(a, a, 50);
        mpz_add_ui(a, a, 1);
        mpz_fdiv_q_2exp(rd->N, M, 1);
        mpz_sqrt(rd->N, rd->N);
        mpz_set(rd->D, rd->N);
        mpz_set(uc, u);
        ASSERT_EQ(ratreconwden(rn, rdn, uc, M, a, rd), 1);
        // rn/rdn = n*a/d
        mpz_mul(b, n, a);
        mpz_mul(b, b, rdn);
        Z c;
        mpz_mul(c, rn, d);
        EXPECT_EQ(mpz_cmp(b, c), 0);
    }
    free_rrec_data(rd);
    gmp_randclear(st);
}

// The mpq family agrees with ratrecon within its bounds and takes its short cuts.
TEST(CrtMpqReconstruct, FamilyAgreesWithRatrecon)
{
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, 13);
    const std::vector<uint32_t> ps = primes_above_2_30(8);
    Z M((long)ps[0]), MM;
    for (size_t i = 1; i < ps.size(); i++) {
        mpz_mul_ui(MM, M, ps[i]);
        mpz_swap(M, MM);
    }
    mpq_t res;
    mpq_init(res);
    for (int trial = 0; trial < 100; trial++) {
        Z n, d, g, u;
        random_signed(n, st, 100);
        mpz_urandomb(d, st, 100);
        mpz_add_ui(d, d, 1);
        mpz_gcd(g, n, d);
        mpz_divexact(n, n, g);
        mpz_divexact(d, d, g);
        mpz_invert(u, d, M);
        mpz_mul(u, u, n);
        mpz_sub(u, u, M);
        ASSERT_EQ(mpq_reconstruct_mpz(res, u, M), 1);
        EXPECT_EQ(mpz_cmp(mpq_numref(res), n), 0);
        EXPECT_EQ(mpz_cmp(mpq_denref(res), d), 0);
        Z rn, rdn, a;
        mpz_fdiv_r(a, u, M);
        ASSERT_EQ(_mpq_reconstruct_mpz(rn, rdn, a, M), 1);
        EXPECT_EQ(mpz_cmp(rn, n), 0);
        Z N, D;
        mpz_abs(N, n);
        mpz_set(D, d);
        ASSERT_EQ(mpq_reconstruct_mpz_with_denom(res, u, M, N, D), 1);
        EXPECT_EQ(mpz_cmp(mpq_denref(res), d), 0);
        mpz_sub_ui(D, D, 1);
        if (mpz_cmp_ui(d, 1) > 0) {
            EXPECT_EQ(_mpq_reconstruct_mpz_with_denom(rn, rdn, a, M, N, D), 0);
        }
    }
    // integers near 0 and near -0 take the short cuts
    Z a(5), m(101), N(10), D(10), rn, rdn;
    EXPECT_EQ(_mpq_reconstruct_mpz_2(rn, rdn, a, m, N, D), 1);
    EXPECT_EQ(mpz_get_si(rn), 5);
    mpz_set_ui(a, 96);
    EXPECT_EQ(_mpq_reconstruct_mpz_2(rn, rdn, a, m, N, D), 1);
    EXPECT_EQ(mpz_get_si(rn), -5);
    EXPECT_EQ(mpz_get_si(rdn), 1);
    mpq_clear(res);
    gmp_randclear(st);
}
