// Brackets of the sums a box coordinate is made of, without the power table: for the
// interval [numer/2^k, (numer+1)/2^k] of a root and a coordinate polynomial c, the sums
// val_up = sum c_j (c_j < 0 ? xdo_j : xup_j) and val_do = sum c_j (c_j < 0 ? xup_j : xdo_j)
// over the exact table of 2^corr x^j (each entry the true bound rounded outwards to an
// integer). Mirrored to z = -x on a negative interval (coefficients e_j = (-1)^j c_j) the
// interval is [alpha, beta] with 0 <= alpha, and
//   val_up in 2^corr (e(alpha) + D+) + [0, sum |c_j|),  val_do in 2^corr (e(alpha) + D-) + (-sum |c_j|, 0]
// with D+ = sum_{e_j > 0} e_j (beta^j - alpha^j) >= 0 and D- the same over e_j < 0. e(alpha)
// carries all the cancellation: a truncated Horner evaluation at the exact short point
// alpha, one product by its numerator per term. D+ and D- are sums of terms of one sign,
// kept to 128 bits.
#pragma once

#include <cstdint>
#include <vector>

#include <gmp.h>

#include "rimbel/data_rimbel.h"
#include "tarvik/mpz_param.h"

// A positive real m 2^e with 128-bit m (0, or its top bit set).
struct ufloat {
    unsigned __int128 m = 0;
    int64_t e = 0;
};

// Bounds lo <= |c_j| <= hi of one coordinate's coefficients, made once per parametrization.
struct coefficient_bounds {
    std::vector<ufloat> lo, hi;
};

// x * 2^e rounded down (up when up is set), e of either sign.
void scale_2exp(mpz_t x, int64_t e, bool up);

void coefficient_bounds_set(coefficient_bounds &out, const mpz_upoly_struct *c, int64_t deg);

// The point alpha of one root interval and lower bounds of beta^j - alpha^j, j < ns.
struct horner_point {
    bool mirrored = false;  // interval in x <= 0: z = -x
    mpz_t a;                // alpha = a / 2^k
    mpz_t b;                // beta = b / 2^k
    int64_t k = 0;
    mpz_t a_aligned;        // alpha = a_aligned / 2^k_aligned, k_aligned a multiple of 64
    int64_t k_aligned = 0;
    int64_t l20 = 0;        // l 2^20 for some l <= -log2(alpha) (alpha > 0)
    int64_t corr = 0;
    std::vector<ufloat> dlo;  // lower bounds of beta^j - alpha^j
    mpz_t t, sigma, shifted;  // scratch of the evaluation
    mpz_t r[4];               // the table's rounding at the unit

    horner_point();
    ~horner_point();
    horner_point(const horner_point &) = delete;
    horner_point &operator=(const horner_point &) = delete;
};

// rt at a positive level k, the table scaled by 2^corr, ns entries.
void horner_point_set(horner_point &p, const interval *rt, int64_t corr, int64_t ns);

// The table's own rounding, for when it matters: for j < ns the brackets of fn_j = P - floor(P)
// at P = 2^corr alpha^j and of ff_j = ceil(P) - P at P = 2^corr beta^j, to 2^-g absolute.
// Also as integers: fn_j in [near_int[j], near_int[j] + width] 2^-big_g, ff_j likewise.
struct table_fractions {
    std::vector<ufloat> near_lo, near_hi, far_lo, far_hi;
    int64_t g = -1;  // the precision made, -1 for none
    int64_t big_g = 0;
    uint64_t width = 0;
    std::vector<__mpz_struct> near_int, far_int;

    table_fractions() = default;
    ~table_fractions();
    table_fractions(const table_fractions &) = delete;
    table_fractions &operator=(const table_fractions &) = delete;
};
// False when beta >= 1 or a bracket straddles an integer (fr is then unusable).
bool table_fractions_set(table_fractions &fr, const horner_point &p, int64_t ns, int64_t g);

// ulo <= val_up / 2^u <= uhi and vlo <= val_do / 2^u <= vhi for the coordinate c of degree
// deg (0 < deg < ns) with coefficient bounds cb and abs_sum = sum |c_j|, at a unit 2^u no
// coarser than 2^max_u (corr - u a multiple of 64); returns u. Each bracket is about
// 4 (deg + 1) + abs_sum / 2^u wide, plus 2^-120 of the sum of its one-signed terms.
// The unit 2^u horner_sum_brackets takes for a largest one 2^max_u.
int64_t horner_unit(int64_t corr, int64_t max_u);

// With fr (made to at least abs_sum_bits - u + 2 bits) the table's rounding is summed from
// it instead of bounded by abs_sum.
int64_t horner_sum_brackets(horner_point &p, const mpz_upoly_struct *c, int64_t deg, const coefficient_bounds &cb,
                            const mpz_t abs_sum, int64_t max_u, mpz_t ulo, mpz_t uhi, mpz_t vlo, mpz_t vhi,
                            const table_fractions *fr = nullptr);
