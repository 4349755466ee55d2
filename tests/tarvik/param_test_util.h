// Known rational parametrizations for the tests of lifting, boxes and -I: built with
// FLINT from chosen points or read from list files, reduced modulo primes the way the
// change of ordering returns them, and exact interval checks of boxes.
#pragma once

#include "crt/primes.h"
#include "fglm/data_fglm.h"
#include "tarvik/mpz_param.h"
#include "tarvik/real_boxes.h"

#include <gtest/gtest.h>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/nmod_poly.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ptest {

inline std::string data_path(const std::string &rel)
{
    return std::string(TARVIK_TEST_DATA) + "/" + rel;
}

// n initialised GMP integers, cleared on scope exit.
struct mpz_vec {
    // mpz_t is an array type, so the vector gets its size once, at construction, and cannot grow
    // by push_back.
    std::vector<mpz_t> v;
    explicit mpz_vec(size_t n) : v(n)
    {
        for (auto &x : v) mpz_init(x);
    }
    ~mpz_vec()
    {
        for (auto &x : v) mpz_clear(x);
    }
    // A copied mpz_t would share its limbs with the source, and both destructors would clear them.
    mpz_vec(const mpz_vec &) = delete;
    mpz_vec &operator=(const mpz_vec &) = delete;
    mpz_t *data() { return v.data(); }
    mpz_t &operator[](size_t i) { return v[i]; }
};

// w(t) = 0 and x_k = x[k](t) at every solution, w primitive with positive leading
// coefficient, x[k] reduced modulo w.
struct known_param {
    // Counts t, the last variable, so x has nvars - 1 entries and nvars must be at least 1.
    int64_t nvars = 1;
    fmpz_poly_t w;
    std::vector<fmpq_poly_struct> x;

    explicit known_param(int64_t nv) : nvars(nv), x((size_t)(nv - 1))
    {
        fmpz_poly_init(w);
        // The polynomials start at zero, which known_from_points relies on when it adds its terms
        // to them.
        for (auto &p : x) fmpq_poly_init(&p);
    }
    ~known_param()
    {
        fmpz_poly_clear(w);
        for (auto &p : x) fmpq_poly_clear(&p);
    }
    known_param(const known_param &) = delete;
    known_param &operator=(const known_param &) = delete;
    int64_t degree() const { return fmpz_poly_degree(w); }
};

// Fixes the one representative of w up to a rational factor, so that results can be compared
// coefficient by coefficient: -4t^2 + 2 becomes 2t^2 - 1. w must not be zero, since its leading
// coefficient is read.
inline void make_primitive_positive(fmpz_poly_t w)
{
    fmpz_poly_primitive_part(w, w);
    if (fmpz_sgn(fmpz_poly_lead(w)) < 0) fmpz_poly_neg(w, w);
}

// Solutions given as rows (x_0, ..., x_{n-2}, t) of fractions "a/b", distinct t.
inline void known_from_points(known_param &kp, const std::vector<std::vector<std::string>> &points)
{
    const size_t n = points.size();
    std::vector<fmpq> t(n);
    for (size_t j = 0; j < n; j++) {
        fmpq_init(&t[j]);
        fmpq_set_str(&t[j], points[j].back().c_str(), 10);
    }
    fmpq_poly_t wq, lin, basis, tmp;
    fmpq_poly_init(wq);
    fmpq_poly_init(lin);
    fmpq_poly_init(basis);
    fmpq_poly_init(tmp);
    fmpq_poly_one(wq);
    fmpq_t c, v;
    fmpq_init(c);
    fmpq_init(v);
    for (size_t j = 0; j < n; j++) {
        // lin becomes t - t_j. Both of its coefficients are overwritten in each round, so the
        // polynomial can be reused, here and in the basis loop below.
        fmpq_poly_set_coeff_si(lin, 1, 1);
        fmpq_neg(c, &t[j]);
        fmpq_poly_set_coeff_fmpq(lin, 0, c);
        fmpq_poly_mul(wq, wq, lin);
    }
    // An fmpq_poly is an integer polynomial over one common denominator, and dropping that
    // denominator keeps the roots: t^2 - 1/4 gives 4t^2 - 1.
    fmpq_poly_get_numerator(kp.w, wq);
    make_primitive_positive(kp.w);
    for (size_t j = 0; j < n; j++) {  // Lagrange basis polynomial of point j
        fmpq_poly_one(basis);
        for (size_t i = 0; i < n; i++) {
            if (i == j) continue;
            // The factor is (t - t_i)/(t_j - t_i), which is 1 at t_j and 0 at t_i. Two equal t
            // would ask for the inverse of zero. c is stored as the slope first, then turned into
            // the constant term -c t_i.
            fmpq_sub(c, &t[j], &t[i]);
            fmpq_inv(c, c);
            fmpq_poly_set_coeff_fmpq(lin, 1, c);
            fmpq_mul(c, c, &t[i]);
            fmpq_neg(c, c);
            fmpq_poly_set_coeff_fmpq(lin, 0, c);
            fmpq_poly_mul(basis, basis, lin);
        }
        for (int64_t k = 0; k + 1 < kp.nvars; k++) {
            fmpq_set_str(v, points[j][(size_t)k].c_str(), 10);
            fmpq_poly_scalar_mul_fmpq(tmp, basis, v);
            // Sums value times basis over the points, so the degree stays below n and x[k] needs
            // no reduction modulo w. The values 1 at t = -3 and -1 at t = 1 give -(t - 1)/4 - (t +
            // 3)/4 = -(t + 1)/2.
            fmpq_poly_add(&kp.x[(size_t)k], &kp.x[(size_t)k], tmp);
        }
    }
    fmpq_clear(c);
    fmpq_clear(v);
    fmpq_poly_clear(wq);
    fmpq_poly_clear(lin);
    fmpq_poly_clear(basis);
    fmpq_poly_clear(tmp);
    for (auto &q : t) fmpq_clear(&q);
}

// Reads only the first length coefficients, not the allocated ones. out must be initialised, and
// its old value is discarded.
inline void upoly_to_fmpq(fmpq_poly_t out, const mpz_upoly_t p)
{
    fmpq_poly_zero(out);
    fmpz_t c;
    fmpz_init(c);
    for (int32_t i = 0; i < p->length; i++) {
        fmpz_set_mpz(c, p->coeffs[i]);
        fmpq_poly_set_coeff_fmpz(out, i, c);
    }
    fmpz_clear(c);
}

// From a parametrization x_k = -coords_k/(cfs_k * denom) (denom invertible modulo w).
inline void known_from_mpz_param(known_param &kp, const mpz_param_t mp)
{
    fmpq_poly_t wq, dq, g, s, tt, ck;
    fmpq_poly_init(wq);
    fmpq_poly_init(dq);
    fmpq_poly_init(g);
    fmpq_poly_init(s);
    fmpq_poly_init(tt);
    fmpq_poly_init(ck);
    upoly_to_fmpq(wq, mp->elim);
    fmpq_poly_get_numerator(kp.w, wq);
    make_primitive_positive(kp.w);
    upoly_to_fmpq(dq, mp->denom);
    fmpq_poly_xgcd(g, s, tt, dq, wq);  // s * denom = 1 mod w
    fmpq_t c;
    fmpq_init(c);
    // The count comes from kp, so kp has to be constructed with the number of variables of mp.
    for (int64_t k = 0; k + 1 < kp.nvars; k++) {
        upoly_to_fmpq(ck, mp->coords[k]);
        fmpq_poly_mul(ck, ck, s);
        // wq may differ from kp.w by a constant factor, which does not change a remainder.
        fmpq_poly_rem(ck, ck, wq);
        // c becomes -1/cfs_k, which undoes the sign and the scale of the stored form. cfs_k must
        // be nonzero.
        fmpz_set_mpz(fmpq_numref(c), mp->cfs[k]);
        fmpz_one(fmpq_denref(c));
        fmpq_inv(c, c);
        fmpq_neg(c, c);
        fmpq_poly_scalar_mul_fmpq(&kp.x[(size_t)k], ck, c);
    }
    fmpq_clear(c);
    fmpq_poly_clear(wq);
    fmpq_poly_clear(dq);
    fmpq_poly_clear(g);
    fmpq_poly_clear(s);
    fmpq_poly_clear(tt);
    fmpq_poly_clear(ck);
}

// Replaces the contents of an initialised out. For len 0 one coefficient is still allocated while
// length is 0, the form of the zero polynomial. Leading zeros are not stripped, so c[len - 1]
// should be nonzero.
inline void set_upoly_fmpz(mpz_upoly_t out, const fmpz *c, int64_t len)
{
    mpz_upoly_clear(out);
    mpz_upoly_init(out, std::max<int64_t>(len, 1));
    for (int64_t i = 0; i < len; i++) fmpz_get_mpz(out->coeffs[i], c + i);
    out->length = (int32_t)len;
}

// The canonical integer form: elim = w, denom = w', coords_k / cfs_k = -x_k w' mod w in
// lowest terms.
inline void expected_mpz_param(mpz_param_t mp, const known_param &kp)
{
    // Releases what mp held, so mp must have been initialised by the caller.
    mpz_param_clear(mp);
    const int64_t d = kp.degree();
    // With distinct roots both counts are the degree of w. A run on multiple solutions can report
    // a larger quotient, 4 against 2 in the lifting test, but expect_same_param does not compare
    // these fields.
    mp->nsols = mp->dquot = d;
    set_upoly_fmpz(mp->elim, kp.w->coeffs, d + 1);
    fmpz_poly_t dw;
    fmpz_poly_init(dw);
    fmpz_poly_derivative(dw, kp.w);
    set_upoly_fmpz(mp->denom, dw->coeffs, d);
    mpz_param_alloc_coords(mp, kp.nvars, 0);
    fmpq_poly_t wq, q;
    fmpq_poly_init(wq);
    fmpq_poly_init(q);
    fmpq_poly_set_fmpz_poly(wq, kp.w);
    for (int64_t k = 0; k + 1 < kp.nvars; k++) {
        // For w = t^2 + 2t - 3 and x = -(t + 1)/2, -x w' is (t + 1)^2, which is 4 modulo w. So
        // coords is {4} and cfs is 1, and -4/(2t + 2) gives back 1 at t = -3 and -1 at t = 1.
        fmpq_poly_set_fmpz_poly(q, dw);
        fmpq_poly_mul(q, q, &kp.x[(size_t)k]);
        fmpq_poly_neg(q, q);
        fmpq_poly_rem(q, q, wq);
        set_upoly_fmpz(mp->coords[k], fmpq_poly_numref(q), fmpq_poly_length(q));
        // FLINT keeps the fraction in lowest terms with a positive denominator, so cfs is
        // positive, and it is 1 with empty coords when x_k is zero.
        fmpz_get_mpz(mp->cfs[k], fmpq_poly_denref(q));
    }
    fmpq_poly_clear(wq);
    fmpq_poly_clear(q);
    fmpz_poly_clear(dw);
}

// Does every coefficient of x reduce modulo p (and w keep its degree)?
inline bool prime_is_good(const known_param &kp, uint32_t p)
{
    // If p divides the leading coefficient, w loses degree modulo p and cannot be made monic to
    // the right degree.
    if (fmpz_fdiv_ui(fmpz_poly_lead(kp.w), p) == 0) return false;
    for (const auto &xk : kp.x)
        if (fmpz_fdiv_ui(fmpq_poly_denref(&xk), p) == 0) return false;
    return true;
}

// The parametrization modulo p as the change of ordering returns it: monic elim,
// denominator 1, coords[k] = -x_k mod p.
inline param_t *reduce_known(const known_param &kp, uint32_t p)
{
    // p must pass prime_is_good, because the leading coefficient of w and the denominators of x
    // are inverted modulo p. The caller owns the result and releases it with free_param.
    param_t *np = new param_t;
    np->charac = p;
    np->nvars = kp.nvars;
    nmod_poly_init(np->elim, p);
    nmod_poly_init(np->denom, p);
    fmpz_poly_get_nmod_poly(np->elim, kp.w);
    nmod_poly_make_monic(np->elim, np->elim);
    nmod_poly_one(np->denom);
    np->coords = kp.nvars > 1 ? new nmod_poly_struct[(size_t)(kp.nvars - 1)] : nullptr;
    for (int64_t k = 0; k + 1 < kp.nvars; k++) {
        const fmpq_poly_struct *xk = &kp.x[(size_t)k];
        nmod_poly_struct *c = np->coords + k;
        nmod_poly_init(c, p);
        // One inverse serves the whole polynomial, as its coefficients share a denominator.
        const uint64_t dinv = n_invmod(fmpz_fdiv_ui(fmpq_poly_denref(xk), p), p);
        for (int64_t j = 0; j < fmpq_poly_length(xk); j++) {
            // The remainder lies in [0, p) for negative numerators too. For x = -(t + 1)/2 and p =
            // 65521, the numerator -1 gives 65520, times the inverse 32761 gives 32760, and the
            // negation stores 32761, which is 1/2.
            const uint64_t num = fmpz_fdiv_ui(fmpq_poly_numref(xk) + j, p);
            nmod_poly_set_coeff_ui(c, j, nmod_neg(nmod_mul(num, dinv, c->mod), c->mod));
        }
    }
    return np;
}

// Matches the new and new[] of reduce_known. With one variable coords is null: the loop does not
// run and delete[] does nothing.
inline void free_param(param_t *np)
{
    nmod_poly_clear(np->elim);
    nmod_poly_clear(np->denom);
    for (int64_t k = 0; k + 1 < np->nvars; k++) nmod_poly_clear(np->coords + k);
    delete[] np->coords;
    delete np;
}

// The good primes above 2^30 in increasing order.
inline std::vector<uint32_t> good_primes(const known_param &kp, size_t count, uint32_t start = 1u << 30)
{
    std::vector<uint32_t> ps;
    uint32_t p = start;
    while (ps.size() < count) {
        // p moves on even when it is refused, so the search continues from there and the result is
        // the same for equal arguments.
        p = next_prime(p);
        if (prime_is_good(kp, p)) ps.push_back(p);
    }
    return ps;
}

// Compares stored forms, so an extra leading zero makes two equal polynomials differ. alloc is
// ignored.
inline bool upoly_equal(const mpz_upoly_t a, const mpz_upoly_t b)
{
    if (a->length != b->length) return false;
    for (int32_t i = 0; i < a->length; i++)
        if (mpz_cmp(a->coeffs[i], b->coeffs[i]) != 0) return false;
    return true;
}

inline std::string upoly_str(const mpz_upoly_t a)
{
    std::string s = "[";
    for (int32_t i = 0; i < a->length; i++) {
        char *c = mpz_get_str(NULL, 10, a->coeffs[i]);
        s += (i ? ", " : "") + std::string(c);
        // Given NULL, mpz_get_str allocates with GMP's allocation function, which is malloc by
        // default, hence free.
        free(c);
    }
    return s + "]";
}

// Tests equality of the stored integers, not of the rational functions: coords and cfs both
// doubled would fail. want therefore has to be in the canonical form of expected_mpz_param.
inline void expect_same_param(const mpz_param_t got, const mpz_param_t want)
{
    // Leaves this function before the loop can index past the shorter coords array. The calling
    // test goes on.
    ASSERT_EQ(got->nvars, want->nvars);
    EXPECT_TRUE(upoly_equal(got->elim, want->elim)) << upoly_str(got->elim) << " vs " << upoly_str(want->elim);
    EXPECT_TRUE(upoly_equal(got->denom, want->denom)) << upoly_str(got->denom) << " vs " << upoly_str(want->denom);
    for (int64_t k = 0; k + 1 < want->nvars; k++) {
        EXPECT_TRUE(upoly_equal(got->coords[k], want->coords[k]))
            << k << ": " << upoly_str(got->coords[k]) << " vs " << upoly_str(want->coords[k]);
        EXPECT_EQ(mpz_cmp(got->cfs[k], want->cfs[k]), 0) << k;
    }
}

// ---- decimal values, boxes and interval evaluation ----

inline std::string read_file(const std::string &path)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A decimal "d.ddd e+x" as an exact rational and the unit of its last digit.
inline void parse_decimal(mpq_t v, mpq_t ulp, const std::string &s)
{
    std::string mant = s, ex = "0";
    const size_t e = s.find_first_of("eE");
    if (e != std::string::npos) {
        mant = s.substr(0, e);
        ex = s.substr(e + 1);
    }
    // "-1.25e1" has two digits after the point, so the mantissa becomes -125 and exp10 is 1 - 2 =
    // -1. The value is -125/10 = -25/2 and the unit 1/10.
    long frac = 0;
    const size_t dot = mant.find('.');
    if (dot != std::string::npos) {
        frac = (long)(mant.size() - dot - 1);
        mant.erase(dot, 1);
    }
    const long exp10 = std::stol(ex) - frac;
    mpz_t m, p;
    // GMP does not accept a leading plus sign, so it is skipped. std::stol takes one in the
    // exponent.
    mpz_init_set_str(m, mant[0] == '+' ? mant.c_str() + 1 : mant.c_str(), 10);
    mpz_init(p);
    mpz_ui_pow_ui(p, 10, (unsigned long)std::labs(exp10));
    mpq_set_z(v, m);
    mpq_set_ui(ulp, 1, 1);
    if (exp10 >= 0) {
        mpz_mul(mpq_numref(v), mpq_numref(v), p);
        mpz_set(mpq_numref(ulp), p);
    } else {
        mpz_set(mpq_denref(v), p);
        // GMP's rational functions expect lowest terms. The unit 1/p is already reduced.
        mpq_canonicalize(v);
        mpz_set(mpq_denref(ulp), p);
    }
    mpz_clear(m);
    mpz_clear(p);
}

// Solutions of a .real or .roots file, one per line, coordinates separated by blanks.
inline std::vector<std::vector<std::string>> read_solutions(const std::string &path, bool skip_count_line)
{
    std::vector<std::vector<std::string>> sols;
    std::stringstream ss(read_file(path));
    std::string line;
    bool first = true;
    while (std::getline(ss, line)) {
        // The first line is dropped without checking that it holds a count.
        if (first && skip_count_line) {
            first = false;
            continue;
        }
        std::stringstream ls(line);
        std::vector<std::string> row;
        std::string tok;
        while (ls >> tok) row.push_back(tok);
        // Blank lines give no solution, so indices follow the non-blank lines.
        if (!row.empty()) sols.push_back(row);
    }
    return sols;
}

// Closed interval with exact rational ends, [0, 0] when constructed. Nothing enforces lo <= hi,
// which is left to the code that fills it.
struct qinterval {
    mpq_t lo, hi;
    qinterval()
    {
        mpq_init(lo);
        mpq_init(hi);
    }
    ~qinterval()
    {
        mpq_clear(lo);
        mpq_clear(hi);
    }
    qinterval(const qinterval &) = delete;
    qinterval &operator=(const qinterval &) = delete;
};

inline void coord_interval(qinterval &q, const coord_t c)
{
    mpq_set_z(q.lo, c->val_do);
    mpq_set_z(q.hi, c->val_up);
    // The denominator is 1 after mpq_set_z, so the shift makes it 2^k: a value of 3 with exponent
    // 1 is 3/2. The two ends have separate exponents, and a negative one would turn into a huge
    // shift in the cast.
    mpz_mul_2exp(mpq_denref(q.lo), mpq_denref(q.lo), (mp_bitcnt_t)c->k_do);
    mpz_mul_2exp(mpq_denref(q.hi), mpq_denref(q.hi), (mp_bitcnt_t)c->k_up);
    mpq_canonicalize(q.lo);
    mpq_canonicalize(q.hi);
}

// Does the coordinate meet [v - ulp, v + ulp]?
inline bool coord_meets(const coord_t c, const std::string &decimal)
{
    qinterval q;
    coord_interval(q, c);
    mpq_t v, ulp, a, b;
    mpq_inits(v, ulp, a, b, NULL);
    parse_decimal(v, ulp, decimal);
    mpq_sub(a, v, ulp);
    mpq_add(b, v, ulp);
    // Two closed intervals meet when each starts no later than the other ends, and touching
    // counts: "1.4" stands for [1.3, 1.5] and meets [3/2, 2].
    const bool ok = mpq_cmp(q.lo, b) <= 0 && mpq_cmp(a, q.hi) <= 0;
    mpq_clears(v, ulp, a, b, NULL);
    return ok;
}

// Coordinates are matched by position and their number must agree. Success means the box is
// compatible with the printed digits, not that it contains the exact solution.
inline bool box_meets(const real_point_t pt, const std::vector<std::string> &sol)
{
    if ((size_t)pt->nvars != sol.size()) return false;
    for (size_t i = 0; i < sol.size(); i++)
        if (!coord_meets(pt->coords[i], sol[i])) return false;
    return true;
}

// [a, b] * [c, d] into r (r distinct from the factors).
inline void interval_mul(qinterval &r, const qinterval &x, const qinterval &y)
{
    mpq_t p[4];
    for (auto &e : p) mpq_init(e);
    // The signs of the ends are unknown, so the extremes are sought among all four corner
    // products: [-1, 2] times [-3, 1] gives 3, -1, -6 and 2, hence [-6, 3]. The arithmetic is
    // exact, so no outward rounding is needed.
    mpq_mul(p[0], x.lo, y.lo);
    mpq_mul(p[1], x.lo, y.hi);
    mpq_mul(p[2], x.hi, y.lo);
    mpq_mul(p[3], x.hi, y.hi);
    mpq_set(r.lo, p[0]);
    mpq_set(r.hi, p[0]);
    for (int i = 1; i < 4; i++) {
        if (mpq_cmp(p[i], r.lo) < 0) mpq_set(r.lo, p[i]);
        if (mpq_cmp(p[i], r.hi) > 0) mpq_set(r.hi, p[i]);
    }
    for (auto &e : p) mpq_clear(e);
}

}  // namespace ptest
