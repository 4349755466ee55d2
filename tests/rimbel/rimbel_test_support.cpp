/*
 * Builds integer polynomials as GMP coefficient arrays, runs the root isolator on them and checks
 * the resulting intervals with exact arithmetic. The generators and the fixture loader return a
 * Poly, and isolate fills a Roots from it. The checks turn intervals into exact rational end
 * points through interval_ends, then test them by polynomial sign in certify or against decimal
 * references in matches_reference. No floating point enters the checks, so the only tolerance is
 * the explicit one for rounded reference digits.
 */
#include "rimbel_test_support.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#ifndef TARVIK_TEST_DATA
// This default is relative, so it resolves against the directory the tests run in unless the build
// defines the macro.
#define TARVIK_TEST_DATA "tests/data"
#endif

Poly::Poly(uint64_t n) : len(n)
{
    // At least one slot is requested even for n = 0, but only n entries are initialised, matching
    // what the destructor clears.
    c = (mpz_t *)malloc((n ? n : 1) * sizeof(mpz_t));
    for (uint64_t i = 0; i < n; i++) mpz_init(c[i]);
}

Poly::Poly(std::initializer_list<long> coeffs) : Poly((uint64_t)coeffs.size())
{
    uint64_t i = 0;
    for (long v : coeffs) mpz_set_si(c[i++], v);
}

// FLINT gives the zero polynomial length 0. The minimum of 1 stores it as a single 0 coefficient,
// so deg() is 0 instead of wrapping around.
Poly::Poly(const fmpz_poly_t p) : Poly((uint64_t)std::max<slong>(fmpz_poly_length(p), 1))
{
    for (slong i = 0; i < fmpz_poly_length(p); i++) fmpz_get_mpz(c[i], p->coeffs + i);
}

Poly::Poly(const Poly &o) : Poly(o.len)
{
    for (uint64_t i = 0; i < len; i++) mpz_set(c[i], o.c[i]);
}

Poly &Poly::operator=(const Poly &o)
{
    if (this != &o) {
        // The copy is complete before anything is swapped. The old array leaves with t, whose
        // destructor clears it using the old length.
        Poly t(o);
        std::swap(c, t.c);
        std::swap(len, t.len);
    }
    return *this;
}

Poly::~Poly()
{
    for (uint64_t i = 0; i < len; i++) mpz_clear(c[i]);
    free(c);
}

void Poly::to_fmpz_poly(fmpz_poly_t p) const
{
    // Clears coefficients left from earlier use, since random_poly converts into the same f on
    // every attempt.
    fmpz_poly_zero(p);
    for (uint64_t i = 0; i < len; i++) fmpz_poly_set_coeff_mpz(p, (slong)i, c[i]);
}

bool Poly::operator==(const Poly &o) const
{
    uint64_t n = std::max(len, o.len);
    for (uint64_t i = 0; i < n; i++) {
        // Coefficients past the end count as 0, so {1, 2} equals {1, 2, 0} although their deg()
        // differ.
        const int a = i < len ? mpz_sgn(c[i]) : 0, b = i < o.len ? mpz_sgn(o.c[i]) : 0;
        if (i < len && i < o.len) {
            if (mpz_cmp(c[i], o.c[i]) != 0) return false;
        } else if (a != 0 || b != 0) {
            return false;
        }
    }
    return true;
}

void isolate(const Poly &p, int32_t prec, int nthreads, Roots &out)
{
    // Pass a fresh Roots: out.r is overwritten without releasing an array it already holds. Note
    // that the positive count comes before the negative one in the call.
    Poly scratch(p);
    out.r = real_roots(scratch.c, p.deg(), &out.npos, &out.nneg, prec, nthreads, 0);
}

Poly random_poly(uint64_t deg, unsigned bits, uint64_t seed)
{
    Poly p(deg + 1);
    gmp_randstate_t st;
    gmp_randinit_mt(st);
    gmp_randseed_ui(st, (unsigned long)seed);
    fmpz_poly_t f;
    fmpz_poly_init(f);
    // Redraws all coefficients until no root is repeated. The generator state carries on between
    // attempts, so they differ, yet a seed still fixes the result. For deg >= 2, bits must be
    // positive: with 0 bits each draw is x^deg, never squarefree.
    do {
        for (uint64_t i = 0; i <= deg; i++) {
            mpz_urandomb(p.c[i], st, bits);
            if (gmp_urandomb_ui(st, 1)) mpz_neg(p.c[i], p.c[i]);
        }
        // Keeps the degree exactly deg when the top draw is 0.
        if (mpz_sgn(p.c[deg]) == 0) mpz_set_ui(p.c[deg], 1);
        p.to_fmpz_poly(f);
    } while (!fmpz_poly_is_squarefree(f));
    fmpz_poly_clear(f);
    gmp_randclear(st);
    return p;
}

static Poly product_of_linear(const std::vector<std::pair<long, long>> &factors)
{
    // prod (q x - a) for (a, q)
    fmpz_poly_t acc, lin;
    fmpz_poly_init(acc);
    fmpz_poly_init(lin);
    fmpz_poly_set_ui(acc, 1);
    // A pair (3, 2) contributes 2x - 3, with root 3/2. An empty list leaves the constant 1, and a
    // repeated pair gives a multiple root.
    for (auto [a, q] : factors) {
        fmpz_poly_zero(lin);
        fmpz_poly_set_coeff_si(lin, 0, -a);
        fmpz_poly_set_coeff_si(lin, 1, q);
        fmpz_poly_mul(acc, acc, lin);
    }
    Poly p(acc);
    fmpz_poly_clear(acc);
    fmpz_poly_clear(lin);
    return p;
}

Poly wilkinson(uint64_t n)
{
    std::vector<std::pair<long, long>> f;
    for (uint64_t i = 1; i <= n; i++) f.push_back({(long)i, 1});
    return product_of_linear(f);
}

Poly dyadic_product(const std::vector<std::pair<long, unsigned>> &roots)
{
    std::vector<std::pair<long, long>> f;
    // The pair (3, 2) becomes (3, 4), the factor 4x - 3. The shift needs 2^k to fit in a long.
    for (auto [a, k] : roots) f.push_back({a, 1L << k});
    return product_of_linear(f);
}

Poly mignotte(uint64_t d, long a)
{
    // Expands x^d - 2(ax - 1)^2, which for large a and d >= 3 has two roots very close to 1/a.
    // Requires d >= 2 because c[2] is written; the leading 1 is added, not set, so that d = 2
    // keeps the -2a^2 term.
    Poly p(d + 1);
    mpz_set_si(p.c[0], -2);
    mpz_set_si(p.c[1], 4 * a);
    mpz_set_si(p.c[2], -2 * a * a);
    mpz_add_ui(p.c[d], p.c[d], 1);
    return p;
}

Poly chebyshev(uint64_t n)
{
    fmpz_poly_t t;
    fmpz_poly_init(t);
    // T_n has n distinct real roots, all inside (-1, 1), so a caller can give certify the count
    // directly.
    fmpz_poly_chebyshev_t(t, n);
    Poly p(t);
    fmpz_poly_clear(t);
    return p;
}

static std::string read_data(const std::string &name)
{
    std::ifstream in(std::string(TARVIK_TEST_DATA) + "/rimbel/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Poly load_upol(const std::string &name)
{
    std::string s = read_data(name);
    // Reduces the text to blank-separated integers, degree first, then coefficients from the
    // constant up: "[2, [-1, 0, 3]]" reads as 3x^2 - 1. Coefficients absent from the text stay 0.
    for (char &ch : s)
        if (ch == '[' || ch == ']' || ch == ',') ch = ' ';
    std::istringstream in(s);
    uint64_t deg;
    in >> deg;
    Poly p(deg + 1);
    std::string tok;
    for (uint64_t i = 0; i <= deg && (in >> tok); i++) mpz_set_str(p.c[i], tok.c_str(), 10);
    return p;
}

std::vector<std::string> load_roots(const std::string &name)
{
    std::istringstream in(read_data(name));
    // Empty text leaves n at 0, so the result is an empty list.
    size_t n = 0;
    in >> n;
    std::vector<std::string> v(n);
    for (auto &s : v) in >> s;
    return v;
}

void interval_ends(const interval &r, fmpq_t left, fmpq_t right)
{
    fmpz_t num, den;
    fmpz_init(num);
    fmpz_init(den);
    fmpz_set_mpz(num, r.numer);
    fmpz_one(den);
    // Only a positive k scales the numerator; otherwise numer is itself the left end. With numer 5
    // and k = 3 the interval is [5/8, 6/8]; with numer 4 and k = -2 it is [4, 8], of width 2^2.
    if (r.k > 0) fmpz_mul_2exp(den, den, (ulong)r.k);
    fmpq_set_fmpz_frac(left, num, den);
    if (r.isexact == 1) {
        fmpq_set(right, left);
    } else if (r.k > 0) {
        fmpz_add_ui(num, num, 1);
        fmpq_set_fmpz_frac(right, num, den);
    } else {
        fmpz_t w;
        fmpz_init(w);
        fmpz_one(w);
        fmpz_mul_2exp(w, w, (ulong)(-r.k));
        fmpz_add(num, num, w);
        fmpq_set_fmpz_frac(right, num, den);
        fmpz_clear(w);
    }
    fmpz_clear(num);
    fmpz_clear(den);
}

namespace {
// Releases the rational on scope exit, which lets certify and matches_reference return early. Do
// not copy one: both copies would clear the same value.
struct Q {
    fmpq_t v;
    Q() { fmpq_init(v); }
    ~Q() { fmpq_clear(v); }
};
}  // namespace

// Sign of f at a dyadic point num/2^e, as the sign of the integer
// sum f_i num^i 2^(e(d-i)) (FLINT's integer evaluation, no rational arithmetic).
static int sign_at(const fmpz_poly_t f, const fmpq_t x)
{
    // The denominator is a power of two exactly when it equals 2 to its own 2-adic valuation; an
    // integer x gives e = 0.
    const slong e = (slong)fmpz_val2(fmpq_denref(x));
    fmpz_t t;
    fmpz_init(t);
    fmpz_one(t);
    fmpz_mul_2exp(t, t, (ulong)e);
    const bool dyadic = fmpz_equal(t, fmpq_denref(x));
    int s;
    if (!dyadic) {
        Q y;
        fmpz_poly_evaluate_fmpq(y.v, f, x);
        s = fmpq_sgn(y.v);
    } else {
        const slong d = fmpz_poly_degree(f);
        fmpz_poly_t h;
        fmpz_poly_init2(h, d + 1);
        for (slong i = 0; i <= d; i++) {
            // Multiplying through by 2^(ed) > 0 keeps the sign. For f = x^2 - 1 at 3/4, e = 2 and
            // h = x^2 - 16, so h(3) = -7 stands for f(3/4) = -7/16.
            fmpz_mul_2exp(t, f->coeffs + i, (ulong)(e * (d - i)));
            fmpz_poly_set_coeff_fmpz(h, i, t);
        }
        fmpz_poly_evaluate_fmpz(t, h, fmpq_numref(x));
        s = fmpz_sgn(t);
        fmpz_poly_clear(h);
    }
    fmpz_clear(t);
    return s;
}

::testing::AssertionResult certify(const Poly &p, const Roots &r, int32_t prec, long expected_count)
{
    fmpz_poly_t f;
    fmpz_poly_init(f);
    p.to_fmpz_poly(f);
    const slong expected = expected_count >= 0 ? expected_count : fmpz_poly_num_real_roots(f);
    // Clears f, so every failing return after this point must go through it, exactly once.
    auto fail = [&](const std::string &why) {
        fmpz_poly_clear(f);
        return ::testing::AssertionFailure() << why;
    };
    // With the count right, the later checks suffice: each interval is shown to hold a root and
    // they are disjoint, so none holds two and none is missed.
    if ((slong)r.size() != expected)
        return fail("found " + std::to_string(r.size()) + " roots, FLINT counts " + std::to_string(expected));
    Q lo, hi, prev_hi, width, bound, probe;
    fmpq_one(bound.v);
    if (prec >= 0) fmpq_div_2exp(bound.v, bound.v, (ulong)prec);
    for (uint64_t i = 0; i < r.size(); i++) {
        const interval &it = r.r[i];
        interval_ends(it, lo.v, hi.v);
        const std::string at = "root " + std::to_string(i) + ": ";
        if (it.isexact == 1) {
            if (it.k < 0) return fail(at + "exact root with negative k");
            if (sign_at(f, lo.v) != 0) return fail(at + "exact root is not a root");
        } else {
            const int sl = sign_at(f, lo.v), sr = sign_at(f, hi.v);
            // A zero at an end is rejected as well, since a root there should have been reported
            // as exact.
            if (sl == 0 || sr == 0 || sl == sr) return fail(at + "no sign change at the ends");
            if (sl != it.sign_left) return fail(at + "sign_left differs from the sign at the left end");
            fmpq_sub(width.v, hi.v, lo.v);
            if (prec >= 0 && fmpq_cmp(width.v, bound.v) > 0) return fail(at + "wider than 2^-prec");
        }
        if (it.isexact == 1) {
            // just left of the root: the sign alternates, so it is minus the sign just right
            fmpq_set_si(probe.v, 1, 1);
            // Steps 2^-300 to the left, which presumes no other root lies that close. The probe
            // stays dyadic, so sign_at keeps to integers.
            fmpq_div_2exp(probe.v, probe.v, 300);
            fmpq_sub(probe.v, lo.v, probe.v);
            if (sign_at(f, probe.v) != it.sign_left) return fail(at + "sign_left of an exact root");
        }
        const bool neg = i < r.nneg;
        // 0 itself may be an end on either side: both [-1, 0] and [0, 1] pass.
        if (neg && fmpq_sgn(hi.v) > 0) return fail(at + "negative root interval reaches above 0");
        if (!neg && fmpq_sgn(lo.v) < 0) return fail(at + "non-negative root interval starts below 0");
        if (i > 0) {
            // adjacent intervals may share an end that is not a root
            const int c = fmpq_cmp(prev_hi.v, lo.v);
            if (c > 0 || (c == 0 && (r.r[i - 1].isexact == 1 || it.isexact == 1)))
                return fail(at + "not disjoint from, or not after, the previous root");
        }
        fmpq_set(prev_hi.v, hi.v);
    }
    fmpz_poly_clear(f);
    return ::testing::AssertionSuccess();
}

// 40-digit decimal "d.ddd...e+X" as an exact rational
static void decimal_to_fmpq(fmpq_t q, const std::string &s)
{
    const size_t e = s.find_first_of("eE");
    std::string mant = s.substr(0, e);
    const long ex = e == std::string::npos ? 0 : std::stol(s.substr(e + 1));
    const size_t dot = mant.find('.');
    long frac = 0;
    if (dot != std::string::npos) {
        frac = (long)(mant.size() - dot - 1);
        mant.erase(dot, 1);
    }
    fmpz_t num, den;
    fmpz_init(num);
    fmpz_init(den);
    fmpz_set_str(num, mant.c_str(), 10);
    // The value is the digits without their point, divided by 10^p10. "1.25e-1" gives 125 / 10^3;
    // "1.25e3" gives p10 = -1, hence 125 * 10.
    const long p10 = frac - ex;
    fmpz_set_ui(den, 10);
    if (p10 >= 0) {
        fmpz_pow_ui(den, den, (ulong)p10);
    } else {
        fmpz_pow_ui(den, den, (ulong)(-p10));
        fmpz_mul(num, num, den);
        fmpz_one(den);
    }
    fmpq_set_fmpz_frac(q, num, den);
    fmpz_clear(num);
    fmpz_clear(den);
}

::testing::AssertionResult matches_reference(const Roots &r, const std::vector<std::string> &ref)
{
    if (r.size() != ref.size())
        return ::testing::AssertionFailure() << r.size() << " roots, reference has " << ref.size();
    Q x, lo, hi, tol, d;
    for (size_t i = 0; i < ref.size(); i++) {
        decimal_to_fmpq(x.v, ref[i]);
        interval_ends(r.r[i], lo.v, hi.v);
        // Rebuilt for each root because the scaling below changes it. A root of size 1000 is
        // allowed 10^-35, while one below 1 in size keeps 10^-38.
        fmpq_set_si(tol.v, 1, 1);
        fmpz_t p;
        fmpz_init_set_ui(p, 10);
        fmpz_pow_ui(p, p, 38);
        fmpq_div_fmpz(tol.v, tol.v, p);
        fmpz_clear(p);
        fmpq_abs(d.v, x.v);
        if (fmpq_cmp_si(d.v, 1) > 0) fmpq_mul(tol.v, tol.v, d.v);
        fmpq_sub(d.v, lo.v, x.v);  // x below lo?
        if (fmpq_cmp(d.v, tol.v) > 0)
            return ::testing::AssertionFailure() << "reference root " << i << " = " << ref[i] << " below its interval";
        fmpq_sub(d.v, x.v, hi.v);
        if (fmpq_cmp(d.v, tol.v) > 0)
            return ::testing::AssertionFailure() << "reference root " << i << " = " << ref[i] << " above its interval";
    }
    return ::testing::AssertionSuccess();
}

bool same_intervals(const Roots &a, const Roots &b)
{
    // Equal counts also keep the index into b within its array.
    if (a.nneg != b.nneg || a.npos != b.npos) return false;
    for (uint64_t i = 0; i < a.size(); i++) {
        const interval &x = a.r[i], &y = b.r[i];
        // Compares representations, not values: 1/2^1 and 2/2^2 count as different.
        if (mpz_cmp(x.numer, y.numer) || x.k != y.k || x.isexact != y.isexact || x.sign_left != y.sign_left)
            return false;
    }
    return true;
}
