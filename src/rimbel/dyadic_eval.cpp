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
    // x = c/2^k rounded up, as a mantissa and an exponent: points far above 1 raise the
    // error bound beyond the range of a double
    long ec;
    const double mx = mpz_get_d_2exp(&ec, c) * (1 + 0x1p-50);
    const int64_t ex = (int64_t)ec - k;
    // Invariant: val = 2^F (a_deg x^(deg-i) + ... + a_i) up to E = mE 2^eE units, each floor
    // adding less than one unit and multiplying the error so far by x. mE lies in [1/2, 1);
    // each step rounds by at most 2^-52 relative, which the final factor covers.
    double mE = 0.5;
    int64_t eE = 1;  // E = 1 after the first step
    auto add_one = [&] {
        if (eE < -60) {  // E below 2^-60: E + 1 < 1 + 2^-52
            mE = 0.5 * (1 + 0x1p-51);
            eE = 1;
            return;
        }
        if (eE < 1000) mE += std::ldexp(1.0, (int)-eE);  // else below the rounding margin
        int e;
        mE = std::frexp(mE, &e);
        eE += e;
    };
    mpz_mul_2exp(val, upol[deg], F);
    for (int64_t i = deg - 1; i >= 0; i--) {
        mpz_mul(val, val, c);
        mpz_fdiv_q_2exp(val, val, (uint64_t)k);
        mpz_mul_2exp(tmp, upol[i], F);
        mpz_add(val, val, tmp);
        if (i == deg - 1) continue;  // E = 1
        mE *= mx;
        eE += ex;
        add_one();
    }
    add_one();  // the final floor of the comparison below
    const int64_t E_bits = eE + (mE * (1 + 0x1p-40 + (double)deg * 0x1p-50) >= 1 ? 1 : 0);  // E < 2^E_bits
    // |val| > 2^(rel_bits+1) E: the relative error is below 2^-rel_bits
    if (mpz_sgn(val) == 0 || (int64_t)mpz_sizeinbase(val, 2) < (int64_t)rel_bits + std::max<int64_t>(E_bits, 0) + 2)
        return false;
    mpz_mul_2exp(val, val, (uint64_t)k * (uint64_t)deg - F);
    return true;
}
