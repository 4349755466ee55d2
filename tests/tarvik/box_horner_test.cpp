// The Horner brackets of a box coordinate's sums against the sums over the exact power
// table, built here from exact powers, on a table of random intervals (both sides of 0,
// touching 0, beyond 1 in magnitude) and coefficient sizes, with the table's rounding
// bounded and summed from its fractional parts.
#include "tarvik/box_horner.h"

#include "param_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// floor (up: ceil) of x 2^e, e of either sign.
void scale_rounded(mpz_t x, int64_t e, bool up)
{
    if (e >= 0)
        mpz_mul_2exp(x, x, (mp_bitcnt_t)e);
    else if (up)
        mpz_cdiv_q_2exp(x, x, (mp_bitcnt_t)(-e));
    else
        mpz_fdiv_q_2exp(x, x, (mp_bitcnt_t)(-e));
}

// val_up and val_do over the exact table of 2^corr x^j on [numer/2^k, (numer+1)/2^k].
void exact_sums(mpz_t val_up, mpz_t val_do, ptest::mpz_vec &cf, const mpz_t numer, int64_t k, int64_t corr)
{
    mpz_t a, b, lo, hi;
    mpz_inits(a, b, lo, hi, NULL);
    mpz_set(a, numer);
    mpz_add_ui(b, numer, 1);
    mpz_set_ui(val_up, 0);
    mpz_set_ui(val_do, 0);
    const bool negative = mpz_sgn(numer) < 0;
    for (size_t j = 0; j < cf.v.size(); j++) {
        // the ends' powers in the order of the interval of x^j
        const bool swap = negative && j % 2 == 0;
        mpz_pow_ui(lo, swap ? b : a, (unsigned long)j);
        mpz_pow_ui(hi, swap ? a : b, (unsigned long)j);
        scale_rounded(lo, corr - (int64_t)j * k, false);
        scale_rounded(hi, corr - (int64_t)j * k, true);
        const bool neg = mpz_sgn(cf[j]) < 0;
        mpz_addmul(val_up, cf[j], neg ? lo : hi);
        mpz_addmul(val_do, cf[j], neg ? hi : lo);
    }
    mpz_clears(a, b, lo, hi, NULL);
}

}  // namespace

TEST(BoxHorner, BracketsHoldTheSumsOverTheExactTable)
{
    std::mt19937_64 rng(23);
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, 7);
    // {level, bits of |numer| beyond the level (negative: a small x), coefficient bits}
    const int64_t shapes[][3] = {{1, 0, 8},     {3, 2, 40},     {64, 0, 300},   {64, -30, 300},
                                 {130, -1, 900}, {270, 0, 2800}, {270, -9, 2800}, {300, 5, 1500},
                                 {520, 0, 1200}, {1000, -2, 600}, {77, 40, 200},  {200, -190, 700}};
    mpz_t numer, up, dn, ulo, uhi, vlo, vhi, t, abs_sum;
    mpz_inits(numer, up, dn, ulo, uhi, vlo, vhi, t, abs_sum, NULL);
    int fractions_made = 0;
    for (const auto &sh : shapes) {
        for (int trial = 0; trial < 12; trial++) {
            const int64_t k = sh[0];
            const int64_t nbits = std::max<int64_t>(k + sh[1], 1);
            const int64_t deg = 1 + (int64_t)(rng() % 60);
            mpz_urandomb(numer, st, (mp_bitcnt_t)nbits);
            if (trial % 4 == 1) mpz_set_ui(numer, 0);                   // [0, 2^-k]
            if (trial % 4 == 3) mpz_set_si(numer, -1);                  // [-2^-k, 0]
            if (trial % 2 == 0) mpz_neg(numer, numer), mpz_sub_ui(numer, numer, 1);
            ptest::mpz_vec cf((size_t)deg + 1);
            mpz_set_ui(abs_sum, 0);
            for (size_t j = 0; j <= (size_t)deg; j++) {
                mpz_urandomb(cf[j], st, (mp_bitcnt_t)(1 + rng() % (uint64_t)sh[2]));
                if (rng() % 5 == 0) mpz_set_ui(cf[j], 0);
                if (rng() & 1) mpz_neg(cf[j], cf[j]);
            }
            if (mpz_sgn(cf[(size_t)deg]) == 0) mpz_set_ui(cf[(size_t)deg], 1);
            for (size_t j = 0; j <= (size_t)deg; j++) {
                mpz_abs(t, cf[j]);
                mpz_add(abs_sum, abs_sum, t);
            }
            mpz_upoly_struct poly;
            poly.coeffs = cf.data();
            poly.length = poly.alloc = (int32_t)deg + 1;

            interval rt;
            mpz_init_set(rt.numer, numer);
            rt.k = k;
            rt.isexact = 0;
            rt.sign_left = 1;
            const int64_t ns = deg + 1 + (int64_t)(rng() % 3);
            const int64_t corr = 2 * (k + ns) + (int64_t)(rng() % 100);
            horner_point p;
            horner_point_set(p, &rt, corr, ns);
            coefficient_bounds cb;
            coefficient_bounds_set(cb, &poly, deg);
            exact_sums(up, dn, cf, numer, k, corr);
            const int64_t top = (int64_t)mpz_sizeinbase(abs_sum, 2) + corr;
            for (int64_t max_u : {top / 2, top - 40, (int64_t)mpz_sizeinbase(abs_sum, 2) - 20, int64_t(-30)}) {
                char *ns_text = mpz_get_str(NULL, 10, numer);
                SCOPED_TRACE(testing::Message() << "k " << k << " numer " << ns_text << " deg " << deg << " corr "
                                                << corr << " max_u " << max_u);
                free(ns_text);
                const int64_t u = horner_sum_brackets(p, &poly, deg, cb, abs_sum, max_u, ulo, uhi, vlo, vhi);
                EXPECT_LE(u, max_u);
                EXPECT_GT(u, max_u - 64);
                EXPECT_EQ((corr - u) % 64, 0);
                // ulo 2^u <= val_up <= uhi 2^u, and the same for val_do
                auto holds = [&](const mpz_t lo, const mpz_t v, const mpz_t hi) {
                    mpz_t l, h;
                    mpz_inits(l, h, NULL);
                    mpz_set(l, lo);
                    mpz_set(h, hi);
                    scale_rounded(l, u, false);
                    scale_rounded(h, u, false);
                    const bool ok = mpz_cmp(l, v) <= 0 && mpz_cmp(v, h) <= 0;
                    mpz_clears(l, h, NULL);
                    return ok;
                };
                EXPECT_TRUE(holds(ulo, up, uhi));
                EXPECT_TRUE(holds(vlo, dn, vhi));
                // widths: the evaluation's error, the table's rounding, 2^-90 of the sums' spread
                mpz_sub(t, up, dn);
                scale_rounded(t, -u - 90, true);
                mpz_add_ui(t, t, 4 * (unsigned long)(deg + 1) + 8);
                mpz_t slack;
                mpz_init_set(slack, abs_sum);
                scale_rounded(slack, -u, true);
                mpz_add(t, t, slack);
                mpz_clear(slack);
                mpz_sub(ulo, uhi, ulo);
                mpz_sub(vlo, vhi, vlo);
                EXPECT_LE(mpz_cmp(ulo, t), 0);
                EXPECT_LE(mpz_cmp(vlo, t), 0);
                // the table's rounding summed from its fractional parts: no slack of sum |c_j|
                table_fractions fr;
                const int64_t g = std::max<int64_t>((int64_t)mpz_sizeinbase(abs_sum, 2) - u + 2, 0);
                if (!table_fractions_set(fr, p, ns, g)) continue;
                fractions_made++;
                EXPECT_EQ(horner_sum_brackets(p, &poly, deg, cb, abs_sum, max_u, ulo, uhi, vlo, vhi, &fr), u);
                EXPECT_TRUE(holds(ulo, up, uhi));
                EXPECT_TRUE(holds(vlo, dn, vhi));
                mpz_sub(t, up, dn);
                scale_rounded(t, -u - 90, true);
                mpz_add_ui(t, t, 4 * (unsigned long)(deg + 1) + 8);
                mpz_sub(ulo, uhi, ulo);
                mpz_sub(vlo, vhi, vlo);
                EXPECT_LE(mpz_cmp(ulo, t), 0);
                EXPECT_LE(mpz_cmp(vlo, t), 0);
            }
            mpz_clear(rt.numer);
        }
    }
    EXPECT_GT(fractions_made, 100);
    mpz_clears(numer, up, dn, ulo, uhi, vlo, vhi, t, abs_sum, NULL);
    gmp_randclear(st);
}
