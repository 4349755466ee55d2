// Polynomials with many dyadic roots (products of (x - i) and the like): the roots are
// read off the roots modulo a small prime, lifted to a power of it, checked at once by
// an exact division, and the bisection runs on the quotient only. Each dyadic root otherwise costs the
// bisection a tree node and Taylor shifts on coefficients of thousands of bits.
#include "kelvo/memory.h"
#include "rimbel/rimbel_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <flint/nmod_vec.h>  // nmod_t
#include <flint/ulong_extras.h>
#include <vector>

// Below these the ordinary bisection is cheap enough.
static const uint64_t DYADIC_MIN_DEGREE = 48;
static const uint64_t DYADIC_MIN_ROOTS = 16;
// Numerators of candidates stay below 2^DYADIC_MAX_BITS, far below the modulus, so that
// a residue that is not the image of a root rarely passes for one (a false candidate
// only makes the exact division fail).
static const int64_t DYADIC_MAX_BITS = 40;
// The first residues tried modulo the small prime, and the roots among them that make
// the polynomial worth the whole evaluation (so about deg/16 rational roots are needed).
static const uint64_t DYADIC_PROBE_RESIDUES = 128;
static const uint64_t DYADIC_PROBE_MIN_ROOTS = 4;

struct dyadic_root {
    int64_t u;   // value u/2^j, u odd when j > 0
    uint64_t j;
};

static int64_t side_bound(mpz_t *upol, uint64_t deg, bool negate_odd)
{
    // read-only views: bound_roots only reads signs and sizes
    mpz_t *p = (mpz_t *)checked_malloc((deg + 1) * sizeof(mpz_t));
    for (uint64_t i = 0; i <= deg; i++) {
        const mp_size_t n = (mp_size_t)mpz_size(upol[i]) * mpz_sgn(upol[i]);
        mpz_roinit_n(p[i], mpz_limbs_read(upol[i]), (negate_odd && (i & 1)) ? -n : n);
    }
    const int64_t b = bound_roots(p, deg);
    free(p);
    return b;
}

// Appends the residues r in [lo, hi) with P(r) = 0 modulo q, a[i] = a_i mod q.
static void roots_in_range(const std::vector<double> &a, uint64_t q, uint64_t lo, uint64_t hi,
                           std::vector<mp_limb_t> &res)
{
    const uint64_t n = hi - lo, deg = a.size() - 1;
    std::vector<double> v(n, a[deg]), x(n);
    for (uint64_t r = 0; r < n; r++) x[r] = (double)(lo + r);
    const double dq = (double)q, qinv = 1.0 / dq;
    // values stay below q < 2^26, so v*x + a is exact in a double and t/q fits an int32
    for (uint64_t i = deg; i-- > 0;) {
        const double ai = a[i];
        for (uint64_t r = 0; r < n; r++) {
            const double t = v[r] * x[r] + ai;
            const double m0 = t - (double)(int32_t)(t * qinv) * dq;  // t >= 0: truncation is floor
            const double m1 = m0 + (m0 < 0 ? dq : 0.0);
            v[r] = m1 - (m1 >= dq ? dq : 0.0);
        }
    }
    for (uint64_t r = 0; r < n; r++)
        if (v[r] == 0) res.push_back(lo + r);
}

// Nonzero roots of P modulo a prime q of about 2 deg (not dividing a_deg), by evaluation
// at every residue; empty unless P is rich in roots modulo q. A few residues are tried
// first: a polynomial with many rational roots has some among them, a random one has
// about one root modulo q in all.
static std::vector<mp_limb_t> roots_mod_small_prime(mpz_t *upol, uint64_t deg, mp_limb_t *qp)
{
    uint64_t q = n_nextprime(2 * deg, 1);
    while (mpz_fdiv_ui(upol[deg], q) == 0) q = n_nextprime(q, 1);
    *qp = q;
    std::vector<double> a(deg + 1);
    for (uint64_t i = 0; i <= deg; i++) a[i] = (double)mpz_fdiv_ui(upol[i], q);
    std::vector<mp_limb_t> res;
    const uint64_t probe = std::min<uint64_t>(q, 1 + DYADIC_PROBE_RESIDUES);
    roots_in_range(a, q, 1, probe, res);
    if (res.size() < DYADIC_PROBE_MIN_ROOTS) return {};
    roots_in_range(a, q, probe, q, res);
    return res;
}

// Lifts the simple roots modulo q to roots modulo M = q^e by Newton's iteration
// (each step doubles the number of correct q-adic digits); multiple ones are dropped.
static std::vector<mp_limb_t> lift_roots(mpz_t *upol, uint64_t deg, const std::vector<mp_limb_t> &res,
                                         mp_limb_t q, uint64_t e, mp_limb_t M)
{
    std::vector<mp_limb_t> a(deg + 1), out;
    for (uint64_t i = 0; i <= deg; i++) a[i] = mpz_fdiv_ui(upol[i], M);
    const mp_limb_t minv = n_preinvert_limb(M);
    for (mp_limb_t x : res) {
        bool simple = true;
        for (uint64_t prec = 1; prec < e && simple; prec *= 2) {
            // M < 2^63: products by the fixed x with Shoup's precomputed quotient
            const mp_limb_t xp = n_mulmod_precomp_shoup(x, M);
            mp_limb_t f = a[deg], df = 0;
            for (uint64_t i = deg; i-- > 0;) {
                df = n_addmod(n_mulmod_shoup(x, df, xp, M), f, M);
                f = n_addmod(n_mulmod_shoup(x, f, xp, M), a[i], M);
            }
            simple = df % q != 0;
            if (simple) x = n_submod(x, n_mulmod2_preinv(f, n_invmod(df, M), M, minv), M);
        }
        if (simple) out.push_back(x);
    }
    return out;
}

// The dyadic number u/2^j (|u| < 2^(b+j)) that a residue is the image of, if any.
static std::vector<dyadic_root> candidates_from_residues(const std::vector<mp_limb_t> &res,
                                                         mp_limb_t p, int64_t b, uint64_t jmax)
{
    nmod_t mod;
    nmod_init(&mod, p);
    std::vector<dyadic_root> out;
    for (mp_limb_t r : res) {
        mp_limb_t t = r;
        for (uint64_t j = 0; j <= jmax; j++, t = nmod_add(t, t, mod)) {
            const int64_t u = t <= p / 2 ? (int64_t)t : -(int64_t)(p - t);
            const uint64_t mag = (uint64_t)(u < 0 ? -u : u);
            if (mag == 0 || (int64_t)std::bit_width(mag) > b + (int64_t)j) continue;
            if (j > 0 && (mag & 1) == 0) continue;
            out.push_back({u, j});
            break;
        }
    }
    std::sort(out.begin(), out.end(), [](const dyadic_root &x, const dyadic_root &y) {
        // |u| < 2^40 and j <= 40: the cross products fit in 128 bits
        return (__int128)x.u * ((__int128)1 << y.j) < (__int128)y.u * ((__int128)1 << x.j);
    });
    return out;
}

// 2^j x - u
static void set_dyadic_factor(fmpz_poly_t D, const mpz_t u, uint64_t j)
{
    fmpz_poly_zero(D);
    fmpz_t c;
    fmpz_init(c);
    fmpz_set_mpz(c, u);
    fmpz_neg(c, c);
    fmpz_poly_set_coeff_fmpz(D, 0, c);
    fmpz_one(c);
    fmpz_mul_2exp(c, c, j);
    fmpz_poly_set_coeff_fmpz(D, 1, c);
    fmpz_clear(c);
}

// Product of the factors lo ... hi-1 made by set_factor, by a balanced tree of products.
template <typename SetFactor>
static void product_of_factors(fmpz_poly_t D, size_t lo, size_t hi, const SetFactor &set_factor)
{
    if (hi - lo == 1) {
        set_factor(D, lo);
        return;
    }
    const size_t mid = lo + (hi - lo) / 2;
    fmpz_poly_t R;
    fmpz_poly_init(R);
    product_of_factors(D, lo, mid, set_factor);
    product_of_factors(R, mid, hi, set_factor);
    fmpz_poly_mul(D, D, R);
    fmpz_poly_clear(R);
}

static void to_fmpz_poly(fmpz_poly_t f, mpz_t *upol, uint64_t deg)
{
    fmpz_poly_fit_length(f, (slong)deg + 1);
    for (uint64_t i = 0; i <= deg; i++) fmpz_set_mpz(f->coeffs + i, upol[i]);
    _fmpz_poly_set_length(f, (slong)deg + 1);
    _fmpz_poly_normalise(f);
}

// Left end A/2^s of an interval or the value of an exact root (s >= 0).
static void left_end(mpz_t A, uint64_t *s, const interval *r)
{
    mpz_set(A, r->numer);
    *s = r->k > 0 ? (uint64_t)r->k : 0;
}

static int cmp_dyadic(const mpz_t A, uint64_t s, int64_t u, uint64_t j, mpz_t tmp)
{
    // A/2^s against u/2^j
    mpz_set_si(tmp, u);
    if (s >= j) {
        mpz_mul_2exp(tmp, tmp, s - j);
        return mpz_cmp(A, tmp);
    }
    mpz_mul_2exp(tmp, A, j - s);
    return mpz_cmp_si(tmp, (long)u);
}

// Whether a root of `roots` lies strictly inside the inexact interval r.
static bool holds_dyadic_root(const interval *r, const std::vector<dyadic_root> &roots, mpz_t A,
                              mpz_t B, mpz_t tmp)
{
    uint64_t s;
    left_end(A, &s, r);
    if (r->k > 0) {
        mpz_add_ui(B, A, 1);
    } else {
        mpz_set_ui(B, 1);
        mpz_mul_2exp(B, B, (uint64_t)(-r->k));
        mpz_add(B, B, A);
    }
    // first root > left end
    size_t lo = 0, hi = roots.size();
    while (lo < hi) {
        const size_t m = (lo + hi) / 2;
        if (cmp_dyadic(A, s, roots[m].u, roots[m].j, tmp) < 0) hi = m;
        else lo = m + 1;
    }
    return lo < roots.size() && cmp_dyadic(B, s, roots[lo].u, roots[lo].j, tmp) > 0;
}

static int sign_at(mpz_t *q, uint64_t dq, const mpz_t num, uint64_t s, mpz_t val)
{
    mpz_poly_eval_2exp(q, (int64_t)dq, num, (int64_t)s, val);
    return mpz_sgn(val);
}

// Halves r, which isolates a root of the quotient q, until no root of `roots` is inside.
static void separate_from_dyadic_roots(interval *r, mpz_t *q, uint64_t dq,
                                       const std::vector<dyadic_root> &roots)
{
    mpz_t A, B, tmp, mid, val;
    mpz_inits(A, B, tmp, mid, val, NULL);
    uint64_t s;
    left_end(A, &s, r);
    const int sl = sign_at(q, dq, A, s, val);
    while (!r->isexact && holds_dyadic_root(r, roots, A, B, tmp)) {
        const int64_t k1 = r->k + 1;
        if (k1 <= 0) {
            mpz_set_ui(mid, 1);
            mpz_mul_2exp(mid, mid, (uint64_t)(-k1));
            mpz_add(mid, mid, r->numer);
        } else {
            mpz_mul_2exp(mid, r->numer, 1);
            mpz_add_ui(mid, mid, 1);
        }
        const uint64_t ms = k1 > 0 ? (uint64_t)k1 : 0;
        const int sm = sign_at(q, dq, mid, ms, val);
        r->k = k1;
        if (sm == 0) {
            mpz_set(r->numer, mid);
            r->isexact = 1;
            r->k = std::max<int64_t>(k1, 0);
        } else if (sm == sl) {
            mpz_set(r->numer, mid);
        } else if (k1 > 0) {
            mpz_sub_ui(r->numer, mid, 1);
        }
    }
    mpz_clears(A, B, tmp, mid, val, NULL);
}

// Sorts the roots by left end, an exact root before an interval starting at it; the left
// ends are compared as integers at the finest level among them.
static void sort_roots(interval *all, uint64_t n)
{
    int64_t level = 0;
    for (uint64_t i = 0; i < n; i++) level = std::max(level, all[i].k);
    mpz_t *key = (mpz_t *)checked_malloc((n + 1) * sizeof(mpz_t));
    std::vector<uint64_t> order(n);
    for (uint64_t i = 0; i < n; i++) {
        mpz_init(key[i]);
        mpz_mul_2exp(key[i], all[i].numer, (uint64_t)(level - std::max<int64_t>(all[i].k, 0)));
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](uint64_t x, uint64_t y) {
        const int c = mpz_cmp(key[x], key[y]);
        return c < 0 || (c == 0 && all[x].isexact && !all[y].isexact);
    });
    std::vector<interval> sorted(n);
    for (uint64_t i = 0; i < n; i++) sorted[i] = all[order[i]];
    for (uint64_t i = 0; i < n; i++) {
        all[i] = sorted[i];
        mpz_clear(key[i]);
    }
    free(key);
}

// Isolation of the quotient, its intervals kept clear of the dyadic roots, and all of
// them merged in increasing order.
static interval *merge_with_quotient_roots(fmpz_poly_t Q, const std::vector<dyadic_root> &roots,
                                           uint64_t *nb_pos, uint64_t *nb_neg, rimbel_flags *flags,
                                           dyadic_quotient *quot)
{
    const uint64_t dq = (uint64_t)fmpz_poly_degree(Q);
    mpz_t *q = (mpz_t *)checked_malloc((dq + 1) * sizeof(mpz_t));
    for (uint64_t i = 0; i <= dq; i++) {
        mpz_init(q[i]);
        fmpz_get_mpz(q[i], Q->coeffs + i);
    }
    uint64_t qpos = 0, qneg = 0;
    interval *qr = bisection_Uspensky(q, dq, &qpos, &qneg, flags);
    const uint64_t nq = qpos + qneg, n = nq + roots.size();
    interval *all = (interval *)checked_malloc(n * sizeof(interval));
    for (uint64_t i = 0; i < nq; i++) {
        all[i] = qr[i];
        if (all[i].isexact && all[i].k < 0) all[i].k = 0;
        if (!all[i].isexact) separate_from_dyadic_roots(all + i, q, dq, roots);
        all[i].sign_left = 1;  // marks the roots of the quotient through the sort
    }
    free(qr);
    for (uint64_t i = 0; i < roots.size(); i++) {
        interval *r = all + nq + i;
        mpz_init_set_si(r->numer, roots[i].u);
        r->k = (int64_t)roots[i].j;
        r->isexact = 1;
        r->sign_left = 0;
    }
    sort_roots(all, n);
    uint64_t neg = 0;
    while (neg < n && mpz_sgn(all[neg].numer) < 0) neg++;
    *nb_neg = neg;
    *nb_pos = n - neg;
    if (quot) {
        quot->from_quotient.resize(n);
        for (uint64_t i = 0; i < n; i++) quot->from_quotient[i] = all[i].sign_left == 1;
        mpz_poly_remove_binary_content(q, dq);
        quot->coeffs = q;
        quot->deg = dq;
        quot->len = dq + 1;
    } else {
        for (uint64_t i = 0; i <= dq; i++) mpz_clear(q[i]);
        free(q);
    }
    return all;
}

interval *isolate_with_dyadic_roots(mpz_t *upol, uint64_t deg, uint64_t *nb_pos, uint64_t *nb_neg,
                                    rimbel_flags *flags, dyadic_quotient *quot)
{
    if (deg < DYADIC_MIN_DEGREE || flags->search != 0 || flags->hasrealroots) return NULL;
    const int64_t b = std::max<int64_t>({side_bound(upol, deg, false), side_bound(upol, deg, true), 0});
    if (b >= DYADIC_MAX_BITS) return NULL;
    mp_limb_t q;
    const std::vector<mp_limb_t> res = roots_mod_small_prime(upol, deg, &q);
    if (res.size() < DYADIC_MIN_ROOTS) return NULL;
    const uint64_t jmax = std::min<uint64_t>(mpz_scan1(upol[deg], 0), (uint64_t)(DYADIC_MAX_BITS - b));
    // M = q^e about 2^20 times the range of the numerators (few false candidates), < 2^63
    const uint64_t qbits = (uint64_t)std::bit_width(q);
    const uint64_t need = std::min<uint64_t>((uint64_t)b + jmax + 22, 63 - qbits);
    uint64_t e = 1;
    mp_limb_t M = q;
    while ((uint64_t)std::bit_width(M) <= need) M *= q, e++;
    const std::vector<dyadic_root> roots = candidates_from_residues(lift_roots(upol, deg, res, q, e, M), M, b, jmax);
    if (roots.size() < DYADIC_MIN_ROOTS) return NULL;
    fmpz_poly_t P, D, Q;
    fmpz_poly_init(P);
    fmpz_poly_init(D);
    fmpz_poly_init(Q);
    to_fmpz_poly(P, upol, deg);
    product_of_factors(D, 0, roots.size(), [&roots](fmpz_poly_t f, size_t i) {
        mpz_t u;
        mpz_init_set_si(u, (long)roots[i].u);
        set_dyadic_factor(f, u, roots[i].j);
        mpz_clear(u);
    });
    interval *all = NULL;
    if (fmpz_poly_divides(Q, P, D)) all = merge_with_quotient_roots(Q, roots, nb_pos, nb_neg, flags, quot);
    fmpz_poly_clear(P);
    fmpz_poly_clear(D);
    fmpz_poly_clear(Q);
    return all;
}

bool divide_exact_roots_at_once(mpz_t *upol, uint64_t *deg, const interval *roots, uint64_t nbroots)
{
    std::vector<uint64_t> exact;
    for (uint64_t i = 0; i < nbroots; i++)
        if (roots[i].isexact == 1) exact.push_back(i);
    if (exact.empty() || exact.size() > *deg) return exact.empty();
    fmpz_poly_t P, D, Q;
    fmpz_poly_init(P);
    fmpz_poly_init(D);
    fmpz_poly_init(Q);
    to_fmpz_poly(P, upol, *deg);
    // primitive factors, so that the quotient is integral
    product_of_factors(D, 0, exact.size(), [&](fmpz_poly_t f, size_t i) {
        const interval *r = roots + exact[i];
        uint64_t k = (uint64_t)std::max<int64_t>(r->k, 0);
        const uint64_t v = mpz_sgn(r->numer) ? std::min<uint64_t>(k, mpz_scan1(r->numer, 0)) : 0;
        mpz_t c;
        mpz_init(c);
        mpz_fdiv_q_2exp(c, r->numer, v);
        set_dyadic_factor(f, c, k - v);
        mpz_clear(c);
    });
    const bool ok = fmpz_poly_divides(Q, P, D) != 0;
    if (ok) {
        const uint64_t d = *deg, dq = (uint64_t)fmpz_poly_degree(Q);
        for (uint64_t i = 0; i <= dq; i++) fmpz_get_mpz(upol[i], Q->coeffs + i);
        for (uint64_t i = dq + 1; i <= d; i++) mpz_set_ui(upol[i], 0);
        *deg = dq;
        mpz_poly_remove_binary_content(upol, dq);
    }
    fmpz_poly_clear(P);
    fmpz_poly_clear(D);
    fmpz_poly_clear(Q);
    return ok;
}

void clear_dyadic_quotient(dyadic_quotient *quot)
{
    if (quot->coeffs) {
        for (uint64_t i = 0; i < quot->len; i++) mpz_clear(quot->coeffs[i]);
        free(quot->coeffs);
    }
    quot->coeffs = NULL;
    quot->deg = quot->len = 0;
    quot->from_quotient.clear();
}

void refine_quotient_roots(mpz_t *upol, uint64_t deg, interval *roots, uint64_t nbneg, uint64_t nbpos,
                           dyadic_quotient *quot, int32_t prec, unsigned int verbose, double step,
                           unsigned int nthreads)
{
    uint64_t d = quot->deg;
    refine_QIR_roots_partly_divided(quot->coeffs, &d, roots, nbneg, nbpos, prec, verbose, step,
                                    nthreads, quot->from_quotient.data());
    // upol ends as after dividing every exact root out of it
    for (uint64_t i = 0; i <= d; i++) mpz_set(upol[i], quot->coeffs[i]);
    for (uint64_t i = d + 1; i <= deg; i++) mpz_set_ui(upol[i], 0);
}
