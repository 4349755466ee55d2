// Guaranteed enclosures of integer polynomials over dyadic intervals and of linear
// combinations over boxes, all scaled to integers.
#include "rimbel/rimbel_internal.h"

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
        if (mpz_cmp(val_do, val_up) > 0) rimbel_fail("BUG ici (val_do > val_up)\n");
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
