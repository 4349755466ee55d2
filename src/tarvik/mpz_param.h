// Integer univariate polynomials and rational parametrizations with integer coefficients.
#pragma once

#include <cstdint>

#include <gmp.h>

// Coefficients by increasing degree; length is the number in use (-1 while unset).
struct mpz_upoly_struct {
    int32_t length;
    int32_t alloc;
    mpz_t *coeffs;
};
typedef mpz_upoly_struct mpz_upoly_t[1];

// x_i = -coords[i](t) / (cfs[i] * denom(t)) at every root t of elim, for the nvars - 1
// variables but the last, t. dim: 0 finitely many solutions, 1 positive dimension, -1
// genericity retries exhausted, -2 and -3 errors.
struct mpz_param_struct {
    int64_t nvars;
    int64_t nsols;
    int64_t dquot;
    int dim;
    mpz_upoly_t elim;
    mpz_upoly_t denom;
    mpz_upoly_t *coords;
    mpz_t *cfs;
};
typedef mpz_param_struct mpz_param_t[1];

// A list of parametrizations (the -I input).
struct mpz_param_array_struct {
    int32_t nb;
    mpz_param_t *params;
};
typedef mpz_param_array_struct mpz_param_array_t[1];

// alloc zero coefficients with room for nbits bits each (the hint is capped), length -1.
void mpz_upoly_init2(mpz_upoly_t poly, int64_t alloc, int64_t nbits);
void mpz_upoly_init(mpz_upoly_t poly, int64_t alloc);
void mpz_upoly_clear(mpz_upoly_t pol);
// Drops zero leading coefficients: length becomes the degree + 1 (0 for zero).
void mpz_upoly_normalise_length(mpz_upoly_t pol);

// The empty parametrization: no variables, polynomials without coefficients.
void mpz_param_init(mpz_param_t param);
// Releases every coefficient and array and leaves the empty state.
void mpz_param_clear(mpz_param_t param);
// Sets up nvars - 1 coordinates of ncoeffs coefficients and their cfs (set to 1).
void mpz_param_alloc_coords(mpz_param_t param, int64_t nvars, int64_t ncoeffs);

void mpz_param_array_init(mpz_param_array_t list, int32_t nb);
void mpz_param_array_clear(mpz_param_array_t list);
