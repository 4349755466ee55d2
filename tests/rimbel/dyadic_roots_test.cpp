// Polynomials with many dyadic roots take the route that finds them modulo a prime and
// isolates only the quotient: the merged answer must be the certified one, with every
// dyadic root exact at its value.
#include <algorithm>
#include <flint/fmpq.h>

#include "rimbel/rimbel_internal.h"
#include "rimbel_test_support.h"

namespace {

using dyadic_list = std::vector<std::pair<long, unsigned>>;

// p times the integer polynomial with coefficients c (constant first)
Poly times(const Poly &p, const std::vector<long> &c)
{
    fmpz_poly_t f, g;
    fmpz_poly_init(f);
    fmpz_poly_init(g);
    p.to_fmpz_poly(f);
    slong i = 0;
    for (long x : c) fmpz_poly_set_coeff_si(g, i++, x);
    fmpz_poly_mul(f, f, g);
    Poly r(f);
    fmpz_poly_clear(f);
    fmpz_poly_clear(g);
    return r;
}

dyadic_list integers(long lo, long hi, long step)
{
    dyadic_list v;
    for (long i = lo; i <= hi; i += step) v.push_back({i, 0});
    return v;
}

struct DyadicCase {
    std::string name;
    dyadic_list dyadic;
    std::vector<std::vector<long>> other;  // extra factors
    long n_other;                                    // their real roots
};

std::vector<DyadicCase> cases()
{
    std::vector<DyadicCase> v;
    v.push_back({"wilkinson_120", integers(1, 120, 1), {}, 0});
    v.push_back({"symmetric_with_zero", integers(-40, 40, 1), {}, 0});
    dyadic_list odd_eighths;
    for (long i = 0; i < 50; i++) odd_eighths.push_back({2 * i - 49, 3});
    v.push_back({"odd_eighths", odd_eighths, {{-3, 0, 1}}, 2});
    // roots spread wider than the small prime: some collide modulo it
    v.push_back({"wide_integers", integers(-3000, 9000, 97), {{-2, 0, 1}}, 2});
    dyadic_list mixed = integers(3, 90, 3);
    for (long i = 0; i < 20; i++) mixed.push_back({2 * i + 1, 1});
    mixed.push_back({-5, 6});
    // 1/3, -100/7, +-sqrt 2 (between 1 and 3/2), +-sqrt 1001, none of them dyadic
    v.push_back({"mixed", mixed, {{-1, 3}, {100, 7}, {-2, 0, 1}, {-1001, 0, 1}}, 6});
    // a quotient root inside the interval spanned by many dyadic roots
    v.push_back({"interleaved", integers(1, 64, 1), {{-1, 0, 0, 10}, {-201, 0, 2}}, 3});
    return v;
}

Poly build(const DyadicCase &c)
{
    Poly p = dyadic_product(c.dyadic);
    for (const auto &f : c.other) p = times(p, f);
    return p;
}

// Every dyadic root is exact at its value, in increasing order among the exact ones.
::testing::AssertionResult dyadic_roots_exact(const Roots &r, dyadic_list want)
{
    std::sort(want.begin(), want.end(), [](auto x, auto y) {
        return (double)x.first / (double)(1L << x.second) < (double)y.first / (double)(1L << y.second);
    });
    fmpq_t lo, hi, expect;
    fmpq_init(lo);
    fmpq_init(hi);
    fmpq_init(expect);
    size_t next = 0;
    for (uint64_t i = 0; i < r.size() && next < want.size(); i++) {
        if (!r.r[i].isexact) continue;
        interval_ends(r.r[i], lo, hi);
        fmpq_set_si(expect, want[next].first, 1);
        fmpq_div_2exp(expect, expect, want[next].second);
        if (!fmpq_equal(lo, expect)) break;
        next++;
    }
    fmpq_clear(lo);
    fmpq_clear(hi);
    fmpq_clear(expect);
    if (next == want.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "dyadic root " << next << " missing or out of place";
}

TEST(RimbelDyadicRoots, MergedWithQuotientRootsAndCertified)
{
    for (const DyadicCase &c : cases()) {
        const Poly p = build(c);
        const long n = (long)c.dyadic.size() + c.n_other;
        // without refinement an interval may end at a dyadic root, as after the bisection
        for (int32_t prec : {0, 128}) {
            Roots r;
            isolate(p, prec, 2, r);
            EXPECT_TRUE(certify(p, r, prec, n)) << c.name << " precision " << prec;
            // a dyadic root that collides with another modulo the prime is left to the
            // bisection, which makes it exact once the precision reaches its denominator
            if (prec >= 30) {
                EXPECT_TRUE(dyadic_roots_exact(r, c.dyadic)) << c.name << " precision " << prec;
            }
        }
    }
}

TEST(RimbelDyadicRoots, OnlyPolynomialsRichInDyadicRootsQualify)
{
    rimbel_flags flags;
    initialize_rimbel_flags(&flags, 1);
    uint64_t npos = 0, nneg = 0;
    const Poly rich = build(cases()[0]);
    interval *r = isolate_with_dyadic_roots(rich.c, rich.deg(), &npos, &nneg, &flags, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(npos + nneg, 120u);
    free_intervals(r, npos + nneg);
    for (const Poly &p : {random_poly(300, 10, 300), chebyshev(200), mignotte(100, 100), wilkinson(30)})
        EXPECT_EQ(isolate_with_dyadic_roots(p.c, p.deg(), &npos, &nneg, &flags, nullptr), nullptr);
}

// One exact division by the product of the exact roots gives the polynomial that the
// divisions one root at a time give.
TEST(RimbelDyadicRoots, DivisionAtOnceMatchesOneByOne)
{
    const dyadic_list roots = {{0, 0}, {1, 0}, {-7, 0}, {3, 1}, {-1, 1}, {5, 3}, {-9, 2}, {12, 2}, {8, 0}, {1023, 10}};
    const Poly p = times(dyadic_product(roots), {-3, 5, 0, 2});
    std::vector<interval> iv(roots.size());
    for (size_t i = 0; i < roots.size(); i++) {
        mpz_init_set_si(iv[i].numer, roots[i].first);
        iv[i].k = roots[i].second;
        iv[i].isexact = 1;
        iv[i].sign_left = 0;
    }
    Poly one(p), all(p);
    uint64_t d_one = p.deg(), d_all = p.deg();
    for (const interval &r : iv) RIMBELnumer_quotient(one.c, &d_one, r.numer, (uint64_t)r.k);
    remove_exact_roots_by_division(all.c, &d_all, iv.data(), iv.size());
    EXPECT_EQ(d_all, d_one);
    EXPECT_TRUE(all == one);
    for (interval &r : iv) mpz_clear(r.numer);
}

}  // namespace
