// Real solutions of a parametrization as boxes of dyadic intervals.
#pragma once

#include <cstdint>

#include <gmp.h>

#include "rimbel/data_rimbel.h"
#include "tarvik/mpz_param.h"

// One coordinate: [val_do / 2^k_do, val_up / 2^k_up]; isexact marks a box computed at an
// exact root.
struct coord_struct {
    mpz_t val_up;
    mpz_t val_do;
    int64_t k_up;
    int64_t k_do;
    uint32_t isexact;
};
typedef coord_struct coord_t[1];

// One box; coordinate i belongs to variable i of the parametrization, the last to t.
struct real_point_struct {
    int64_t nvars;
    coord_t *coords;
};
typedef real_point_struct real_point_t[1];

void real_point_init(real_point_t pt, int64_t nvars);
void real_point_clear(real_point_t pt);
// Clears nb boxes and releases the array.
void free_real_points(real_point_t *pts, int64_t nb);

// The boxes of the real roots of elim (null when there is none), one per entry of the
// root array stored through real_roots_ptr (negative roots first, each group increasing).
// The parametrization is not changed; cfs must be positive and denom must not vanish at
// a root of elim (checked by the callers that read parametrizations from outside).
real_point_t *isolate_real_roots_param(mpz_param_t param, int64_t *nb_real_roots_ptr, interval **real_roots_ptr,
                                       int32_t precision, int32_t nr_threads, int32_t info_level);

// The same for every parametrization of a list: three new arrays of lparams->nb entries.
void isolate_real_roots_lparam(mpz_param_array_t lparams, int64_t **lnbr_ptr, interval ***lreal_roots_ptr,
                               real_point_t ***lreal_pts_ptr, int32_t precision, int32_t nr_threads,
                               int32_t info_level);
void free_lparam_real_roots(int32_t nb, int64_t *lnbr, interval **lreal_roots, real_point_t **lreal_pts);

// Boxes of the nb roots into pts (initialised with real_point_init); refines roots in place.
void extract_real_roots_param(mpz_param_t param, interval *roots, int64_t nb, real_point_t *pts, int32_t prec,
                              double step, int32_t info_level);

// Bounds of 2^corr * x^i for x in the interval of rt and i < ns.
void generate_table_values_full(const interval *rt, mpz_t c, int64_t ns, int64_t corr, mpz_t *xdo, mpz_t *xup);

// Bounds of 2^corr * denom(x) on [r/2^k, (r+1)/2^k] into den_do, den_up; 1 when the
// unscaled enclosure may change sign.
int newvalue_denom(mpz_t *denom, int64_t deg, const mpz_t r, int64_t k, mpz_t tmp, mpz_t den_do, mpz_t den_up,
                   int64_t corr, mpz_t c);
