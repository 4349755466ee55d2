#include "tarvik/box_tables.h"

#include "tarvik/real_boxes.h"

#include <algorithm>

int value_denom(mpz_t *denom, int64_t deg, const mpz_t r, int64_t k, mpz_t tmp, mpz_t den_do, mpz_t den_up,
                int64_t corr, mpz_t c)
{
    const int flag = newvalue_denom(denom, deg, r, k, tmp, den_do, den_up, corr, c);
    return flag || mpz_sgn(den_do) != mpz_sgn(den_up);
}

// lo * 2^e rounded down and up * 2^e rounded up, e of either sign.
static void scale_bounds_outward(mpz_t lo, mpz_t up, int64_t e)
{
    if (e >= 0) {
        mpz_mul_2exp(lo, lo, (mp_bitcnt_t)e);
        mpz_mul_2exp(up, up, (mp_bitcnt_t)e);
    } else {
        mpz_fdiv_q_2exp(lo, lo, (mp_bitcnt_t)(-e));
        mpz_cdiv_q_2exp(up, up, (mp_bitcnt_t)(-e));
    }
}

// Bounds of x^i over [a, c] from the powers a^i and c^i at the ends: the interval never
// holds 0 inside, so x^i is monotone on it and the bounds are the two ends in order.
static void ordered_ends(mpz_t lo, mpz_t up, const mpz_t a_pow, const mpz_t c_pow)
{
    if (mpz_cmp(a_pow, c_pow) <= 0) {
        mpz_set(lo, a_pow);
        mpz_set(up, c_pow);
    } else {
        mpz_set(lo, c_pow);
        mpz_set(up, a_pow);
    }
}

void generate_table_values(const interval *rt, mpz_t c, int64_t ns, int64_t b, int64_t corr, mpz_t *xdo,
                           mpz_t *xup)
{
    if (ns < 1) return;
    b = std::max<int64_t>(b, 1);
    mpz_add_ui(c, rt->numer, 1);
    mpz_set_ui(xdo[0], 1);
    mpz_mul_2exp(xdo[0], xdo[0], (mp_bitcnt_t)corr);
    mpz_set(xup[0], xdo[0]);
    if (ns < 2) return;

    mpz_t a_pow, c_pow, a_block, c_block;
    mpz_init_set_ui(a_pow, 1);
    mpz_init_set_ui(c_pow, 1);
    mpz_inits(a_block, c_block, NULL);
    // Invariant: a_pow = numer^i and c_pow = c^i at the top of step i (i <= b).
    const int64_t direct = std::min(b, ns - 1);
    for (int64_t i = 1; i <= direct; i++) {
        mpz_mul(a_pow, a_pow, rt->numer);
        mpz_mul(c_pow, c_pow, c);
        if (i < b) ordered_ends(xdo[i], xup[i], a_pow, c_pow);
    }
    if (b < ns) {
        mpz_set(a_block, a_pow);
        mpz_set(c_block, c_pow);
        // Invariant: a_pow = numer^(j*b), c_pow = c^(j*b) when entry j*b is written.
        for (int64_t j = 1; j * b < ns; j++) {
            if (j > 1) {
                mpz_mul(a_pow, a_pow, a_block);
                mpz_mul(c_pow, c_pow, c_block);
            }
            const int64_t i = j * b;
            ordered_ends(xdo[i], xup[i], a_pow, c_pow);
            scale_bounds_outward(xdo[i], xup[i], corr - i * rt->k);
        }
    }
    mpz_clears(a_pow, c_pow, a_block, c_block, NULL);
}

int evalquadric(mpz_t *quad, const mpz_t r, int64_t k, mpz_t *tmpquad, mpz_t tmp)
{
    // 2^(2k) q((r + y)/2^k) = q0 4^k + q1 2^k (r + y) + q2 (r + y)^2
    const mp_bitcnt_t kb = (mp_bitcnt_t)k;
    mpz_mul(tmp, quad[2], r);  // q2 r
    mpz_mul(tmpquad[0], tmp, r);
    mpz_mul_2exp(tmpquad[1], tmp, 1);  // 2 q2 r
    mpz_mul_2exp(tmp, quad[1], kb);    // q1 2^k
    mpz_add(tmpquad[1], tmpquad[1], tmp);
    mpz_addmul(tmpquad[0], tmp, r);
    mpz_mul_2exp(tmp, quad[0], 2 * kb);
    mpz_add(tmpquad[0], tmpquad[0], tmp);
    mpz_set(tmpquad[2], quad[2]);
    const int s = mpz_sgn(tmpquad[0]);
    if (s == 0) return 0;
    return mpz_sgn(tmpquad[1]) != -s && mpz_sgn(tmpquad[2]) != -s;
}
