// Quadratic interval refinement: a secant guess picks one of 2^N subintervals, one or
// two evaluations confirm it; N doubles after a confirmed guess and halves after a miss.
#include "kelvo/data.h"
#include "kelvo/memory.h"
#include "rimbel/rimbel_internal.h"

#include <algorithm>
#include <bit>
#include <vector>

// Value of P at numer/2^level scaled by 2^(level*deg); level 0 for integer points.
static void eval_at(mpz_t *upol, uint64_t deg, const mpz_t numer, int64_t level, mpz_t val)
{
    mpz_poly_eval_2exp(upol, (int64_t)deg, numer, level, val);
}

// Below this size of the exact values (bits) exact evaluation is as cheap.
static const uint64_t FIXED_EVAL_MIN_BITS = 4096;
// Bits of relative accuracy beyond the 2^N subintervals of the next step.
static const uint64_t SECANT_EXTRA_BITS = 24;
// Relative accuracy, in bits, of an exact value.
static const uint64_t EXACT_VALUE = UINT64_MAX;

// Value of P at grid point g of level K in a step of 2^N subintervals whose end values at
// that level are fa and fb; returns the bits of relative accuracy of val. Near the root
// it is about (fa - fb) 2^-N, so truncated Horner with enough bits gives it to 2N + 24
// bits, the accuracy the secant of the next step (at most 2N subintervals) reads, with
// its sign exact. Exact evaluation when that cannot be certified.
static uint64_t eval_in_step(mpz_t *upol, uint64_t deg, const mpz_t g, int64_t K, uint64_t N, const mpz_t fa,
                             const mpz_t fb, mpz_t val, mpz_t tmp)
{
    const int64_t Kd = K * (int64_t)deg;
    if (K > 0 && (uint64_t)Kd >= FIXED_EVAL_MIN_BITS) {
        const uint64_t rel = 2 * N + SECANT_EXTRA_BITS;
        const int64_t vbits = (int64_t)std::max(mpz_sizeinbase(fa, 2), mpz_sizeinbase(fb, 2)) - (int64_t)N;
        // error growth of Horner's rule: log2 of sum x^j, x = g/2^K
        const int64_t xbits = (int64_t)mpz_sizeinbase(g, 2) - K;
        const int64_t growth = (int64_t)std::bit_width(deg) + std::max<int64_t>(0, xbits) * (int64_t)deg;
        int64_t F = Kd - vbits + (int64_t)rel + growth + 16;
        for (int attempt = 0; attempt < 3 && F < Kd; attempt++, F += std::max<int64_t>(64, F / 2))
            if (mpz_poly_eval_2exp_fixed(upol, (int64_t)deg, g, K, (uint64_t)std::max<int64_t>(F, 64), rel, val, tmp))
                return rel;
    }
    eval_at(upol, deg, g, K, val);
    return EXACT_VALUE;
}

// Right end numerator of rt at its own level: numer + 1 for k > 0, numer + 2^-k otherwise.
static void right_numerator(mpz_t r, const interval *rt)
{
    if (rt->k > 0) {
        mpz_add_ui(r, rt->numer, 1);
    } else {
        mpz_set_ui(r, 1);
        mpz_mul_2exp(r, r, (uint64_t)(-rt->k));
        mpz_add(r, r, rt->numer);
    }
}

void get_values_at_bounds(mpz_t *upol, uint64_t deg, const interval *rt, mpz_t *tab)
{
    const int64_t level = std::max<int64_t>(rt->k, 0);
    eval_at(upol, deg, rt->numer, level, tab[0]);
    right_numerator(tab[3], rt);
    eval_at(upol, deg, tab[3], level, tab[1]);
}

int64_t index_linearinterp(mpz_t vala, mpz_t valb, mpz_t q, uint64_t N)
{
    mpz_sub(valb, vala, valb);
    mpz_mul_2exp(vala, vala, N);
    mpz_tdiv_q(q, vala, valb);
    if (mpz_sizeinbase(q, 2) <= 63) return (int64_t)mpz_get_si(q);
    return -1;
}

void remove_exact_roots_by_division(mpz_t *upol, uint64_t *deg, const interval *roots,
                                    uint64_t nbroots)
{
    // one division by the product is quasi-linear; one by one costs deg operations each
    uint64_t nexact = 0;
    for (uint64_t i = 0; i < nbroots; i++) nexact += roots[i].isexact == 1;
    if (nexact >= 8 && divide_exact_roots_at_once(upol, deg, roots, nbroots)) return;
    for (uint64_t i = 0; i < nbroots; i++)
        if (roots[i].isexact == 1)
            RIMBELnumer_quotient(upol, deg, roots[i].numer, (uint64_t)std::max<int64_t>(roots[i].k, 0));
}

enum step_result { STEP_MISS, STEP_SUCCESS, STEP_MOVED, STEP_EXACT };

// Scratch of the refinement of one root, and the relative accuracy (bits) of the end
// values in tab[0], tab[1] and of v and w.
struct qir_work {
    mpz_t idx, g, v, w, fa, fb, t1, t2;
    uint64_t acc_tab[2], acc_v, acc_w;
};

static void qir_work_init(qir_work *w)
{
    mpz_inits(w->idx, w->g, w->v, w->w, w->fa, w->fb, w->t1, w->t2, NULL);
    w->acc_tab[0] = w->acc_tab[1] = w->acc_v = w->acc_w = EXACT_VALUE;
}

static void qir_work_clear(qir_work *w)
{
    mpz_clears(w->idx, w->g, w->v, w->w, w->fa, w->fb, w->t1, w->t2, NULL);
}

// Grid of one step: x_i = (base + i*spacing)/2^level, i = 0 ... 2^N.
struct grid {
    mpz_t base;
    uint64_t spacing_log;  // log2 of the spacing of numerators
    int64_t level;
    int64_t kk;            // level of the subintervals, k + N (may be <= 0)
    uint64_t N;
};

static void grid_point(mpz_t g, const grid &gr, const mpz_t i)
{
    mpz_mul_2exp(g, i, gr.spacing_log);
    mpz_add(g, g, gr.base);
}

static void make_exact(mpz_t *upol, uint64_t *deg, interval *rt, const mpz_t g, const grid &gr)
{
    mpz_set(rt->numer, g);
    rt->isexact = 1;
    rt->k = std::max<int64_t>(gr.kk, 0);
    RIMBELnumer_quotient(upol, deg, rt->numer, (uint64_t)rt->k);
}

// New interval [x_j, x_(j+1)] with end values lo and hi (already at the grid's level).
static void set_interval(interval *rt, mpz_t *tab, const grid &gr, const mpz_t left_numer,
                         const mpz_t lo, const mpz_t hi)
{
    mpz_set(rt->numer, left_numer);
    rt->k = gr.kk;
    mpz_set(tab[0], lo);
    mpz_set(tab[1], hi);
}

// Guard bits of the certified secant index.
static const uint64_t SECANT_GUARD_BITS = 16;

// The secant index of index_linearinterp on the exact end values, floor(|a| 2^N/(|a| + |b|)),
// from end values of opposite signs known to w->acc_tab bits: the ratio of the approximations
// is within 2^-acc of the exact one, so the index is certain unless that ratio lies that
// close to a multiple of 2^-N. Then the end values are evaluated exactly.
static void secant_index(mpz_t *upol, uint64_t deg, const interval *rt, mpz_t *tab, uint64_t N, qir_work *w)
{
    const uint64_t acc = std::min(w->acc_tab[0], w->acc_tab[1]);
    if (acc != EXACT_VALUE && acc > 1) {
        const uint64_t G = SECANT_GUARD_BITS;
        // Q = floor(r' 2^(N+G)); the exact floor(r 2^(N+G)) lies within m of it
        mpz_abs(w->t1, tab[0]);
        mpz_abs(w->t2, tab[1]);
        mpz_add(w->t2, w->t2, w->t1);
        mpz_mul_2exp(w->t1, w->t1, N + G);
        mpz_fdiv_q(w->idx, w->t1, w->t2);
        mpz_set_ui(w->t2, 1);
        if (N + G > acc) mpz_mul_2exp(w->t2, w->t2, N + G - acc);
        mpz_sub(w->t1, w->idx, w->t2);
        mpz_fdiv_q_2exp(w->t1, w->t1, G);
        mpz_add(w->t2, w->idx, w->t2);
        mpz_fdiv_q_2exp(w->t2, w->t2, G);
        if (mpz_cmp(w->t1, w->t2) == 0) {
            mpz_set(w->idx, w->t1);
            return;
        }
    }
    if (acc != EXACT_VALUE) {
        get_values_at_bounds(upol, deg, rt, tab);
        w->acc_tab[0] = w->acc_tab[1] = EXACT_VALUE;
    }
    mpz_set(w->t1, tab[0]);
    mpz_set(w->t2, tab[1]);
    index_linearinterp(w->t1, w->t2, w->idx, N);
}

static step_result qir_step(mpz_t *upol, uint64_t *deg, interval *rt, mpz_t *tab, uint64_t N,
                            unsigned int verbose, qir_work *w)
{
    const int64_t k = rt->k;
    const int64_t level = std::max<int64_t>(k, 0);
    grid gr;
    gr.N = N;
    gr.kk = k + (int64_t)N;
    gr.level = std::max<int64_t>(gr.kk, 0);
    gr.spacing_log = (uint64_t)(gr.level - gr.kk);
    mpz_init(gr.base);
    mpz_mul_2exp(gr.base, rt->numer, (uint64_t)(gr.level - level));
    const uint64_t scale = (uint64_t)(gr.level - level) * *deg;
    const int sa = mpz_sgn(tab[0]);  // the end values are nonzero and of opposite signs
    const char *right_arrow = k < 0 ? "|->" : "->";
    const char *left_arrow = k < 0 ? "<-|" : "<-";

    secant_index(upol, *deg, rt, tab, N, w);
    // end values at the grid's level, as accurate as tab
    mpz_mul_2exp(w->fa, tab[0], scale);
    mpz_mul_2exp(w->fb, tab[1], scale);
    step_result res = STEP_MISS;
    if (mpz_sgn(w->idx) == 0) {
        if (N != 2) {
            mpz_clear(gr.base);
            return STEP_MISS;
        }
        mpz_set_ui(w->idx, 2);
    }
    const uint64_t last = (uint64_t)1 << std::min<uint64_t>(N, 63);  // 2^N, used when N < 64
    grid_point(w->g, gr, w->idx);
    w->acc_v = eval_in_step(upol, *deg, w->g, gr.level, N, w->fa, w->fb, w->v, w->t1);
    if (mpz_sgn(w->v) == 0) {
        make_exact(upol, deg, rt, w->g, gr);
        mpz_clear(gr.base);
        return STEP_EXACT;
    }
    // neighbour grid point and its value; the ends reuse the known values
    auto value_at = [&](const mpz_t i, mpz_t g, mpz_t val, uint64_t *acc) {
        grid_point(g, gr, i);
        if (mpz_sgn(i) == 0) {
            mpz_set(val, w->fa);
            *acc = w->acc_tab[0];
        } else if (N < 64 && mpz_cmp_ui(i, last) == 0) {
            mpz_set(val, w->fb);
            *acc = w->acc_tab[1];
        } else {
            *acc = eval_in_step(upol, *deg, g, gr.level, N, w->fa, w->fb, val, w->t1);
        }
    };
    // The root lies on the side of x_i where the value changes sign: towards x_(i+1)
    // when v has the sign of the left end, towards x_(i-1) otherwise. Invariant of the
    // walk: g, v are a grid point and its nonzero value, idx is the next point tried.
    const int dir = mpz_sgn(w->v) == sa ? 1 : -1;
    const char *arrow = dir > 0 ? right_arrow : left_arrow;
    auto step_index = [&] {
        if (dir > 0)
            mpz_add_ui(w->idx, w->idx, 1);
        else
            mpz_sub_ui(w->idx, w->idx, 1);
    };
    // [the smaller point, the larger one] with their values in that order
    auto set_between = [&](mpz_t g2) {
        if (dir > 0) {
            set_interval(rt, tab, gr, w->g, w->v, w->w);
            w->acc_tab[0] = w->acc_v;
            w->acc_tab[1] = w->acc_w;
        } else {
            set_interval(rt, tab, gr, g2, w->w, w->v);
            w->acc_tab[0] = w->acc_w;
            w->acc_tab[1] = w->acc_v;
        }
    };
    mpz_t g2;
    mpz_init(g2);
    step_index();
    value_at(w->idx, g2, w->w, &w->acc_w);
    for (bool first = true;; first = false) {
        if (mpz_sgn(w->w) == 0) {
            make_exact(upol, deg, rt, g2, gr);
            res = STEP_EXACT;
            break;
        }
        if (mpz_sgn(w->w) != mpz_sgn(w->v)) {
            set_between(g2);
            res = first ? STEP_SUCCESS : STEP_MOVED;
            break;
        }
        if (N != 2) break;  // a miss: rt and tab untouched
        // N = 2: walk on one grid point at a time until the sign changes
        mpz_swap(w->g, g2);
        mpz_swap(w->v, w->w);
        std::swap(w->acc_v, w->acc_w);
        step_index();
        if (verbose >= 1) fprintf(stderr, "%s", arrow);
        value_at(w->idx, g2, w->w, &w->acc_w);
    }
    mpz_clear(g2);
    mpz_clear(gr.base);
    return res;
}

// refine_QIR_positive_root with the accuracy of the end values in w.
static void refine_positive_root(mpz_t *upol, uint64_t *deg_ptr, interval *rt, mpz_t *tab, int64_t prec,
                                 unsigned int verbose, qir_work &w)
{
    if (rt->isexact == 1) return;
    uint64_t N = 2;
    while (rt->k < prec) {
        const step_result r = qir_step(upol, deg_ptr, rt, tab, N, verbose, &w);
        if (r == STEP_EXACT) break;
        if (mpz_sgn(tab[0]) == mpz_sgn(tab[1])) {
            fflush(stdout);
            fprintf(stderr, "BUG in refine_QIR_positive_root");
            exit(1);
        }
        if (r == STEP_SUCCESS) {
            if ((int64_t)N < prec - rt->k) N *= 2;
        } else if (N > 2) {
            N /= 2;
        }
    }
}

void refine_QIR_positive_root(mpz_t *upol, uint64_t *deg_ptr, interval *rt, mpz_t *tab,
                              int64_t prec, unsigned int verbose)
{
    qir_work w;
    qir_work_init(&w);
    refine_positive_root(upol, deg_ptr, rt, tab, prec, verbose, w);
    // the end values go back exact, as they came
    if (rt->isexact != 1 && std::min(w.acc_tab[0], w.acc_tab[1]) != EXACT_VALUE)
        get_values_at_bounds(upol, *deg_ptr, rt, tab);
    qir_work_clear(&w);
}

static int64_t boosted_precision(int64_t prec, const mpz_t numer, int64_t k, int64_t extra,
                                 uint64_t deg, bool boost)
{
    if (!boost) return prec;
    const int64_t b = (int64_t)mpz_sizeinbase(numer, 2);
    const int64_t gain = std::max<int64_t>(0, b - k + extra) * ((int64_t)deg - 1);
    return prec + (gain >> 5);
}

static void mirror_interval(interval *dst, const interval *src)
{
    right_numerator(dst->numer, src);
    mpz_neg(dst->numer, dst->numer);
    dst->k = src->k;
    dst->isexact = src->isexact;
    dst->sign_left = -src->sign_left;
}

// Whether the exact root e (negated when the interval is mirrored) is an end of rt. The
// bisection leaves such intervals beside exact roots; as the exact roots are divided out
// before refinement, the end values do not show it.
static bool touches_exact(const interval *rt, const interval *e, bool mirrored)
{
    if (rt->isexact == 1) return false;
    const uint64_t le = (uint64_t)std::max<int64_t>(e->k, 0), lr = (uint64_t)std::max<int64_t>(rt->k, 0);
    mpz_t x, y;
    mpz_init(x);
    mpz_init(y);
    bool hit = false;
    for (int end = 0; end < 2 && !hit; end++) {
        if (end == 0)
            mpz_set(x, rt->numer);
        else
            right_numerator(x, rt);
        mpz_mul_2exp(x, x, le);
        mpz_mul_2exp(y, e->numer, lr);
        if (mirrored) mpz_neg(y, y);
        hit = mpz_cmp(x, y) == 0;
    }
    mpz_clear(x);
    mpz_clear(y);
    return hit;
}

// Refines to the target, then on until neither neighbour in the array is an exact root
// at one of the ends.
// Only neighbours exact on entry (was_exact) count: other threads do not write those.
static void refine_apart(mpz_t *upol, uint64_t *deg, interval *rt, mpz_t *tab, int64_t target,
                         unsigned int verbose, const interval *roots, const char *was_exact, uint64_t j,
                         uint64_t n, bool mirrored)
{
    qir_work w;
    qir_work_init(&w);
    refine_positive_root(upol, deg, rt, tab, target, verbose, w);
    while (rt->isexact != 1 && ((j > 0 && was_exact[j - 1] && touches_exact(rt, roots + j - 1, mirrored)) ||
                                (j + 1 < n && was_exact[j + 1] && touches_exact(rt, roots + j + 1, mirrored))))
        refine_positive_root(upol, deg, rt, tab, rt->k + 2, verbose, w);
    qir_work_clear(&w);
}

static void negate_odd_coefficients(mpz_t *upol, uint64_t deg)
{
    for (uint64_t j = 1; j <= deg; j += 2) mpz_neg(upol[j], upol[j]);
}

// Divides out the exact roots that divide_mask selects (all without a mask).
static void divide_out_exact_roots(mpz_t *upol, uint64_t *deg, const interval *roots, uint64_t n,
                                   const char *divide_mask)
{
    if (!divide_mask) {
        remove_exact_roots_by_division(upol, deg, roots, n);
        return;
    }
    interval *sel = (interval *)checked_malloc((n + 1) * sizeof(interval));
    uint64_t m = 0;
    for (uint64_t i = 0; i < n; i++)
        if (divide_mask[i] && roots[i].isexact == 1) sel[m++] = roots[i];  // read-only copies
    remove_exact_roots_by_division(upol, deg, sel, m);
    free(sel);
}

// What differs between the sides: the messages and the boost's margin.
struct side_rules {
    const char *zero_value;
    const char *same_signs;
    int64_t extra;
};
static const side_rules POSITIVE_SIDE{"Error in refinement (pos. roots): these values should not be zero\n",
                                      "BUG in refinement (sgn tab[0]=sgn tab[1] for pos. roots)", 2};
static const side_rules NEGATIVE_SIDE{"Error in refinement (neg. roots): these values should not be zero\n",
                                      "BUG in refinement (sgn tab[0]==sgn tab[1]) for neg. roots", 1};

// Refines iv, an interval of x >= 0 (root j of the array, mirrored when negative) on pol.
static void refine_nonnegative(mpz_t *pol, uint64_t *deg, interval *iv, const interval *roots, const char *was_exact,
                               uint64_t j, uint64_t n, bool negative, int32_t prec, unsigned int verbose,
                               bool boost, mpz_t *tab)
{
    const side_rules &side = negative ? NEGATIVE_SIDE : POSITIVE_SIDE;
    get_values_at_bounds(pol, *deg, iv, tab);
    if (mpz_sgn(tab[0]) == 0 || mpz_sgn(tab[1]) == 0) rimbel_fail(side.zero_value);
    refine_apart(pol, deg, iv, tab, boosted_precision(prec, iv->numer, iv->k, side.extra, *deg, boost), verbose,
                 roots, was_exact, j, n, negative);
    if (iv->isexact != 1 && mpz_sgn(tab[0]) == mpz_sgn(tab[1])) {
        fflush(stdout);
        fputs(side.same_signs, stderr);
        exit(1);
    }
}

// Refines root j of the array, negative roots mirrored onto pol = P(-x). Returns with
// pol reduced by the root if it became exact.
static void refine_one(mpz_t *pol, uint64_t *deg, interval *roots, const char *was_exact, uint64_t j, uint64_t n,
                       bool negative, int32_t prec, unsigned int verbose, bool boost, mpz_t *tab, interval *work)
{
    interval *rt = roots + j;
    if (rt->isexact == 1) return;
    if (!negative) {
        refine_nonnegative(pol, deg, rt, roots, was_exact, j, n, false, prec, verbose, boost, tab);
        if (rt->isexact == 1 && rt->k < 0) rt->k = 0;
        return;
    }
    mirror_interval(work, rt);
    refine_nonnegative(pol, deg, work, roots, was_exact, j, n, true, prec, verbose, boost, tab);
    if (work->isexact == 1) {
        mpz_neg(rt->numer, work->numer);
        rt->isexact = 1;
        rt->k = std::max<int64_t>(work->k, 0);
    } else {
        right_numerator(rt->numer, work);
        mpz_neg(rt->numer, rt->numer);
        rt->k = work->k;
    }
}

// Every root is refined on the same polynomial, P with the exact roots of the array
// divided out: each thread works on its own copy and restores it after a root became
// exact on a grid point. The intervals are therefore the same for every thread count
// and order; the roots that became exact are divided out of upol at the end.
static void refine_roots(mpz_t *upol, uint64_t *deg, interval *roots, uint64_t nbneg,
                         uint64_t nbpos, int32_t prec, unsigned int verbose, double step,
                         bool boost, unsigned int nthreads, const char *divide_mask = nullptr)
{
    const uint64_t n = nbneg + nbpos;
    divide_out_exact_roots(upol, deg, roots, n, divide_mask);
    // refine_apart reads the neighbours that are exact on entry, which nothing writes
    std::vector<char> was_exact(n);
    for (uint64_t i = 0; i < n; i++) was_exact[i] = roots[i].isexact == 1;
    double t_last = realtime();
    auto progress = [&](uint64_t j) {
        const double now = realtime();
        if (now - t_last >= step) {
            t_last = now;
            fprintf(stderr, "{%.2f%s}", 100.0 * (double)j / (double)n, "%");
        }
    };
    // the progress and arrows of a verbose run stay in order on one thread
    const unsigned int team = verbose ? 1 : std::max(1u, nthreads);
    const uint64_t d0 = *deg;
    for (int negative = 1; negative >= 0; negative--) {
        const uint64_t lo = negative ? 0 : nbneg, hi = negative ? nbneg : n;
        uint64_t inexact = 0;
        for (uint64_t j = lo; j < hi; j++) inexact += roots[j].isexact != 1;
        if (inexact == 0) {
            if (verbose > 0)
                for (uint64_t j = lo; j < hi; j++) progress(j);
            continue;
        }
        if (negative) negate_odd_coefficients(upol, d0);
        const unsigned int threads = (unsigned int)std::min<uint64_t>(team, inexact);
#pragma omp parallel num_threads(threads) if (threads > 1)
        {
            mpz_t *pol = (mpz_t *)checked_malloc((d0 + 1) * sizeof(mpz_t));
            for (uint64_t i = 0; i <= d0; i++) mpz_init_set(pol[i], upol[i]);
            uint64_t d = d0;
            mpz_t tab[8];
            for (auto &t : tab) mpz_init(t);
            interval work;
            mpz_init(work.numer);
#pragma omp for schedule(dynamic, 1)
            for (uint64_t j = lo; j < hi; j++) {
                if (d != d0) {  // a root became exact on this copy: back to the shared polynomial
                    for (uint64_t i = 0; i <= d0; i++) mpz_set(pol[i], upol[i]);
                    d = d0;
                }
                refine_one(pol, &d, roots, was_exact.data(), j, n, negative, prec, verbose, boost, tab, &work);
                if (verbose > 0) progress(j);
            }
            mpz_clear(work.numer);
            for (auto &t : tab) mpz_clear(t);
            for (uint64_t i = 0; i <= d0; i++) mpz_clear(pol[i]);
            free(pol);
        }
        if (negative) negate_odd_coefficients(upol, d0);
    }
    if (verbose > 0) fprintf(stderr, "\n");
    interval *found = (interval *)checked_malloc((n + 1) * sizeof(interval));
    uint64_t m = 0;
    for (uint64_t i = 0; i < n; i++)
        if (roots[i].isexact == 1 && !was_exact[i]) found[m++] = roots[i];  // read-only copies
    remove_exact_roots_by_division(upol, deg, found, m);
    free(found);
}

void refine_QIR_roots_adaptative(mpz_t *upol, uint64_t *deg, interval *roots, uint64_t nbneg,
                                 uint64_t nbpos, int32_t prec, unsigned int verbose, double step,
                                 unsigned int nthreads)
{
    refine_roots(upol, deg, roots, nbneg, nbpos, prec, verbose, step, true, nthreads);
}

void refine_QIR_roots_partly_divided(mpz_t *upol, uint64_t *deg, interval *roots, uint64_t nbneg,
                                     uint64_t nbpos, int32_t prec, unsigned int verbose, double step,
                                     unsigned int nthreads, const char *divide_mask)
{
    refine_roots(upol, deg, roots, nbneg, nbpos, prec, verbose, step, true, nthreads, divide_mask);
}

void refine_QIR_roots(mpz_t *upol, uint64_t *deg, interval *roots, uint64_t nbneg,
                      uint64_t nbpos, int32_t prec, unsigned int verbose, double step,
                      unsigned int nthreads)
{
    refine_roots(upol, deg, roots, nbneg, nbpos, prec, verbose, step, false, nthreads);
}

void refine_all_roots_naive(mpz_t *upol, uint64_t deg, interval *roots, uint64_t nb, int32_t prec)
{
    mpz_t mid, val;
    mpz_init(mid);
    mpz_init(val);
    for (uint64_t j = 0; j < nb; j++) {
        interval *rt = roots + j;
        while (rt->k < prec && rt->isexact != 1) {
            int64_t level;
            if (rt->k < 0) {
                mpz_set_ui(mid, 1);
                mpz_mul_2exp(mid, mid, (uint64_t)(-rt->k - 1));
                mpz_add(mid, mid, rt->numer);
                level = 0;
            } else {
                mpz_mul_2exp(mid, rt->numer, 1);
                mpz_add_ui(mid, mid, 1);
                level = rt->k + 1;
            }
            eval_at(upol, deg, mid, level, val);
            const int s = mpz_sgn(val);
            rt->k += 1;
            if (s == 0) {
                mpz_set(rt->numer, mid);
                rt->isexact = 1;
                rt->k = level;
            } else if (s * rt->sign_left > 0) {
                mpz_set(rt->numer, mid);
            } else if (rt->k > 0) {
                mpz_mul_2exp(rt->numer, rt->numer, 1);
            }
        }
    }
    mpz_clear(mid);
    mpz_clear(val);
}
