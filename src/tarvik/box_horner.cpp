#include "tarvik/box_horner.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

void scale_2exp(mpz_t x, int64_t e, bool up)
{
    if (e >= 0)
        mpz_mul_2exp(x, x, (mp_bitcnt_t)e);
    else if (up)
        mpz_cdiv_q_2exp(x, x, (mp_bitcnt_t)(-e));
    else
        mpz_fdiv_q_2exp(x, x, (mp_bitcnt_t)(-e));
}

namespace {

using u128 = unsigned __int128;
constexpr u128 TOP_BIT = (u128)1 << 127;

[[gnu::always_inline]] inline ufloat next_up(ufloat x)
{
    x.m += 1;
    if (x.m == 0) {
        x.m = TOP_BIT;
        x.e += 1;
    }
    return x;
}

// a b rounded down (up: up), a and b >= 0. Inlined: the sums call it once per term.
[[gnu::always_inline]] inline ufloat uf_mul(const ufloat &a, const ufloat &b, bool up)
{
    if (a.m == 0 || b.m == 0) return {};
    const uint64_t a0 = (uint64_t)a.m, a1 = (uint64_t)(a.m >> 64), b0 = (uint64_t)b.m, b1 = (uint64_t)(b.m >> 64);
    const u128 p00 = (u128)a0 * b0, p01 = (u128)a0 * b1, p10 = (u128)a1 * b0, p11 = (u128)a1 * b1;
    const u128 mid = (p00 >> 64) + (uint64_t)p01 + (uint64_t)p10;
    const u128 lo = (mid << 64) | (uint64_t)p00;
    const u128 hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    // both factors have their top bit set: the product has bit 254 or 255 set
    ufloat r;
    bool inexact;
    if (hi >> 127) {
        r.m = hi;
        r.e = a.e + b.e + 128;
        inexact = lo != 0;
    } else {
        r.m = (hi << 1) | (lo >> 127);
        r.e = a.e + b.e + 127;
        inexact = (lo << 1) != 0;
    }
    return up && inexact ? next_up(r) : r;
}

// a + b rounded down (up: up), a and b >= 0.
[[gnu::always_inline]] inline ufloat uf_add(ufloat a, ufloat b, bool up)
{
    if (a.m == 0) return b;
    if (b.m == 0) return a;
    if (a.e < b.e) std::swap(a, b);
    const int64_t d = a.e - b.e;
    u128 bs = 0;
    bool inexact = false;
    if (d >= 128) {
        inexact = true;
    } else if (d == 0) {
        bs = b.m;
    } else {
        bs = b.m >> d;
        inexact = (b.m << (128 - d)) != 0;
    }
    const u128 s = a.m + bs;
    ufloat r;
    if (s < a.m) {
        inexact = inexact || (s & 1) != 0;
        r.m = (s >> 1) | TOP_BIT;
        r.e = a.e + 1;
    } else {
        r.m = s;
        r.e = a.e;
    }
    return up && inexact ? next_up(r) : r;
}

// |x| rounded down (up: up) to 128 bits.
ufloat uf_from_mpz(const mpz_t x, bool up)
{
    const int64_t n = (int64_t)mpz_size(x);
    if (n == 0) return {};
    const mp_limb_t *l = mpz_limbs_read(x);
    auto limb = [&](int64_t i) -> uint64_t { return i >= 0 ? l[i] : 0; };
    const int lz = std::countl_zero((uint64_t)l[n - 1]);
    const uint64_t w2 = limb(n - 1), w1 = limb(n - 2), w0 = limb(n - 3);
    uint64_t hi, mid, rest;
    if (lz == 0) {
        hi = w2;
        mid = w1;
        rest = w0;
    } else {
        hi = (w2 << lz) | (w1 >> (64 - lz));
        mid = (w1 << lz) | (w0 >> (64 - lz));
        rest = w0 << lz;
    }
    bool inexact = rest != 0;
    for (int64_t i = n - 4; i >= 0 && !inexact; i--) inexact = l[i] != 0;
    ufloat r;
    r.m = ((u128)hi << 64) | mid;
    r.e = 64 * n - lz - 128;
    return up && inexact ? next_up(r) : r;
}

// out = floor (up: ceil) of x / 2^v.
void uf_to_mpz(mpz_t out, const ufloat &x, int64_t v, bool up)
{
    mpz_set_ui(out, (unsigned long)(uint64_t)(x.m >> 64));
    mpz_mul_2exp(out, out, 64);
    mpz_add_ui(out, out, (unsigned long)(uint64_t)x.m);
    scale_2exp(out, x.e - v, up);
}

// A signed integer as a sign and limbs (the number of limbs in use n, the others free).
struct signed_limbs {
    std::vector<mp_limb_t> limbs;
    mp_size_t n = 0;
    bool negative = false;
    mp_limb_t *room(size_t need)
    {
        if (limbs.size() < need) limbs.resize(std::max(need, 2 * limbs.size()));
        return limbs.data();
    }
};

mp_size_t normalized(const mp_limb_t *x, mp_size_t n)
{
    while (n > 0 && x[n - 1] == 0) n--;
    return n;
}

// out = (xneg ? -1 : 1) x + (yneg ? -1 : 1) y; out must not overlap x or y.
void signed_add(signed_limbs &out, const mp_limb_t *x, mp_size_t xn, bool xneg, const mp_limb_t *y, mp_size_t yn,
                bool yneg)
{
    if (xn < yn || (xn == yn && xneg != yneg && mpn_cmp(x, y, xn) < 0)) {
        std::swap(x, y);
        std::swap(xn, yn);
        std::swap(xneg, yneg);
    }
    // |x| >= |y| when the signs differ
    mp_limb_t *r = out.room((size_t)xn + 1);
    if (yn == 0) {
        std::copy(x, x + xn, r);
        out.n = xn;
    } else if (xneg == yneg) {
        r[xn] = mpn_add(r, x, xn, y, yn);
        out.n = xn + (mp_size_t)(r[xn] != 0);
    } else {
        mpn_sub(r, x, xn, y, yn);
        out.n = normalized(r, xn);
    }
    out.negative = out.n > 0 && xneg;
}

}  // namespace

// p.sigma = sigma_0 of horner_sum_brackets for the unit 2^-w0.
static void horner_at_near_end(horner_point &p, const mpz_upoly_struct *c, int64_t deg, int64_t w0)
{
    thread_local signed_limbs sig, prod;
    sig.n = 0;
    sig.negative = false;
    const bool zero_point = mpz_sgn(p.a) == 0;
    const mp_limb_t *ap = mpz_limbs_read(p.a_aligned);
    const mp_size_t an = (mp_size_t)mpz_size(p.a_aligned);
    // X_j = w0 - 64 floor(F_j / 64), F_j = floor(j l)
    auto unit_of = [&](int64_t j) { return w0 - 64 * (((j * p.l20) >> 20) >> 6); };
    int64_t x_prev = unit_of(deg + 1);
    for (int64_t j = zero_point ? 0 : deg; j >= 0; j--) {
        const int64_t x = unit_of(j);
        // sigma a_aligned, whole limbs dropped
        const mp_limb_t *part = nullptr;
        mp_size_t part_n = 0;
        if (sig.n > 0) {
            mp_limb_t *t = prod.room((size_t)(sig.n + an));
            if (sig.n >= an)
                mpn_mul(t, sig.limbs.data(), sig.n, ap, an);
            else
                mpn_mul(t, ap, an, sig.limbs.data(), sig.n);
            const mp_size_t drop = (mp_size_t)((p.k_aligned - x + x_prev) / 64);
            part_n = normalized(t, sig.n + an) - drop;
            part = t + drop;
            if (part_n < 0) part_n = 0;
        }
        x_prev = x;
        const mpz_srcptr cj = c->coeffs[j];
        const bool cneg = (mpz_sgn(cj) < 0) != (p.mirrored && (j & 1));
        const mp_limb_t *term = nullptr;
        mp_size_t term_n = 0;
        if (x <= 0) {
            const mp_size_t drop = (mp_size_t)(-x / 64);
            term_n = (mp_size_t)mpz_size(cj) - drop;
            if (term_n > 0)
                term = mpz_limbs_read(cj) + drop;
            else
                term_n = 0;
        } else if (mpz_sgn(cj) != 0) {
            mpz_mul_2exp(p.shifted, cj, (mp_bitcnt_t)x);
            term = mpz_limbs_read(p.shifted);
            term_n = (mp_size_t)mpz_size(p.shifted);
        }
        if (part_n == 0 && term_n == 0) {
            sig.n = 0;
            continue;
        }
        signed_add(sig, part, part_n, sig.negative, term, term_n, cneg);
    }
    mpz_t view;  // read-only, never cleared
    mpz_set(p.sigma, mpz_roinit_n(view, sig.limbs.data(), sig.negative ? -sig.n : sig.n));
}

void coefficient_bounds_set(coefficient_bounds &out, const mpz_upoly_struct *c, int64_t deg)
{
    const size_t n = (size_t)std::max<int64_t>(deg + 1, 0);
    out.lo.resize(n);
    out.hi.resize(n);
    for (size_t j = 0; j < n; j++) {
        out.lo[j] = uf_from_mpz(c->coeffs[j], false);
        out.hi[j] = uf_from_mpz(c->coeffs[j], true);
    }
}

horner_point::horner_point() { mpz_inits(a, b, a_aligned, t, sigma, shifted, r[0], r[1], r[2], r[3], NULL); }

horner_point::~horner_point() { mpz_clears(a, b, a_aligned, t, sigma, shifted, r[0], r[1], r[2], r[3], NULL); }

table_fractions::~table_fractions()
{
    for (auto *v : {&near_int, &far_int})
        for (auto &x : *v) mpz_clear(&x);
}

void horner_point_set(horner_point &p, const interval *rt, int64_t corr, int64_t ns)
{
    p.mirrored = mpz_sgn(rt->numer) < 0;
    p.k = rt->k;
    p.corr = corr;
    // the ends of the mirrored interval: alpha = |numer + 1|, beta = |numer| when mirrored
    mpz_ptr far = p.b;
    if (p.mirrored) {
        mpz_add_ui(p.a, rt->numer, 1);
        mpz_neg(p.a, p.a);
        mpz_neg(far, rt->numer);
    } else {
        mpz_set(p.a, rt->numer);
        mpz_add_ui(far, rt->numer, 1);
    }
    ufloat alo = uf_from_mpz(p.a, false), blo = uf_from_mpz(far, false);
    for (ufloat *x : {&alo, &blo})
        if (x->m != 0) x->e -= p.k;
    // alpha = a 2^r / 2^(k + r) with k + r a multiple of 64; l <= -log2(alpha) from log2(a)
    // taken from a value rounded toward zero and raised past its rounding errors
    const int64_t r = (64 - p.k % 64) % 64;
    mpz_mul_2exp(p.a_aligned, p.a, (mp_bitcnt_t)r);
    p.k_aligned = p.k + r;
    p.l20 = 0;
    if (mpz_sgn(p.a) != 0) {
        signed long ea = 0;
        const double da = mpz_get_d_2exp(&ea, p.a);
        const double la = (double)ea + std::log2(da) + 1e-9;
        p.l20 = (int64_t)std::floor(((double)p.k - la) * 1048576.0) - 1;
    }
    const ufloat h{TOP_BIT, -p.k - 127};
    // Invariant: dlo[j] <= beta^j - alpha^j and plo <= alpha^j, from beta^j - alpha^j =
    // beta (beta^(j-1) - alpha^(j-1)) + (beta - alpha) alpha^(j-1), rounded down; dlo[j]
    // misses by a factor of at most (1 - 2^-127)^(3j) (three roundings per step).
    const size_t n = (size_t)std::max<int64_t>(ns, 1);
    p.dlo.assign(n, ufloat{});
    ufloat plo{TOP_BIT, -127};
    for (size_t j = 1; j < n; j++) {
        p.dlo[j] = uf_add(uf_mul(blo, p.dlo[j - 1], false), uf_mul(h, plo, false), false);
        plo = uf_mul(alo, plo, false);
    }
}

bool table_fractions_set(table_fractions &fr, const horner_point &p, int64_t ns, int64_t g)
{
    fr.g = -1;
    fr.width = 0;
    if ((int64_t)mpz_sizeinbase(p.b, 2) > p.k || g < 0) return false;
    const size_t n = (size_t)std::max<int64_t>(ns, 1);
    fr.near_lo.assign(n, ufloat{});
    fr.near_hi.assign(n, ufloat{});
    fr.far_lo.assign(n, ufloat{});
    fr.far_hi.assign(n, ufloat{});
    for (auto *v : {&fr.near_int, &fr.far_int})
        while (v->size() < n) {
            v->emplace_back();
            mpz_init(&v->back());
        }
    // Q_j = 2^(corr + G) base^j / 2^(jk) at the unit 1, G = g + guard: q_j = floor(q_(j-1) base
    // / 2^k) with q_j <= Q_j <= q_j + e_j; base < 2^k keeps e_j <= e_(j-1) + 1 <= j.
    const int64_t big_g = g + (int64_t)std::bit_width((uint64_t)n) + 2;
    mpz_t q, r, s, two_g;
    mpz_inits(q, r, s, two_g, NULL);
    mpz_setbit(two_g, (mp_bitcnt_t)big_g);
    bool ok = true;
    for (int end = 0; end < 2 && ok; end++) {
        const mpz_srcptr base = end == 0 ? p.a : p.b;
        std::vector<ufloat> &lo = end == 0 ? fr.near_lo : fr.far_lo;
        std::vector<ufloat> &hi = end == 0 ? fr.near_hi : fr.far_hi;
        mpz_set_ui(q, 1);
        mpz_mul_2exp(q, q, (mp_bitcnt_t)(p.corr + big_g));
        uint64_t e = 0;
        for (size_t j = 0; j < n && ok; j++) {
            if (j > 0) {
                mpz_mul(s, q, base);
                const bool inexact = mpz_scan1(s, 0) < (mp_bitcnt_t)p.k;
                mpz_fdiv_q_2exp(q, s, (mp_bitcnt_t)p.k);
                e += inexact ? 1 : 0;
            }
            // the low G bits of q and of q + e: near end P - floor(P), far end ceil(P) - P
            mpz_fdiv_r_2exp(r, q, (mp_bitcnt_t)big_g);
            mpz_add_ui(s, r, e);
            mpz_ptr as_int = end == 0 ? &fr.near_int[j] : &fr.far_int[j];
            if (end == 0) {
                ok = mpz_sizeinbase(s, 2) <= (size_t)big_g;  // q and q + e share the floor
                lo[j] = uf_from_mpz(r, false);
                hi[j] = uf_from_mpz(s, true);
                mpz_set(as_int, r);
            } else {
                // 2^G - (q mod 2^G) when q is not on an integer, else 0, the same for q + e
                if (mpz_sgn(r) == 0 && e == 0) {
                    lo[j] = hi[j] = ufloat{};
                    mpz_set_ui(as_int, 0);
                } else if (mpz_sgn(q) == 0) {
                    // 0 < P <= e 2^-G (beta > 0): ceil(P) = 1
                    mpz_set(r, two_g);
                    mpz_sub_ui(s, two_g, e);
                    ok = mpz_sgn(s) > 0;
                    lo[j] = uf_from_mpz(s, false);
                    hi[j] = uf_from_mpz(r, true);
                    mpz_set(as_int, s);
                } else {
                    ok = mpz_sgn(r) != 0 && mpz_sizeinbase(s, 2) <= (size_t)big_g;
                    mpz_sub(s, two_g, s);
                    mpz_sub(r, two_g, r);
                    lo[j] = uf_from_mpz(s, false);
                    hi[j] = uf_from_mpz(r, true);
                    mpz_set(as_int, s);
                }
            }
            fr.width = std::max<uint64_t>(fr.width, e);
            for (ufloat *x : {&lo[j], &hi[j]})
                if (x->m != 0) x->e -= big_g;
        }
    }
    mpz_clears(q, r, s, two_g, NULL);
    fr.big_g = big_g;
    if (ok) fr.g = g;
    return ok;
}

int64_t horner_unit(int64_t corr, int64_t max_u)
{
    // corr - u = 64 ceil((corr - max_u) / 64)
    const int64_t d = corr - max_u;
    return corr - 64 * (d >= 0 ? (d + 63) / 64 : -((-d) / 64));
}

int64_t horner_sum_brackets(horner_point &p, const mpz_upoly_struct *c, int64_t deg, const coefficient_bounds &cb,
                            const mpz_t abs_sum, int64_t max_u, mpz_t ulo, mpz_t uhi, mpz_t vlo, mpz_t vhi,
                            const table_fractions *fr)
{
    // e(alpha) 2^W0 by Horner's rule, W0 = corr - u a multiple of 64. With F_j = floor(j l),
    // alpha^j <= 2^-F_j, step j keeps the partial value e_j + alpha (...) at the unit 2^-X_j,
    // X_j = W0 - 64 floor(F_j / 64) >= W0 - F_j, a multiple of 64 as is k_aligned:
    // sigma_j = trunc(e_j 2^X_j) + trunc(sigma_(j+1) a_aligned / 2^(k_aligned - X_j + X_(j+1)))
    // only drops or views whole limbs. Each step errs by less than 2 of its units, which
    // alpha^j brings below 2 units of 2^-W0: |sigma_0 - e(alpha) 2^W0| < 2 (deg + 1).
    const int64_t u = horner_unit(p.corr, max_u);
    const int64_t w0 = p.corr - u;
    horner_at_near_end(p, c, deg, w0);
    mpz_srcptr sigma = p.sigma;
    // D+ and D- (as |D-|), each a sum of terms of one sign, rounded down. Every term and
    // partial sum has passed at most 4 deg + 8 roundings down, each short by less than a
    // factor 1 - 2^-127: the true sums lie below lo (1 + (4 deg + 8) 2^-126).
    ufloat pos_lo, neg_lo;
    for (int64_t j = 1; j <= deg; j++) {
        const int s = mpz_sgn(c->coeffs[j]) * (p.mirrored && (j & 1) ? -1 : 1);
        if (s == 0) continue;
        const ufloat lo = uf_mul(cb.lo[(size_t)j], p.dlo[(size_t)j], false);
        if (s > 0)
            pos_lo = uf_add(pos_lo, lo, false);
        else
            neg_lo = uf_add(neg_lo, lo, false);
    }
    const int64_t loss = (int64_t)std::bit_width(4 * (uint64_t)deg + 8) - 126;
    auto raised = [&](const ufloat &lo) {
        const ufloat slack{lo.m, lo.e + loss};
        return lo.m == 0 ? lo : uf_add(lo, slack, true);
    };
    const ufloat pos_hi = raised(pos_lo), neg_hi = raised(neg_lo);
    // The table's rounding: val_up exceeds its termwise bound by R_up = sum_{c_j > 0} |c_j|
    // (xup_j - upper_j) + sum_{c_j < 0} |c_j| (lower_j - xdo_j), val_do falls short of its by
    // R_do, the same with the ends exchanged; without fr both lie in [0, sum |c_j|).
    mpz_ptr rup_lo = p.r[0], rup_hi = p.r[1], rdo_lo = p.r[2], rdo_hi = p.r[3];
    if (fr != nullptr && fr->g > 96) {
        // past what 128-bit floats hold: sum_j c'_j F_j with c'_j = floor(|c_j| / 2^t), the
        // fractions' lower ends F_j 2^-G; the cut and the widths add at most
        // X = (floor(sum |c_j| / 2^t) + deg) width + deg 2^G to the sum over the upper ends
        // (F_j + width <= 2^G).
        const int64_t t = std::max<int64_t>(64 * ((u - (int64_t)std::bit_width((uint64_t)deg + 1) - 4) >> 6), 0);
        mpz_set_ui(rup_lo, 0);
        mpz_set_ui(rdo_lo, 0);
        mpz_t cut;  // read-only view, never cleared
        for (int64_t j = 1; j <= deg; j++) {
            const mpz_srcptr cj = c->coeffs[j];
            const int sc = mpz_sgn(cj);
            const int64_t n = (int64_t)mpz_size(cj) - t / 64;
            if (sc == 0 || n <= 0) continue;
            mpz_roinit_n(cut, mpz_limbs_read(cj) + t / 64, n);
            const bool swap = p.mirrored && (j & 1);
            const mpz_srcptr f_do = swap ? &fr->far_int[(size_t)j] : &fr->near_int[(size_t)j];
            const mpz_srcptr f_up = swap ? &fr->near_int[(size_t)j] : &fr->far_int[(size_t)j];
            mpz_addmul(rup_lo, cut, sc > 0 ? f_up : f_do);
            mpz_addmul(rdo_lo, cut, sc > 0 ? f_do : f_up);
        }
        // (no cut at t = 0: X = sum |c_j| width)
        const unsigned long cuts = t > 0 ? (unsigned long)deg : 0;
        mpz_tdiv_q_2exp(p.t, abs_sum, (mp_bitcnt_t)t);
        mpz_add_ui(p.t, p.t, cuts);
        mpz_mul_ui(p.t, p.t, (unsigned long)fr->width);
        mpz_t bound;
        mpz_init_set_ui(bound, cuts);
        mpz_mul_2exp(bound, bound, (mp_bitcnt_t)fr->big_g);
        mpz_add(p.t, p.t, bound);
        mpz_clear(bound);
        mpz_add(rup_hi, rup_lo, p.t);
        mpz_add(rdo_hi, rdo_lo, p.t);
        const int64_t e = t - fr->big_g - u;
        for (mpz_ptr x : {rup_lo, rdo_lo})
            if (e >= 0) mpz_mul_2exp(x, x, (mp_bitcnt_t)e); else mpz_fdiv_q_2exp(x, x, (mp_bitcnt_t)(-e));
        for (mpz_ptr x : {rup_hi, rdo_hi})
            if (e >= 0) mpz_mul_2exp(x, x, (mp_bitcnt_t)e); else mpz_cdiv_q_2exp(x, x, (mp_bitcnt_t)(-e));
    } else if (fr != nullptr) {
        ufloat ul, uh, dl, dh;
        for (int64_t j = 1; j <= deg; j++) {
            const int sc = mpz_sgn(c->coeffs[j]);
            if (sc == 0) continue;
            // on x <= 0 the odd powers' lower end is the far one
            const bool swap = p.mirrored && (j & 1);
            const size_t jj = (size_t)j;
            const ufloat &do_lo = swap ? fr->far_lo[jj] : fr->near_lo[jj], &do_hi = swap ? fr->far_hi[jj] : fr->near_hi[jj];
            const ufloat &up_lo = swap ? fr->near_lo[jj] : fr->far_lo[jj], &up_hi = swap ? fr->near_hi[jj] : fr->far_hi[jj];
            const ufloat &a_lo = sc > 0 ? up_lo : do_lo, &a_hi = sc > 0 ? up_hi : do_hi;
            const ufloat &b_lo = sc > 0 ? do_lo : up_lo, &b_hi = sc > 0 ? do_hi : up_hi;
            ul = uf_add(ul, uf_mul(cb.lo[jj], a_lo, false), false);
            uh = uf_add(uh, uf_mul(cb.hi[jj], a_hi, true), true);
            dl = uf_add(dl, uf_mul(cb.lo[jj], b_lo, false), false);
            dh = uf_add(dh, uf_mul(cb.hi[jj], b_hi, true), true);
        }
        uf_to_mpz(rup_lo, ul, u, false);
        uf_to_mpz(rup_hi, uh, u, true);
        uf_to_mpz(rdo_lo, dl, u, false);
        uf_to_mpz(rdo_hi, dh, u, true);
    } else {
        mpz_set_ui(rup_lo, 0);
        mpz_set_ui(rdo_lo, 0);
        uf_to_mpz(rup_hi, uf_from_mpz(abs_sum, true), u, true);
        mpz_set(rdo_hi, rup_hi);
    }
    const unsigned long herr = 2 * (unsigned long)(deg + 1);
    const int64_t v = u - p.corr;
    // out = sigma + side herr + sign (D 2^-v + R), the terms rounded outwards (R at 2^u already)
    auto bracket_end = [&](mpz_t out, int side, int sign, const ufloat &d, const mpz_t r) {
        uf_to_mpz(out, d, v, side == sign);
        mpz_add(out, out, r);
        if (sign < 0) mpz_neg(out, out);
        mpz_add(out, out, sigma);
        if (side < 0)
            mpz_sub_ui(out, out, herr);
        else
            mpz_add_ui(out, out, herr);
    };
    // val_up / 2^u in [sigma - herr + D+lo + R_up lo, sigma + herr + D+hi + R_up hi]
    bracket_end(ulo, -1, 1, pos_lo, rup_lo);
    bracket_end(uhi, 1, 1, pos_hi, rup_hi);
    // val_do / 2^u in [sigma - herr - |D-|hi - R_do hi, sigma + herr - |D-|lo - R_do lo]
    bracket_end(vlo, -1, -1, neg_hi, rdo_hi);
    bracket_end(vhi, 1, -1, neg_lo, rdo_lo);
    return u;
}
