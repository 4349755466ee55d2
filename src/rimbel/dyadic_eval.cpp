// Exact values of integer polynomials at dyadic points, scaled to integers.
#include "rimbel/rimbel_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>

void mpz_poly_eval_2exp_naive(mpz_t *upol, int64_t deg, const mpz_t c, int64_t k, mpz_t val,
                              mpz_t tmp)
{
    if (deg < 0) {
        mpz_set_ui(val, 0);
        return;
    }
    mpz_set(val, upol[deg]);
    for (int64_t i = deg - 1; i >= 0; i--) {
        mpz_mul(val, val, c);
        mpz_mul_2exp(tmp, upol[i], (uint64_t)(k * (deg - i)));
        mpz_add(val, val, tmp);
    }
}

void mpz_poly_eval_2exp_naive2(mpz_t *upol, int64_t deg, mpz_t *c, int64_t k, mpz_t *val, mpz_t *tmp)
{
    mpz_poly_eval_2exp_naive(upol, deg, *c, k, *val, *tmp);
}

// Short segments by Horner's rule, longer ones split so that the products balance.
static const uint64_t HORNER_SEGMENT = 24;

struct segment_eval {
    mpz_t *a;
    uint64_t k;
    mpz_t *cpow;     // cpow[j] = c^(2^j)
    mpz_t *scratch;  // one per recursion depth, plus one for Horner
};

// v = sum_{i=l}^{r} a_i c^(i-l) 2^(k(r-i))
static void eval_segment(const segment_eval &e, uint64_t l, uint64_t r, mpz_t v, unsigned depth)
{
    const uint64_t n = r - l + 1;
    if (n <= HORNER_SEGMENT) {
        mpz_ptr t = e.scratch[depth];
        const mpz_srcptr c = e.cpow[0];
        mpz_set(v, e.a[r]);
        for (uint64_t i = r; i-- > l;) {
            mpz_mul(v, v, c);
            mpz_mul_2exp(t, e.a[i], e.k * (r - i));
            mpz_add(v, v, t);
        }
        return;
    }
    const uint64_t h = std::bit_floor(n - 1);
    eval_segment(e, l + h, r, v, depth + 1);
    mpz_mul(v, v, e.cpow[std::countr_zero(h)]);
    mpz_ptr low = e.scratch[depth];
    eval_segment(e, l, l + h - 1, low, depth + 1);
    mpz_mul_2exp(low, low, e.k * (r - l - h + 1));
    mpz_add(v, v, low);
}

void mpz_poly_eval_2exp(mpz_t *upol, int64_t deg, const mpz_t c, int64_t k, mpz_t val)
{
    if (deg < 0) {
        mpz_set_ui(val, 0);
        return;
    }
    const uint64_t n = (uint64_t)deg + 1;
    const unsigned levels = (unsigned)std::bit_width(n) + 1;
    mpz_t cpow[64], scratch[66];
    for (unsigned j = 0; j < levels; j++) mpz_init(cpow[j]);
    for (unsigned j = 0; j <= levels; j++) mpz_init(scratch[j]);
    mpz_set(cpow[0], c);
    for (unsigned j = 1; j < levels && ((uint64_t)1 << j) < n; j++) mpz_mul(cpow[j], cpow[j - 1], cpow[j - 1]);
    const segment_eval e{upol, (uint64_t)k, cpow, scratch};
    eval_segment(e, 0, (uint64_t)deg, val, 0);
    for (unsigned j = 0; j < levels; j++) mpz_clear(cpow[j]);
    for (unsigned j = 0; j <= levels; j++) mpz_clear(scratch[j]);
}

bool mpz_poly_eval_2exp_fixed(mpz_t *upol, int64_t deg, const mpz_t c, int64_t k, uint64_t F, uint64_t rel_bits,
                              mpz_t val, mpz_t tmp)
{
    if (deg < 0 || k < 0 || mpz_sgn(c) < 0 || F > (uint64_t)k * (uint64_t)deg) return false;
    // x = c/2^k rounded up; the error bound is kept in units of 2^-F
    long ec;
    const double mc = mpz_get_d_2exp(&ec, c);
    const double x = std::ldexp(mc, (int)std::clamp<int64_t>(ec - k, -4000, 4000)) * (1 + 0x1p-50);
    // Invariant: val = 2^F (a_deg x^(deg-i) + ... + a_i) up to E units, each floor adding
    // less than one unit and multiplying the error so far by x.
    double E = 0;
    mpz_mul_2exp(val, upol[deg], F);
    for (int64_t i = deg - 1; i >= 0; i--) {
        mpz_mul(val, val, c);
        mpz_fdiv_q_2exp(val, val, (uint64_t)k);
        mpz_mul_2exp(tmp, upol[i], F);
        mpz_add(val, val, tmp);
        E = E * x + 1;
    }
    E = (E + 1) * (1 + 0x1p-40);
    if (!(E < 0x1p1000)) return false;
    // |val| > 2^(rel_bits+1) E: the relative error is below 2^-rel_bits
    int e;
    std::frexp(E, &e);  // E < 2^e
    if (mpz_sgn(val) == 0 || mpz_sizeinbase(val, 2) < rel_bits + (uint64_t)std::max(e, 0) + 2) return false;
    mpz_mul_2exp(val, val, (uint64_t)k * (uint64_t)deg - F);
    return true;
}
