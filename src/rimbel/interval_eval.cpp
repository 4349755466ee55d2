// Guaranteed enclosures of integer polynomials over dyadic intervals and of linear
// combinations over boxes, all scaled to integers.
#include "rimbel/rimbel_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// [lo, hi] <- [lo, hi] * [a, b] + t, for any signs of the two intervals.
static void interval_mul_add(mpz_t lo, mpz_t hi, const mpz_t a, const mpz_t b, int sa, int sb,
                             const mpz_t t, mpz_t tmp)
{
    if (sa >= 0) {  // [a, b] in x >= 0
        mpz_mul(tmp, lo, mpz_sgn(lo) < 0 ? b : a);
        mpz_mul(hi, hi, mpz_sgn(hi) < 0 ? a : b);
        mpz_swap(lo, tmp);
    } else if (sb <= 0) {  // [a, b] in x <= 0
        mpz_mul(tmp, hi, mpz_sgn(hi) < 0 ? b : a);
        mpz_mul(hi, lo, mpz_sgn(lo) < 0 ? a : b);
        mpz_swap(lo, tmp);
    } else {  // a < 0 < b: the extremes are lo*b or hi*a below, lo*a or hi*b above
        const int slo = mpz_sgn(lo), shi = mpz_sgn(hi);
        if (slo >= 0) {
            mpz_mul(lo, hi, a);
            mpz_mul(hi, hi, b);
        } else if (shi <= 0) {
            mpz_mul(hi, lo, a);
            mpz_mul(lo, lo, b);
        } else {
            mpz_mul(tmp, lo, a);  // candidate upper bound
            mpz_mul(lo, lo, b);
            mpz_t x;
            mpz_init(x);
            mpz_mul(x, hi, a);
            if (mpz_cmp(x, lo) < 0) mpz_swap(x, lo);
            mpz_mul(hi, hi, b);
            if (mpz_cmp(tmp, hi) > 0) mpz_swap(tmp, hi);
            mpz_clear(x);
        }
    }
    mpz_add(lo, lo, t);
    mpz_add(hi, hi, t);
}

// The bounds crossed: impossible with the sign rules above, so a fault of this code.
[[noreturn]] static void report_bounds_crossed(bool nonnegative, const mpz_t val_do, const mpz_t val_up)
{
    if (nonnegative) rimbel_fail("BUG ici (den_do > den_up)\n");
    fflush(stdout);
    fputs("BUG ici2 (val_do > val_up)\n", stderr);
    fprintf(stderr, "=> sign of val_do = %d\n", mpz_sgn(val_do));
    fprintf(stderr, "=> sign of val_up = %d\n", mpz_sgn(val_up));
    exit(1);
}

int mpz_poly_eval_interval(mpz_t *up, int64_t deg, int64_t k, const mpz_t a, const mpz_t b,
                           mpz_t tmp, mpz_t val_do, mpz_t val_up)
{
    if (deg < 0) {
        mpz_set_ui(val_do, 0);
        mpz_set_ui(val_up, 0);
        return 0;
    }
    mpz_set(val_do, up[deg]);
    mpz_set(val_up, up[deg]);
    if (deg == 0) return 0;
    const int sa = mpz_sgn(a), sb = mpz_sgn(b);
    mpz_t t;
    mpz_init(t);
    for (int64_t i = deg - 1; i >= 0; i--) {
        mpz_mul_2exp(t, up[i], (uint64_t)(k * (deg - i)));
        interval_mul_add(val_do, val_up, a, b, sa, sb, t, tmp);
        if (mpz_cmp(val_do, val_up) > 0) report_bounds_crossed(sa >= 0, val_do, val_up);
    }
    mpz_clear(t);
    return mpz_sgn(val_do) != mpz_sgn(val_up);
}

int mpz_scalar_product_interval(mpz_t *up, int64_t deg, int64_t k, mpz_t *xdo, mpz_t *xup,
                                mpz_t tmp, mpz_t val_do, mpz_t val_up, int64_t corr)
{
    if (deg < 0) {
        mpz_set_ui(val_do, 0);
        mpz_set_ui(val_up, 0);
        return 0;
    }
    if (deg == 0) {
        mpz_mul_2exp(val_do, up[0], (uint64_t)corr);
        mpz_set(val_up, val_do);
        return 0;
    }
    mpz_set_ui(val_do, 0);
    mpz_set_ui(val_up, 0);
    for (int64_t i = 0; i <= deg; i++) {
        const bool neg = mpz_sgn(up[i]) < 0;
        mpz_addmul(val_up, up[i], neg ? xdo[i] : xup[i]);
        mpz_addmul(val_do, up[i], neg ? xup[i] : xdo[i]);
    }
    return mpz_sgn(val_do) != mpz_sgn(val_up);
}

// [lo, hi] <- [lo, hi] * [pdo, pup]: the extremes are among the four corner products.
static void interval_mul(mpz_t lo, mpz_t hi, const mpz_t pdo, const mpz_t pup, mpz_t t1, mpz_t t2)
{
    mpz_mul(t1, lo, pdo);
    mpz_mul(t2, lo, pup);
    mpz_mul(lo, hi, pdo);
    mpz_mul(hi, hi, pup);
    // candidates t1, t2, lo, hi: put the least in lo and the greatest in hi
    if (mpz_cmp(t1, t2) > 0) mpz_swap(t1, t2);  // t1 <= t2
    if (mpz_cmp(lo, hi) > 0) mpz_swap(lo, hi);  // lo <= hi
    if (mpz_cmp(t1, lo) < 0) mpz_swap(t1, lo);
    if (mpz_cmp(t2, hi) > 0) mpz_swap(t2, hi);
}

// Moves [lo, hi] from scale 2^from to scale 2^to, rounding outwards.
static void rescale_outwards(mpz_t lo, mpz_t hi, int64_t from, int64_t to)
{
    if (to >= from) {
        mpz_mul_2exp(lo, lo, (uint64_t)(to - from));
        mpz_mul_2exp(hi, hi, (uint64_t)(to - from));
    } else {
        mpz_fdiv_q_2exp(lo, lo, (uint64_t)(from - to));
        mpz_cdiv_q_2exp(hi, hi, (uint64_t)(from - to));
    }
}

static void report_crossing(const char *message, const mpz_t lo, const mpz_t hi, bool with_bounds)
{
    fflush(stdout);
    fputs(message, stderr);
    if (with_bounds) {
        mpz_out_str(stderr, 10, lo);
        fputc('\n', stderr);
        mpz_out_str(stderr, 10, hi);
        fputc('\n', stderr);
        fprintf(stderr, "cmp = %d\n", mpz_cmp(lo, hi));
    }
    exit(1);
}

int lazy_mpz_poly_eval_interval(mpz_t *up, int64_t deg, int64_t k, mpz_t *xdo, mpz_t *xup, uint64_t prec,
                                int64_t corr, uint64_t b, mpz_t tmp, mpz_t val_do, mpz_t val_up)
{
    if (deg < 0) {
        mpz_set_ui(val_do, 0);
        mpz_set_ui(val_up, 0);
        return 0;
    }
    if (b == 0) b = 1;
    const int64_t target = corr + (int64_t)prec;  // scale of the running sum
    mpz_t fdo, fup, t1, t2;
    mpz_inits(fdo, fup, t1, t2, NULL);
    for (uint64_t j = 0; j * b <= (uint64_t)deg; j++) {
        const uint64_t base = j * b;
        const uint64_t m = std::min<uint64_t>(b, (uint64_t)deg - base + 1);
        // block sum of up[base+i] x^i at the scale 2^(k(m-1)) of its highest power
        mpz_set_ui(fdo, 0);
        mpz_set_ui(fup, 0);
        for (uint64_t i = 0; i < m; i++) {
            const bool neg = mpz_sgn(up[base + i]) < 0;
            const uint64_t sh = (uint64_t)k * (m - 1 - i);
            mpz_mul(tmp, up[base + i], neg ? xup[i] : xdo[i]);
            mpz_mul_2exp(tmp, tmp, sh);
            mpz_add(fdo, fdo, tmp);
            mpz_mul(tmp, up[base + i], neg ? xdo[i] : xup[i]);
            mpz_mul_2exp(tmp, tmp, sh);
            mpz_add(fup, fup, tmp);
        }
        if (mpz_cmp(fdo, fup) > 0) report_crossing("BUG in preprocess eval (fdo > fup)\n", fdo, fup, false);
        int64_t scale = k * (int64_t)(m - 1);
        if (base > 0) {
            interval_mul(fdo, fup, xdo[base], xup[base], t1, t2);
            if (mpz_cmp(fdo, fup) > 0) report_crossing("BUG in preprocess2 eval (fdo > fup)\n", fdo, fup, true);
            scale += k * (int64_t)base;
        }
        rescale_outwards(fdo, fup, scale, target);
        if (j == 0) {
            if (mpz_cmp(fdo, fup) > 0) report_crossing("BUG in preprocess3 init eval (fdo > fup)\n", fdo, fup, false);
            mpz_swap(val_do, fdo);
            mpz_swap(val_up, fup);
        } else {
            mpz_add(val_do, val_do, fdo);
            mpz_add(val_up, val_up, fup);
        }
    }
    rescale_outwards(val_do, val_up, target, corr);
    mpz_clears(fdo, fup, t1, t2, NULL);
    if (mpz_cmp(val_do, val_up) > 0) report_crossing("BUG in eval (val_do > val_up)\n", val_do, val_up, false);
    return mpz_sgn(val_do) != mpz_sgn(val_up);
}
