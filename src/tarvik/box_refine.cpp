#include "tarvik/box_refine.h"

#include "rimbel/librimbel.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// The scaled value V = 2^(level*deg) P(point/2^level) of the refined polynomial P (w, or
// w(-x) when mirrored), known as m, err, t with (m - err) 2^t <= V <= (m + err) 2^t;
// err = 0 means m 2^t is V itself. unit is the truncation unit the bracket was made for.
struct point_value {
    mpz_t point;
    int64_t level = 0;
    mpz_t m;
    int64_t t = 0;
    uint64_t err = 0;
    int64_t unit = 0;
    bool exact = false;  // m is the exact value (t = 0)

    point_value()
    {
        mpz_init(point);
        mpz_init(m);
    }
    ~point_value()
    {
        mpz_clear(point);
        mpz_clear(m);
    }
    point_value(const point_value &) = delete;
    point_value &operator=(const point_value &) = delete;

    void copy_from(const point_value &o)
    {
        mpz_set(point, o.point);
        level = o.level;
        mpz_set(m, o.m);
        t = o.t;
        err = o.err;
        unit = o.unit;
        exact = o.exact;
    }
    void swap(point_value &o)
    {
        mpz_swap(point, o.point);
        std::swap(level, o.level);
        mpz_swap(m, o.m);
        std::swap(t, o.t);
        std::swap(err, o.err);
        std::swap(unit, o.unit);
        std::swap(exact, o.exact);
    }
    // The sign of V when the bracket decides it, else 2.
    int sign() const
    {
        if (err == 0) return mpz_sgn(m);
        // |m| > err decides: bit sizes first, the comparison only when they meet
        if (mpz_sizeinbase(m, 2) > 64 || mpz_cmpabs_ui(m, err) > 0) return mpz_sgn(m);
        return 2;
    }
    // Bits by which |m| exceeds err (large when exact).
    int64_t relative_bits() const
    {
        if (err == 0) return INT64_MAX / 4;
        if (mpz_sgn(m) == 0) return -1;
        return (int64_t)mpz_sizeinbase(m, 2) - 1 - (int64_t)std::bit_width(err);
    }
};

}  // namespace

struct box_refiner {
    mpz_t *w;
    int64_t deg;
    int64_t bits;       // largest coefficient bit size of w
    int64_t guard;      // bits below the unit that absorb the truncation errors of deg steps
    int64_t loss_hint;  // last observed cancellation, less the level: the first guess of the next one
    mpz_t g, gp, term, q_lo, q_hi, a_lo, a_hi, b_lo, b_hi, tmp;
    point_value fa, fb, v, u, tab0, tab1;
};

void interval_right_numerator(mpz_t r, const interval *rt)
{
    if (rt->k > 0) {
        mpz_add_ui(r, rt->numer, 1);
    } else {
        mpz_set_ui(r, 1);
        mpz_mul_2exp(r, r, (mp_bitcnt_t)(-rt->k));
        mpz_add(r, r, rt->numer);
    }
}

box_refiner *box_refiner_new(mpz_t *w, int64_t deg)
{
    box_refiner *r = new box_refiner;
    r->w = w;
    r->deg = deg;
    r->bits = (int64_t)mpz_poly_max_bsize_coeffs(w, deg);
    r->guard = (int64_t)std::bit_width((uint64_t)deg + 2) + 2;
    r->loss_hint = 64;
    mpz_inits(r->g, r->gp, r->term, r->q_lo, r->q_hi, r->a_lo, r->a_hi, r->b_lo, r->b_hi, r->tmp, NULL);
    return r;
}

void box_refiner_free(box_refiner *r)
{
    if (r == nullptr) return;
    mpz_clears(r->g, r->gp, r->term, r->q_lo, r->q_hi, r->a_lo, r->a_hi, r->b_lo, r->b_hi, r->tmp, NULL);
    delete r;
}

namespace {

// The point of P as a point of w: -point when mirrored.
void polynomial_point(box_refiner *r, bool mirrored, const point_value &pv)
{
    if (mirrored)
        mpz_neg(r->g, pv.point);
    else
        mpz_set(r->g, pv.point);
}

// log2 of a bound on the largest Horner term |a_i g^i 2^(level (deg - i))|, summed.
int64_t top_bits(const box_refiner *r, int64_t level, int64_t gb)
{
    return r->bits + (int64_t)std::bit_width((uint64_t)r->deg + 1) + r->deg * std::max(level, gb);
}

void evaluate_exactly(box_refiner *r, bool mirrored, point_value &pv)
{
    polynomial_point(r, mirrored, pv);
    mpz_poly_eval_2exp(r->w, r->deg, r->g, pv.level, pv.m);
    pv.t = 0;
    pv.err = 0;
    pv.unit = 0;
    pv.exact = true;
}

// Horner's rule on V truncated so that the final unit is 2^(unit - guard): step i keeps
// v_i = sum_{j >= i} a_j g^(j-i) 2^(level (deg - j)) above 2^(unit - guard - i gb), gb the
// bit size of g. Once truncation has started every step truncates by at least gb bits, so
// the error carried (err units, each below |g| < 2^gb times the next unit) grows by at
// most 2 per step: the floor of the term added and that of the shift.
bool evaluate_truncated(box_refiner *r, bool mirrored, point_value &pv, int64_t unit)
{
    polynomial_point(r, mirrored, pv);
    const int64_t deg = r->deg, level = pv.level;
    const int64_t gb = (int64_t)mpz_sizeinbase(r->g, 2);
    mpz_ptr m = pv.m;
    mpz_set(m, r->w[deg]);
    int64_t t = 0;
    uint64_t err = 0;
    for (int64_t i = deg - 1; i >= 0; i--) {
        mpz_mul(m, m, r->g);
        const int64_t e = level * (deg - i) - t;
        bool rounded = false;
        if (e >= 0) {
            mpz_mul_2exp(r->term, r->w[i], (mp_bitcnt_t)e);
        } else {
            mpz_fdiv_q_2exp(r->term, r->w[i], (mp_bitcnt_t)(-e));
            rounded = true;
        }
        mpz_add(m, m, r->term);
        const int64_t ti = unit - r->guard - i * gb;
        if (ti > t) {
            const int64_t d = ti - t;
            mpz_fdiv_q_2exp(m, m, (mp_bitcnt_t)d);
            if (err == 0 && !rounded)
                err = 1;
            else if (d >= gb)
                err += 2;
            else
                return false;
            t = ti;
        } else if (err != 0 || rounded) {
            return false;
        }
    }
    pv.t = t;
    pv.err = err;
    pv.unit = unit;
    pv.exact = err == 0 && t == 0;
    return true;
}

// Narrows pv until |m| exceeds err by at least need bits, its exact value at the latest.
// The first unit is guessed from the cancellation met at the last point; a bracket that
// misses it tells the cancellation (when its sign is known) or at least doubles the bits
// kept.
void ensure_bits(box_refiner *r, bool mirrored, point_value &pv, int64_t need, bool fresh)
{
    const int64_t level = pv.level;
    const int64_t gb = (int64_t)mpz_sizeinbase(pv.point, 2);
    const int64_t top = top_bits(r, level, gb);
    // exact values are cheap while they are short
    const int64_t exact_size = r->bits + level * r->deg + gb * r->deg;
    const int64_t cap = exact_size / 4;
    int64_t kept = fresh ? std::max<int64_t>(level + r->loss_hint, 0) + need + 32 : 0;
    for (;;) {
        if (!fresh) {
            if (pv.exact || pv.relative_bits() >= need) break;
            if (pv.sign() != 2) {
                const int64_t loss = top - ((int64_t)mpz_sizeinbase(pv.m, 2) + pv.t);
                kept = std::max(loss + need + 32, top - pv.unit + 32);
            } else {
                kept = 2 * (top - pv.unit) + need;
            }
        }
        fresh = false;
        if (exact_size < 4096 || kept >= cap || top - kept <= r->guard ||
            !evaluate_truncated(r, mirrored, pv, top - kept))
            evaluate_exactly(r, mirrored, pv);
    }
    if (pv.sign() != 2 && mpz_sgn(pv.m) != 0)
        r->loss_hint = top - ((int64_t)mpz_sizeinbase(pv.m, 2) + pv.t) - level;
}

void value_at(box_refiner *r, bool mirrored, point_value &pv, const mpz_t point, int64_t level, int64_t need)
{
    mpz_set(pv.point, point);
    pv.level = level;
    ensure_bits(r, mirrored, pv, need, true);
}

// The value at level + d: the same number times 2^(d deg).
void lift_value(point_value &pv, int64_t d, int64_t deg)
{
    if (d == 0) return;
    mpz_mul_2exp(pv.point, pv.point, (mp_bitcnt_t)d);
    pv.level += d;
    if (pv.exact)
        mpz_mul_2exp(pv.m, pv.m, (mp_bitcnt_t)(d * deg));
    else
        pv.t += d * deg, pv.unit += d * deg;
}

// lo = |m| - err and hi = |m| + err, both at exponent t_to <= pv.t.
void magnitude_bounds(mpz_t lo, mpz_t hi, const point_value &pv, int64_t t_to)
{
    mpz_abs(lo, pv.m);
    mpz_set(hi, lo);
    mpz_sub_ui(lo, lo, pv.err);
    mpz_add_ui(hi, hi, pv.err);
    mpz_mul_2exp(lo, lo, (mp_bitcnt_t)(pv.t - t_to));
    mpz_mul_2exp(hi, hi, (mp_bitcnt_t)(pv.t - t_to));
}

// The secant index of index_linearinterp, floor(|fa| 2^N / (|fa| + |fb|)) for end values
// of opposite signs, into q: the two extreme ratios of the brackets must agree, else both
// values are narrowed.
void secant_index(box_refiner *r, bool mirrored, point_value &a, point_value &b, uint64_t N, mpz_t q)
{
    int64_t need = (int64_t)N + 24;
    for (;;) {
        ensure_bits(r, mirrored, a, need, false);
        ensure_bits(r, mirrored, b, need, false);
        const int64_t t = std::min(a.t, b.t);
        magnitude_bounds(r->a_lo, r->a_hi, a, t);
        magnitude_bounds(r->b_lo, r->b_hi, b, t);
        // smallest ratio: a_lo / (a_lo + b_hi); largest: a_hi / (a_hi + b_lo)
        mpz_add(r->tmp, r->a_lo, r->b_hi);
        mpz_mul_2exp(r->q_lo, r->a_lo, N);
        mpz_fdiv_q(r->q_lo, r->q_lo, r->tmp);
        if (a.err == 0 && b.err == 0) break;
        mpz_add(r->tmp, r->a_hi, r->b_lo);
        mpz_mul_2exp(r->q_hi, r->a_hi, N);
        mpz_fdiv_q(r->q_hi, r->q_hi, r->tmp);
        if (mpz_cmp(r->q_lo, r->q_hi) == 0) break;
        need = 2 * need;
    }
    mpz_set(q, r->q_lo);
}

enum step_result { STEP_MISS, STEP_SUCCESS, STEP_MOVED, STEP_EXACT };

void make_exact(interval *rt, const mpz_t g, int64_t kk)
{
    mpz_set(rt->numer, g);
    rt->isexact = 1;
    rt->k = std::max<int64_t>(kk, 0);
}

// One step of the refinement on the grid x_i = (base + i 2^spacing_log)/2^glevel,
// i = 0 ... 2^N, of the interval rt with end values tab0, tab1 (at level max(k, 0)).
step_result bracket_step(box_refiner *r, bool mirrored, interval *rt, uint64_t N, unsigned int verbose, mpz_t idx,
                         mpz_t base, mpz_t g2)
{
    const int64_t deg = r->deg;
    const int64_t k = rt->k;
    const int64_t level = std::max<int64_t>(k, 0);
    const int64_t kk = k + (int64_t)N;
    const int64_t glevel = std::max<int64_t>(kk, 0);
    const uint64_t spacing_log = (uint64_t)(glevel - kk);
    // values beyond the sign are read by the next step's secant with up to twice N
    const int64_t need = 2 * (int64_t)N + 24;
    mpz_mul_2exp(base, rt->numer, (mp_bitcnt_t)(glevel - level));
    const char *right_arrow = k < 0 ? "|->" : "->";
    const char *left_arrow = k < 0 ? "<-|" : "<-";

    secant_index(r, mirrored, r->tab0, r->tab1, N, idx);
    r->fa.copy_from(r->tab0);
    r->fb.copy_from(r->tab1);
    lift_value(r->fa, glevel - level, deg);
    lift_value(r->fb, glevel - level, deg);
    const int sa = r->fa.sign();  // fa and fb are known nonzero and of opposite signs
    if (mpz_sgn(idx) == 0) {
        if (N != 2) return STEP_MISS;
        mpz_set_ui(idx, 2);
    }
    auto grid_point = [&](mpz_t g, const mpz_t i) {
        mpz_mul_2exp(g, i, spacing_log);
        mpz_add(g, g, base);
    };
    grid_point(r->gp, idx);
    value_at(r, mirrored, r->v, r->gp, glevel, need);
    if (r->v.sign() == 0) {
        make_exact(rt, r->v.point, kk);
        return STEP_EXACT;
    }
    // neighbour grid point and its value; the ends reuse the known values
    auto neighbour = [&](point_value &val) {
        grid_point(g2, idx);
        if (mpz_sgn(idx) == 0)
            val.copy_from(r->fa);
        else if (N < 64 && mpz_cmp_ui(idx, (unsigned long)1 << N) == 0)
            val.copy_from(r->fb);
        else
            value_at(r, mirrored, val, g2, glevel, need);
    };
    // The root lies on the side of x_i where the value changes sign: towards x_(i+1) when
    // v has the sign of the left end, towards x_(i-1) otherwise. Invariant of the walk: v
    // holds a grid point and its nonzero value, idx is the next point tried.
    const int dir = r->v.sign() == sa ? 1 : -1;
    const char *arrow = dir > 0 ? right_arrow : left_arrow;
    auto step_index = [&] {
        if (dir > 0)
            mpz_add_ui(idx, idx, 1);
        else
            mpz_sub_ui(idx, idx, 1);
    };
    step_index();
    neighbour(r->u);
    for (bool first = true;; first = false) {
        const int su = r->u.sign();
        if (su == 0) {
            make_exact(rt, r->u.point, kk);
            return STEP_EXACT;
        }
        if (su != r->v.sign()) {
            // [the smaller point, the larger one] with their values in that order
            point_value &left = dir > 0 ? r->v : r->u;
            point_value &right = dir > 0 ? r->u : r->v;
            mpz_set(rt->numer, left.point);
            rt->k = kk;
            r->tab0.swap(left);
            r->tab1.swap(right);
            return first ? STEP_SUCCESS : STEP_MOVED;
        }
        if (N != 2) return STEP_MISS;  // rt and the end values untouched
        // N = 2: walk on one grid point at a time until the sign changes
        r->v.swap(r->u);
        step_index();
        if (verbose >= 1) fprintf(stderr, "%s", arrow);
        neighbour(r->u);
    }
}

}  // namespace

void box_refine_positive_root(box_refiner *r, bool mirrored, interval *rt, int64_t prec, unsigned int verbose)
{
    if (rt->isexact == 1) return;
    const int64_t level = std::max<int64_t>(rt->k, 0);
    mpz_t right, idx, base, g2;
    mpz_inits(right, idx, base, g2, NULL);
    interval_right_numerator(right, rt);
    value_at(r, mirrored, r->tab0, rt->numer, level, 24);
    value_at(r, mirrored, r->tab1, right, level, 24);
    uint64_t N = 2;
    while (rt->k < prec) {
        const step_result res = bracket_step(r, mirrored, rt, N, verbose, idx, base, g2);
        if (res == STEP_EXACT) break;
        const int s0 = r->tab0.sign(), s1 = r->tab1.sign();
        if (s0 == 2 || s1 == 2 || s0 == s1) {
            fflush(stdout);
            fprintf(stderr, "BUG in refine_QIR_positive_root");
            exit(1);
        }
        if (res == STEP_SUCCESS) {
            if ((int64_t)N < prec - rt->k) N *= 2;
        } else if (N > 2) {
            N /= 2;
        }
    }
    mpz_clears(right, idx, base, g2, NULL);
}
