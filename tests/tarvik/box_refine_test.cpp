// The bracketed refinement of the boxes against the exact quadratic interval refinement:
// same intervals, same exactness, on both sides of 0, over tables of random products of
// linear factors (large coefficients, so that the truncated values are used) with and
// without dyadic roots that the refinement lands on.
#include "tarvik/box_refine.h"
#include "rimbel/librimbel.h"

#include <gtest/gtest.h>

#include "param_test_util.h"

#include <random>
#include <vector>

namespace {

using ptest::mpz_vec;

// pol (deg + 1 coefficients) *= (a x - b)
void mul_linear(mpz_vec &pol, int64_t deg, const mpz_t a, const mpz_t b)
{
    mpz_t t;
    mpz_init(t);
    for (int64_t i = deg + 1; i >= 0; i--) {
        mpz_mul(t, pol[(size_t)i], b);
        mpz_neg(t, t);
        if (i > 0) mpz_addmul(t, pol[(size_t)i - 1], a);
        mpz_swap(pol[(size_t)i], t);
    }
    mpz_clear(t);
}

void random_bits(mpz_t x, gmp_randstate_t st, unsigned bits, bool negative)
{
    mpz_urandomb(x, st, bits);
    mpz_setbit(x, bits);
    if (negative) mpz_neg(x, x);
}

struct refine_case {
    int deg;            // number of linear factors
    unsigned bits;      // bits of their coefficients
    int dyadic;         // factors 2^e x - n with small n among them
    int64_t extra;      // levels asked beyond the isolation's
};

}  // namespace

TEST(BoxRefine, SameIntervalsAsTheExactRefinement)
{
    const refine_case cases[] = {{12, 40, 0, 200}, {30, 60, 0, 400}, {24, 30, 3, 300}, {40, 20, 2, 900}, {8, 200, 1, 600}};
    gmp_randstate_t st;
    gmp_randinit_default(st);
    gmp_randseed_ui(st, 20261226);
    std::mt19937_64 rng(7);
    mpz_t a, b, tab[8];
    mpz_inits(a, b, NULL);
    for (auto &t : tab) mpz_init(t);
    int compared = 0, exact_found = 0, mirrored_seen = 0;
    for (const refine_case &cs : cases) {
        const int64_t deg = cs.deg;
        mpz_vec w((size_t)deg + 1);
        mpz_set_ui(w[0], 1);
        for (int64_t i = 0; i < deg; i++) {
            if (i < cs.dyadic) {
                // root n / 2^e with a small odd n: the refinement grid meets it
                mpz_set_ui(a, 1);
                mpz_mul_2exp(a, a, 3 + (unsigned)(rng() % 6));
                mpz_set_si(b, (long)(rng() % 40) * 2 + 1);
                if (rng() & 1) mpz_neg(b, b);
            } else {
                random_bits(a, st, cs.bits, false);
                random_bits(b, st, cs.bits + (unsigned)(rng() % 3), rng() & 1);
            }
            mul_linear(w, i, a, b);
        }
        mpz_vec iso((size_t)deg + 1);
        for (int64_t i = 0; i <= deg; i++) mpz_set(iso[(size_t)i], w[(size_t)i]);
        uint64_t nbpos = 0, nbneg = 0;
        interval *roots = real_roots(iso.data(), (uint64_t)deg, &nbpos, &nbneg, -1, 1, 0);
        box_refiner *r = box_refiner_new(w.data(), deg);
        mpz_vec exact_pol((size_t)deg + 1);
        for (uint64_t j = 0; j < nbpos + nbneg; j++) {
            if (roots[j].isexact == 1) continue;
            const bool mirrored = mpz_sgn(roots[j].numer) < 0;
            // the root in x >= 0: itself, or the mirror of a negative root on w(-x)
            interval e, t;
            mpz_init(e.numer);
            mpz_init(t.numer);
            e.k = roots[j].k;
            e.isexact = 0;
            e.sign_left = mirrored ? -roots[j].sign_left : roots[j].sign_left;
            if (mirrored) {
                interval_right_numerator(e.numer, &roots[j]);
                mpz_neg(e.numer, e.numer);
            } else {
                mpz_set(e.numer, roots[j].numer);
            }
            mpz_set(t.numer, e.numer);
            t.k = e.k;
            t.isexact = 0;
            t.sign_left = e.sign_left;
            uint64_t d = (uint64_t)deg;
            for (int64_t i = 0; i <= deg; i++) {
                mpz_set(exact_pol[(size_t)i], w[(size_t)i]);
                if (mirrored && (i & 1)) mpz_neg(exact_pol[(size_t)i], exact_pol[(size_t)i]);
            }
            const int64_t target = std::max<int64_t>(e.k, 0) + cs.extra;
            get_values_at_bounds(exact_pol.data(), d, &e, tab);
            refine_QIR_positive_root(exact_pol.data(), &d, &e, tab, target, 0);
            box_refine_positive_root(r, mirrored, &t, target, 0);
            EXPECT_EQ(mpz_cmp(e.numer, t.numer), 0) << "case deg " << deg << " root " << j;
            EXPECT_EQ(e.k, t.k) << "case deg " << deg << " root " << j;
            EXPECT_EQ(e.isexact, t.isexact) << "case deg " << deg << " root " << j;
            compared++;
            exact_found += t.isexact == 1;
            mirrored_seen += mirrored;
            mpz_clear(e.numer);
            mpz_clear(t.numer);
        }
        box_refiner_free(r);
        free_intervals(roots, nbpos + nbneg);
    }
    // the table reaches both sides and roots that become exact
    EXPECT_GT(compared, 50);
    EXPECT_GT(mirrored_seen, 0);
    EXPECT_GT(exact_found, 0);
    mpz_clears(a, b, NULL);
    for (auto &t : tab) mpz_clear(t);
    gmp_randclear(st);
}
