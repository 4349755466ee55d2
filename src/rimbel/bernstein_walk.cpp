// The Descartes bisection below a node on floating-point Bernstein coefficients: one
// de Casteljau pass in doubles gives both children, in place of exact Taylor shifts of
// coefficients that grow by the degree at every level. Every coefficient carries a
// rounding bound; a node is decided only when every sign it needs is certain, otherwise
// it is walked exactly from the polynomial of the node where this walk began. A certain
// decision is the exact walk's, so the roots are those of the exact walk.
#include "kelvo/data.h"
#include "kelvo/memory.h"
#include "rimbel/rimbel_internal.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <omp.h>
#include <vector>

namespace {

// Below this degree the exact walk is cheap already.
const uint64_t MIN_DEGREE = 16;
// The walk begins only where the radius is this far below every coefficient: with less
// room the children would soon go back to the exact walk.
const double START_MARGIN = 0x1p-24;
// Absolute slack for the results that fall below the normal range (each errs by at
// most 2^-1075; fewer than 2^70 of them add to one bound).
const double SUBNORMAL_SLACK = 0x1p-1000;

// The exact polynomial of the node where the walk began (degree deg, numerator c, level k),
// read-only while its subtree is walked, with the weights C(deg, i)/2^deg of the values at
// the midpoints.
struct anchor {
    mpz_t *pol;
    uint64_t deg, len;
    mpz_srcptr c;
    int64_t k;
    std::vector<double> weight;  // relative error below 2^-51, plus SUBNORMAL_SLACK
};

// Bernstein coefficients of a node's polynomial on its interval, up to a positive factor:
// each lies within r of m[i].
struct coefficients {
    std::vector<double> m;
    double r = 0;
};

double max_abs(const std::vector<double> &m)
{
    double a = 0;
    for (double x : m) a = std::max(a, std::fabs(x));
    return a;
}

// Sign variations of the coefficients, 3 standing for three or more. Dropping a coefficient
// never adds a variation, so three among the certain ones are certain; otherwise -1 when
// one is uncertain.
int certain_variations(const coefficients &b)
{
    int s = 0, nb = 0;
    bool unsure = false;
    for (double x : b.m) {
        if (!(std::fabs(x) > b.r)) {
            unsure = true;
            continue;
        }
        const int si = x > 0 ? 1 : -1;
        if (s != 0 && si != s && ++nb > 2) return 3;
        s = si;
    }
    return unsure ? -1 : nb;
}

// Sign of the polynomial at the node's midpoint, sum m_i C(d,i)/2^d; 0 when uncertain
// (the weights sum to 1, so the coefficients' radius adds r).
int midpoint_sign(const coefficients &b, const std::vector<double> &weight)
{
    double s = 0, a = 0;
    for (size_t i = 0; i < b.m.size(); i++) {
        s += b.m[i] * weight[i];
        a += std::fabs(b.m[i]) * weight[i];
    }
    const double err = b.r * (1 + 0x1p-40) + (double)(b.m.size() + 4) * 0x1p-51 * a + SUBNORMAL_SLACK;
    if (std::fabs(s) > err) return s > 0 ? 1 : -1;
    return 0;
}

// Bernstein coefficients on [0, 1/2] and [1/2, 1] from those on [0, 1]. Invariant after
// level j: w[i] holds the coefficient of degree-j averages of b[i ... i+j]; its first entry
// is coefficient j of the left half, its last coefficient d - j of the right half.
void de_casteljau(const double *b, uint64_t d, double *left, double *right, double *w)
{
    std::copy(b, b + d + 1, w);
    left[0] = w[0];
    right[d] = w[d];
    for (uint64_t j = 1; j <= d; j++) {
        const uint64_t n = d - j;
        for (uint64_t i = 0; i <= n; i++) w[i] = (w[i] + w[i + 1]) * 0.5;
        left[j] = w[0];
        right[n] = w[n];
    }
}

// Scales by a power of two so that the largest magnitude lies in [1/2, 1).
void normalize(coefficients &b)
{
    const double mx = max_abs(b.m);
    if (mx == 0) return;
    int e;
    std::frexp(mx, &e);
    for (double &x : b.m) x = std::ldexp(x, -e);
    b.r = std::ldexp(b.r, -e) + SUBNORMAL_SLACK;
}

// Each average errs by at most 2^-53 of the largest magnitude M (all intermediates are
// convex combinations), so a child's radius is the parent's plus d rounding errors.
void split(const coefficients &b, coefficients &left, coefficients &right)
{
    const uint64_t d = b.m.size() - 1;
    left.m.resize(d + 1);
    right.m.resize(d + 1);
    std::vector<double> w(d + 1);
    de_casteljau(b.m.data(), d, left.m.data(), right.m.data(), w.data());
    const double M = max_abs(b.m) + b.r;
    const double r = b.r + (double)d * (0x1p-52 * M + SUBNORMAL_SLACK);
    left.r = right.r = r * (1 + 0x1p-40);
    normalize(left);
    normalize(right);
}

// Bernstein coefficients on (0, 1) from R(x) = (x+1)^d Q(1/(x+1)), whose coefficients are
// R_j = C(d, j) b_(d-j): exact, or shifted from coefficients truncated towards zero, each
// off by less than one unit, which puts R_j within C(d+1, j+1) units and b_i within
// C(d+1, i)/C(d, i) <= d + 1. Also fills the midpoint weights.
void coefficients_from_shift(mpz_t *R, uint64_t d, bool truncated, coefficients &b, std::vector<double> &weight)
{
    std::vector<double> q(d + 1);
    std::vector<long> e(d + 1);
    weight.resize(d + 1);
    mpz_t bin;
    mpz_init_set_ui(bin, 1);
    long emax = LONG_MIN;
    for (uint64_t i = 0; i <= d; i++) {
        // the mantissas are truncated: each of the three roundings is below 2^-52 relative
        long eb, er;
        const double mb = mpz_get_d_2exp(&eb, bin);
        weight[i] = std::ldexp(mb, (int)std::max(eb - (long)d, -2000L));
        const double mr = mpz_get_d_2exp(&er, R[d - i]);
        q[i] = mr / mb;
        e[i] = er - eb;
        if (mr != 0) emax = std::max(emax, e[i]);
        if (i < d) {
            mpz_mul_ui(bin, bin, d - i);
            mpz_divexact_ui(bin, bin, i + 1);
        }
    }
    mpz_clear(bin);
    b.m.resize(d + 1);
    if (emax == LONG_MIN) emax = 0;
    for (uint64_t i = 0; i <= d; i++) b.m[i] = q[i] == 0 ? 0 : std::ldexp(q[i], (int)std::max(e[i] - emax, -2000L));
    b.r = 0x1p-49 * max_abs(b.m) + SUBNORMAL_SLACK;
    if (truncated) b.r += std::ldexp((double)(d + 1), (int)std::max(-emax, -2000L)) * (1 + 0x1p-40);
}

// Whether the radius lies far enough below every coefficient to begin the walk.
bool accurate_enough(const coefficients &b)
{
    double mn = INFINITY;
    for (double x : b.m) mn = std::min(mn, std::fabs(x));
    return b.r <= START_MARGIN * mn;
}

// Whether even exact coefficients would not be accurate enough: one of them is certainly
// too small beside the largest (the exact radius is 2^-49 of it).
bool hopeless(const coefficients &b)
{
    const double mx = max_abs(b.m) - b.r;
    for (double x : b.m)
        if (std::fabs(x) + b.r < 0x1p-49 / START_MARGIN * mx) return true;
    return false;
}

// Whether the end coefficients b_0 = Q(0) and b_d = Q(1) already differ too much in size
// for the walk (see hopeless).
bool ends_too_far_apart(mpz_t *upol, uint64_t d, mpz_t *vals)
{
    if (mpz_sgn(upol[0]) == 0 || mpz_poly_sign_at_one(upol, d, vals) == 0) return true;
    const int64_t b0 = (int64_t)mpz_sizeinbase(upol[0], 2), b1 = (int64_t)mpz_sizeinbase(vals[0], 2);
    return std::abs(b0 - b1) > 28;  // the walk needs them within 2^25 of each other
}

// The coefficients of node polynomial upol: from the shift its count left in tmpol_desc
// when that is accurate enough, else from the exact shift. False when not accurate enough.
bool node_coefficients(mpz_t *upol, uint64_t d, rimbel_flags *flags, coefficients &b, std::vector<double> &weight)
{
    mpz_t *R = flags->tmpol_desc;
    const int64_t drop = flags->desc_drop;
    if (drop >= 0) {
        coefficients_from_shift(R, d, drop > 0, b, weight);
        if (accurate_enough(b)) return true;
        if (drop == 0 || hopeless(b)) return false;
    } else if (ends_too_far_apart(upol, d, flags->Values)) {
        return false;
    }
    for (uint64_t i = 0; i <= d; i++) mpz_set(R[i], upol[d - i]);
    taylorshift1(R, d, flags);
    flags->desc_drop = 0;
    coefficients_from_shift(R, d, false, b, weight);
    return accurate_enough(b);
}

// Tables of the Taylor shifts for an exact walk at the anchor's degree: a walk below a
// root divided out may have rebuilt them for a smaller one.
void tables_for_degree(rimbel_flags *flags, uint64_t d)
{
    const uint64_t pwx = compute_degpower(d);
    const uint64_t nblocks = pwx < d ? std::bit_floor(d / pwx) : 0;
    flags->cur_deg = d;
    if (pwx == flags->pwx && nblocks == flags->nblocks) return;
    retire_shift_pwx(flags);
    build_shift_tables(flags, d);
}

// Node (c, k) walked exactly: its polynomial is the anchor's at the node's interval.
int64_t walk_exactly(const anchor &A, const mpz_t c, int64_t k, int pair_levels, interval *roots, uint64_t *nbr,
                     rimbel_flags *flags, mpz_t tmp)
{
    mpz_t *W = new_buffer(A.len);
    for (uint64_t i = 0; i <= A.deg; i++) mpz_set(W[i], A.pol[i]);
    const int64_t s = k - A.k;
    RIMBELmpz_poly_rescale_normalize_2exp_th(W, -s, A.deg, 1);
    mpz_t j, cc;
    mpz_init(j);
    mpz_init_set(cc, c);
    mpz_mul_2exp(j, A.c, (uint64_t)s);
    mpz_sub(j, c, j);
    if (mpz_sgn(j) != 0) taylorshift_by_integer(W, A.deg, j);
    tables_for_degree(flags, A.deg);
    const int saved = flags->pair_levels;
    flags->pair_levels = pair_levels;
    uint64_t wd = A.deg;
    const int64_t r = bisection_rec(W, &wd, cc, k, roots, nbr, flags, tmp);
    flags->pair_levels = saved;
    mpz_clear(j);
    mpz_clear(cc);
    clear_buffer(W, A.len);
    return r == -1 ? -1 : k;
}

int64_t walk(const anchor &A, const coefficients &b, const mpz_t c, int64_t k, int pair_levels, interval *roots,
             uint64_t *nbr, rimbel_flags *flags, mpz_t tmp);

// The two children, as the exact walk splits: the right one on a record forked before
// the left one is walked where the exact walk forks a task, so that its jumps towards
// clusters start from the same state. Returns -1 when no root lies right of the left
// child's left end.
int64_t walk_children(const anchor &A, coefficients &left, coefficients &right, const mpz_t c, int64_t k,
                      int pair_levels, bool half, interval *roots, uint64_t *nbr, rimbel_flags *flags, mpz_t tmp)
{
    mpz_t lc;
    mpz_init(lc);
    mpz_mul_2exp(lc, c, 1);
    if (!splits_into_task(flags, k, A.deg)) {
        const int64_t l = walk(A, left, lc, k + 1, pair_levels, roots, nbr, flags, tmp);
        if (half) record_half_root(roots, nbr, c, k, flags, tmp);
        int64_t res = -1;
        if (l != -1) {
            trace(flags, 1, "*");
            mpz_add_ui(lc, lc, 1);
            res = walk(A, right, lc, k + 1, pair_levels, roots, nbr, flags, tmp);
        }
        mpz_clear(lc);
        return res == -1 ? -1 : k;
    }
    mpz_t rc;
    mpz_init(rc);
    mpz_add_ui(rc, lc, 1);
    coefficients rb;
    rb.m.swap(right.m);
    rb.r = right.r;
    task_walk t;
    const int64_t l = walk_split_with_task(
        flags, t, A.deg, [&] { return walk(A, left, lc, k + 1, pair_levels, roots, nbr, flags, tmp); },
        [&] {
            mpz_t rtmp;
            mpz_init(rtmp);
            t.result = walk(A, rb, rc, k + 1, pair_levels, t.roots, &t.nbr, &t.flags, rtmp);
            mpz_clear(rtmp);
        });
    if (half) record_half_root(roots, nbr, c, k, flags, tmp);
    append_task_roots(roots, nbr, t);
    mpz_clear(rc);
    mpz_clear(lc);
    return (l == -1 || t.result == -1) ? -1 : k;
}

// Node (c, k) with coefficients b: the steps of bisection_rec, where the midpoint is never
// a root (it would be uncertain) and a node without roots to the right of it is not
// detected early (its subtree has only nodes without roots). Returns -1 when no root
// lies right of the node's left end, otherwise k.
int64_t walk(const anchor &A, const coefficients &b, const mpz_t c, int64_t k, int pair_levels, interval *roots,
             uint64_t *nbr, rimbel_flags *flags, mpz_t tmp)
{
    if (walk_cancelled(flags)) return -1;
    const uint64_t d = A.deg;
    const double bot_value = b.m[0], top_value = b.m[d];
    const int nb = certain_variations(b);
    int sh = 0;
    bool exact = nb < 0 || !(std::fabs(bot_value) > b.r) || !(std::fabs(top_value) > b.r);
    if (!exact && nb >= 1) {
        sh = midpoint_sign(b, A.weight);
        exact = sh == 0;
    }
    // a pair that the halves have not separated for a while: the exact walk jumps
    if (!exact && nb == 2 && pair_levels >= JUMP_MIN_PAIR_LEVELS) exact = !(sh * bot_value < 0 && sh * top_value < 0);
    if (exact) return walk_exactly(A, c, k, pair_levels, roots, nbr, flags, tmp);
    const int bot = bot_value > 0 ? 1 : -1, top = top_value > 0 ? 1 : -1;
    flags->node_looked++;
    trace(flags, 2, "c");
    trace_count(flags, nb);
    if (nb == 0) {
        trace(flags, 1, "!");
        return k;
    }
    if (nb == 1) {
        record_root(roots, nbr, c, k, 0, bot, flags);
        return k;
    }
    if (nb == 2 && sh * bot < 0 && sh * top < 0) {
        flags->half_done++;
        record_child(roots, nbr, c, k, 0, 0, bot, flags, tmp);
        record_child(roots, nbr, c, k, 1, 0, sh, flags, tmp);
        return k;
    }
    trace(flags, 1, "-");
    coefficients left, right;
    split(b, left, right);
    return walk_children(A, left, right, c, k, nb == 2 ? pair_levels + 1 : 0, false, roots, nbr, flags, tmp);
}

}  // namespace

bool split_on_bernstein(mpz_t *upol, uint64_t deg, const mpz_t c, int64_t k, int pair_levels, bool half,
                        interval *roots, uint64_t *nbr, rimbel_flags *flags, mpz_t tmp_half, int64_t *result)
{
    // Verbose traces of the nodes print their exact coefficient sizes; children that would
    // want to jump towards a pair go to the exact walk at once.
    if (!flags->float_walk || deg < MIN_DEGREE || flags->verbose >= 4 || flags->hasrealroots == 1 || pair_levels >= JUMP_MIN_PAIR_LEVELS)
        return false;
    anchor A;
    coefficients b;
    if (!node_coefficients(upol, deg, flags, b, A.weight)) return false;
    A.pol = upol;
    A.deg = deg;
    A.len = flags->tmpol_len;
    A.c = c;
    A.k = k;
    trace(flags, 1, "-");
    coefficients left, right;
    split(b, left, right);
    *result = walk_children(A, left, right, c, k, pair_levels, half, roots, nbr, flags, tmp_half);
    return true;
}
