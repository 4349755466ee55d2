// Integer polynomial primitives, Taylor shifts and the Descartes count against naive
// references and FLINT.
#include <flint/fmpz_poly.h>

#include "rimbel/rimbel_internal.h"
#include "rimbel_test_support.h"

namespace {

std::string root_text(long numer, int64_t k, uint32_t isexact)
{
    interval r;
    mpz_init_set_si(r.numer, numer);
    r.k = k;
    r.isexact = isexact;
    r.sign_left = 0;
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    display_root(f, &r);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    mpz_clear(r.numer);
    return s;
}

TEST(RimbelPrimitives, BinaryContent)
{
    Poly p{12, 8, 4};
    EXPECT_EQ(mpz_poly_remove_binary_content(p.c, 2), 2u);
    EXPECT_TRUE(p == (Poly{3, 2, 1}));
    Poly q{3, 8, 4};
    EXPECT_EQ(mpz_poly_remove_binary_content(q.c, 2), 0u);
    EXPECT_TRUE(q == (Poly{3, 8, 4}));
    Poly z{8, 4, 0};  // zero leading coefficient: nothing happens
    EXPECT_EQ(mpz_poly_remove_binary_content(z.c, 2), 0u);
    EXPECT_TRUE(z == (Poly{8, 4, 0}));
}

TEST(RimbelPrimitives, Rescale)
{
    Poly p{-2, 0, 1};  // x^2 - 2 -> 4x^2 - 2 -> 2x^2 - 1
    RIMBELmpz_poly_rescale_normalize_2exp_th(p.c, 1, 2, 2);
    EXPECT_TRUE(p == (Poly{-1, 0, 2}));
    Poly q{3, 1, 1};  // x^2 + x + 3 at x/2, times 4: x^2 + 2x + 12
    RIMBELmpz_poly_rescale_normalize_2exp_th(q.c, -1, 2, 3);
    EXPECT_TRUE(q == (Poly{12, 2, 1}));
}

TEST(RimbelPrimitives, QuotientByDyadicRoot)
{
    Poly p{1, -3, 2};  // 2x^2 - 3x + 1 = (2x - 1)(x - 1)
    uint64_t d = 2;
    numer_quotient_uint(p.c, &d, 1, 1);
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(mpz_cmp_si(p.c[0], -1), 0);
    EXPECT_EQ(mpz_cmp_si(p.c[1], 1), 0);

    // random products (2^k x - c) * F: the quotient is F up to a power of two
    for (uint64_t seed = 1; seed <= 20; seed++) {
        Poly f = random_poly(3 + seed % 7, 20, seed);
        const long c = (long)(seed * 37 % 101) - 50;
        const unsigned k = (unsigned)(seed % 5);
        fmpz_poly_t F, lin, prod;
        fmpz_poly_init(F);
        fmpz_poly_init(lin);
        fmpz_poly_init(prod);
        f.to_fmpz_poly(F);
        fmpz_poly_set_coeff_si(lin, 0, -c);
        fmpz_poly_set_coeff_si(lin, 1, 1L << k);
        fmpz_poly_mul(prod, F, lin);
        Poly p2(prod);
        uint64_t deg = p2.deg();
        mpz_t cc;
        mpz_init_set_si(cc, c);
        RIMBELnumer_quotient(p2.c, &deg, cc, k);
        mpz_clear(cc);
        ASSERT_EQ(deg, f.deg());
        Poly q(deg + 1);
        for (uint64_t i = 0; i <= deg; i++) mpz_set(q.c[i], p2.c[i]);
        fmpz_poly_t Q, primF;
        fmpz_poly_init(Q);
        fmpz_poly_init(primF);
        q.to_fmpz_poly(Q);
        // same primitive part and a positive leading ratio
        fmpz_poly_primitive_part(primF, F);
        fmpz_poly_primitive_part(Q, Q);
        EXPECT_TRUE(fmpz_poly_equal(Q, primF)) << "seed " << seed;
        EXPECT_EQ(mpz_sgn(q.c[deg]), mpz_sgn(f.c[deg]));
        fmpz_poly_clear(F);
        fmpz_poly_clear(lin);
        fmpz_poly_clear(prod);
        fmpz_poly_clear(Q);
        fmpz_poly_clear(primF);
    }
}

TEST(RimbelPrimitives, BitSizesAndSigns)
{
    Poly p{0, -5, 1024, 3};
    EXPECT_EQ(mpz_poly_max_bsize_coeffs(p.c, 3), 11u);
    EXPECT_EQ(mpz_poly_min_bsize_coeffs(p.c, 3), 2u);
    EXPECT_EQ(mpz_poly_max_bsize_coeffs(p.c, -1), UINT64_MAX);
    EXPECT_EQ(mpz_poly_min_bsize_coeffs(p.c, -1), 1u);
    rimbel_flags flags;
    initialize_rimbel_flags(&flags, 1);
    initialize_heap_flags(&flags, 3);
    Poly h{1, -3, 2};  // 2x^2 - 3x + 1 vanishes at 1/2
    EXPECT_EQ(sgn_mpz_upoly_eval_onehalf(h.c, 2, &flags), 0);
    Poly g{-1, 0, 8};  // 8x^2 - 1 at 1/2: 1 > 0
    EXPECT_EQ(sgn_mpz_upoly_eval_onehalf(g.c, 2, &flags), 1);
    EXPECT_EQ(mpz_poly_sign_at_one(g.c, 2, flags.Values), 1);
    EXPECT_EQ(mpz_poly_sign_at_one(h.c, 2, flags.Values), 0);
    free_heap_flags(&flags);
}

TEST(RimbelPrimitives, ProductMatchesFlint)
{
    for (uint64_t seed = 1; seed <= 6; seed++) {
        const uint64_t d1 = seed * 40, d2 = 300 / seed;
        Poly a = random_poly(d1, 64 * (unsigned)seed, seed), b = random_poly(d2, 100, seed + 99);
        Poly r(d1 + d2 + 1);
        mpz_poly_mul(r.c, a.c, d1, b.c, d2, (unsigned)seed % 3 + 1);
        fmpz_poly_t A, B, R, E;
        fmpz_poly_init(A);
        fmpz_poly_init(B);
        fmpz_poly_init(R);
        fmpz_poly_init(E);
        a.to_fmpz_poly(A);
        b.to_fmpz_poly(B);
        r.to_fmpz_poly(R);
        // schoolbook reference
        for (uint64_t i = 0; i <= d1; i++)
            for (uint64_t j = 0; j <= d2; j++) {
                fmpz_t t, s;
                fmpz_init(t);
                fmpz_init(s);
                fmpz_mul(t, A->coeffs + i, B->coeffs + j);
                fmpz_poly_get_coeff_fmpz(s, E, (slong)(i + j));
                fmpz_add(s, s, t);
                fmpz_poly_set_coeff_fmpz(E, (slong)(i + j), s);
                fmpz_clear(t);
                fmpz_clear(s);
            }
        EXPECT_TRUE(fmpz_poly_equal(R, E)) << "seed " << seed;
        fmpz_poly_clear(A);
        fmpz_poly_clear(B);
        fmpz_poly_clear(R);
        fmpz_poly_clear(E);
    }
}

TEST(RimbelPrimitives, DisplayRoot)
{
    EXPECT_EQ(root_text(3, 2, 0), "[3/2^2, 4/2^2]");
    EXPECT_EQ(root_text(3, -1, 0), "[3, 5]");
    EXPECT_EQ(root_text(-7, 3, 1), "[-7/2^3, -7/2^3]");
    EXPECT_EQ(root_text(5, 0, 0), "[5, 6]");
}

TEST(RimbelPrimitives, BoundRoots)
{
    // every positive root lies below 2^b (checked on the roots counted by FLINT)
    const Poly cases[] = {wilkinson(20), chebyshev(30), mignotte(20, 100), Poly{-1000003, 0, 1},
                          Poly{-1, 1024}, random_poly(50, 200, 5)};
    for (const Poly &p : cases) {
        const int64_t b = bound_roots(p.c, p.deg());
        fmpz_poly_t f, g;
        fmpz_poly_init(f);
        fmpz_poly_init(g);
        p.to_fmpz_poly(f);
        // g(x) = f(x + 2^b) has no positive root... i.e. no root of f at or above 2^b
        fmpz_t s;
        fmpz_init_set_ui(s, 1);
        if (b >= 0) fmpz_mul_2exp(s, s, (ulong)b);
        slong nneg, npos;
        if (b >= 0) {
            fmpz_poly_taylor_shift(g, f, s);
            _fmpz_poly_num_real_roots_sturm(&nneg, &npos, g->coeffs, g->length);
            EXPECT_EQ(npos, 0);
            fmpz_poly_get_coeff_fmpz(s, g, 0);
            EXPECT_NE(fmpz_sgn(s), 0);
        }
        fmpz_clear(s);
        fmpz_poly_clear(f);
        fmpz_poly_clear(g);
    }
    Poly none{1, 2, 3};  // no sign opposite to the leading one: no positive root
    EXPECT_EQ(bound_roots(none.c, 2), -1);
    Poly constant{5};
    EXPECT_EQ(bound_roots(constant.c, 0), -1);
}

// --- Taylor shifts ---

void shift_tables_for(rimbel_flags *flags, uint64_t deg)
{
    initialize_rimbel_flags(flags, 3);
    initialize_heap_flags(flags, deg);
}

TEST(RimbelTaylorShift, BlockedEqualsNaive)
{
    struct Case {
        uint64_t deg;
        unsigned bits;
        uint64_t expected_pwx;
    };
    const Case cases[] = {{100, 30, 100}, {256, 10, 256}, {600, 50, 150}, {700, 1000, 175}, {1100, 8, 137}};
    for (const Case &cs : cases) {
        rimbel_flags flags;
        shift_tables_for(&flags, cs.deg);
        EXPECT_EQ(flags.pwx, cs.expected_pwx);
        Poly p = random_poly(cs.deg, cs.bits, cs.deg);
        Poly q(p);
        taylorshift1_naive(q.c, cs.deg);
        taylorshift1_dac(p.c, cs.deg, flags.tmpol, flags.shift_pwx, flags.pwx, flags.nthreads);
        EXPECT_TRUE(p == q) << "degree " << cs.deg;
        free_heap_flags(&flags);
    }
}

TEST(RimbelTaylorShift, AgreesWithFlintAndKeepsContent)
{
    rimbel_flags flags;
    shift_tables_for(&flags, 700);
    Poly p = random_poly(700, 30, 7);
    for (uint64_t i = 0; i <= 700; i++) mpz_mul_2exp(p.c[i], p.c[i], 40);
    fmpz_poly_t f, g;
    fmpz_poly_init(f);
    fmpz_poly_init(g);
    p.to_fmpz_poly(f);
    fmpz_t one;
    fmpz_init_set_ui(one, 1);
    fmpz_poly_taylor_shift(g, f, one);
    taylorshift1_dac(p.c, 700, flags.tmpol, flags.shift_pwx, flags.pwx, flags.nthreads);
    Poly expected(g);
    EXPECT_TRUE(p == expected);
    // a lower degree than the tables were made for still shifts exactly
    Poly s = random_poly(450, 64, 8), t(s);
    taylorshift1_dac(s.c, 450, flags.tmpol, flags.shift_pwx, flags.pwx, flags.nthreads);
    taylorshift1_naive(t.c, 450);
    EXPECT_TRUE(s == t);
    fmpz_clear(one);
    fmpz_poly_clear(f);
    fmpz_poly_clear(g);
    free_heap_flags(&flags);
}

// The blocked and the divide-and-conquer shifts agree on random polynomials on both
// sides of the degree where the bisection switches from one to the other.
TEST(RimbelTaylorShift, DivideAndConquerEqualsBlocked)
{
    for (uint64_t deg : {1, 2, 60, 127, 128, 129, 200, 300, 513}) {
        ASSERT_EQ(shift_by_divconquer(deg), deg >= 128) << deg;  // the crossover this test brackets
        for (unsigned bits : {1u, 40u, 700u, 3000u}) {
            rimbel_flags flags;
            shift_tables_for(&flags, deg);
            Poly p = random_poly(deg, bits, deg * 7 + bits);
            if (bits == 40) RIMBELmpz_poly_rescale_normalize_2exp_th(p.c, -3, deg, 1);  // large binary content
            Poly q(p), r(p);
            taylorshift1_dac(p.c, deg, flags.tmpol, flags.shift_pwx, flags.pwx, flags.nthreads);
            taylorshift1_divconquer(q.c, deg);
            taylorshift1(r.c, deg, &flags);
            EXPECT_TRUE(p == q) << "degree " << deg << " bits " << bits;
            EXPECT_TRUE(p == r) << "degree " << deg << " bits " << bits;
            free_heap_flags(&flags);
        }
    }
}

// --- Descartes count ---

int naive_descartes(const Poly &q)
{
    const uint64_t d = q.deg();
    Poly r(d + 1);
    for (uint64_t i = 0; i <= d; i++) mpz_set(r.c[i], q.c[d - i]);
    taylorshift1_naive(r.c, d);
    return count_sign_variations(r.c, d);
}

TEST(RimbelDescartes, MatchesExactCount)
{
    // node-like polynomials: random ones, some shrunk or shifted so that coefficients grow
    // (the truncated test then has work to do), some with known roots inside (0, 1)
    int counts[4] = {0, 0, 0, 0};
    const std::vector<std::pair<long, unsigned>> inside[] = {{}, {{1, 2}}, {{1, 3}, {5, 3}}, {{1, 2}, {5, 3}, {7, 3}}};
    for (uint64_t seed = 1; seed <= 64; seed++) {
        const uint64_t d0 = (seed % 3 == 0) ? 300 + seed : 5 + 7 * (seed % 20);
        Poly q = random_poly(d0, seed % 2 ? 10 : 300, seed);
        const int64_t shrink = (int64_t)(seed % 9);
        if (shrink) RIMBELmpz_poly_rescale_normalize_2exp_th(q.c, -shrink, d0, 1);
        if (seed % 4 == 0) taylorshift1_naive(q.c, d0);
        const auto &roots = inside[seed % 4];
        if (!roots.empty()) {
            fmpz_poly_t a, b;
            fmpz_poly_init(a);
            fmpz_poly_init(b);
            q.to_fmpz_poly(a);
            dyadic_product(roots).to_fmpz_poly(b);
            fmpz_poly_mul(a, a, b);
            q = Poly(a);
            fmpz_poly_clear(a);
            fmpz_poly_clear(b);
        }
        if (mpz_sgn(q.c[0]) == 0) mpz_set_ui(q.c[0], 1);
        const uint64_t d = q.deg();
        rimbel_flags flags;
        initialize_rimbel_flags(&flags, 1 + (unsigned)(seed % 4));
        initialize_heap_flags(&flags, d);
        flags.last_count = (seed % 5 < 3) ? 3 : 0;  // 3 lets a coarse pass go first
        const int got = descartes(&flags, q.c, d);
        const int want = naive_descartes(q);
        EXPECT_EQ(got, want) << "seed " << seed << " degree " << d;
        counts[want]++;
        free_heap_flags(&flags);
    }
    for (int c : counts) EXPECT_GT(c, 0);  // every outcome was exercised
}

// Nodes rich in roots, whose count may be read off the ends of the shifted polynomial:
// roots near 0, near 1 and spread, under coefficients of 10 to 2000 bits (cut before the
// low end is looked at), against the exact count.
TEST(RimbelDescartes, RichNodesMatchExactCount)
{
    struct Case {
        std::vector<std::pair<long, unsigned>> roots;  // (a, k): a/2^k
        uint64_t deg;
        unsigned bits;
        int64_t shrink;
    };
    const Case cases[] = {
        {{{1, 6}, {3, 7}, {1, 5}, {5, 7}}, 80, 10, 0},      // near 0: the low end shows them
        {{{1, 6}, {3, 7}, {1, 5}, {5, 7}}, 120, 600, 3},    // the same under long coefficients
        {{{61, 6}, {125, 7}, {31, 5}}, 150, 2000, 1},       // near 1: the high end
        {{{1, 2}, {1, 3}, {5, 3}, {7, 4}}, 200, 800, 2},    // spread: the ends may not decide
        {{{1, 9}, {1, 8}}, 100, 1500, 0},                   // two near 0, at most
        // a root or two next to 1 make Q(1) = R_0 tiny beside the other coefficients
        {{{(1L << 24) - 1, 24}}, 90, 1000, 0},
        {{{(1L << 24) - 1, 24}, {(1L << 23) - 1, 23}}, 110, 700, 1},
    };
    for (size_t t = 0; t < sizeof(cases) / sizeof(cases[0]); t++) {
        const Case &cs = cases[t];
        Poly q = random_poly(cs.deg, cs.bits, 70 + t);
        if (cs.shrink) RIMBELmpz_poly_rescale_normalize_2exp_th(q.c, -cs.shrink, cs.deg, 1);
        fmpz_poly_t a, b;
        fmpz_poly_init(a);
        fmpz_poly_init(b);
        q.to_fmpz_poly(a);
        dyadic_product(cs.roots).to_fmpz_poly(b);
        fmpz_poly_mul(a, a, b);
        q = Poly(a);
        fmpz_poly_clear(a);
        fmpz_poly_clear(b);
        const uint64_t d = q.deg();
        for (unsigned threads : {1u, 3u}) {
            rimbel_flags flags;
            initialize_rimbel_flags(&flags, threads);
            initialize_heap_flags(&flags, d);
            flags.last_count = 3;
            EXPECT_EQ(descartes(&flags, q.c, d), naive_descartes(q)) << "case " << t;
            free_heap_flags(&flags);
        }
    }
}

}  // namespace
