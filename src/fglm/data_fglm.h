// Records of the change of ordering: multiplication matrices, work data and results.
#pragma once

#include <cstdint>

#include <flint/flint.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_poly_factor.h>

typedef uint32_t CF_t;    // a residue modulo p
typedef uint64_t CF_l_t;  // wide accumulator
typedef uint32_t szmat_t; // sizes and indices of the matrix records
typedef uint32_t mod_t;   // the prime handed to the entry points

// Multiplication matrix of the last variable t on a staircase of ncols monomials.
// Column i is either trivial (t*b_i is the staircase monomial b_triv_pos) or a dense
// row of coordinates of the normal form of t*b_i. Arrays are 32-byte aligned.
struct sp_matfglm_t {
    CF_t charac;
    szmat_t ncols;
    szmat_t nrows;
    CF_t *dense_mat;    // nrows x ncols, row-major, entries below charac
    szmat_t *triv_idx;  // ncols - nrows staircase indices i of the trivial rows
    szmat_t *triv_pos;  // matching j with t*b_i = b_j
    szmat_t *dense_idx; // staircase index of each dense row
    szmat_t *dst;       // trailing zero entries of each dense row (ncols for a zero row)
};

// The matrix of the colon route: as above, plus nzero rows that are zero.
struct sp_matfglmcol_t {
    CF_t charac;
    szmat_t ncols;
    szmat_t nrows;
    szmat_t nzero;
    CF_t *dense_mat;
    szmat_t *triv_idx;
    szmat_t *triv_pos;
    szmat_t *dense_idx;
    szmat_t *zero_idx;
    szmat_t *dst;
};

// Work vectors of one change of ordering, reused for further primes.
struct fglm_data_t {
    CF_t *vecinit;       // the current Krylov vector
    CF_t *res;           // the sequence table: 2*ncols rows of up to w entries
    CF_t *vecmult;       // dense products of one step
    CF_t *vvec;          // the next vector, exchanged with vecinit after each step
    CF_l_t *vec_cache;   // unused
    mp_limb_t *pts;      // scalar sequence handed to Berlekamp-Massey
};

// Berlekamp-Massey state and the work polynomials of the parametrizations.
struct fglm_bms_data_t {
    nmod_berlekamp_massey_t BMS;
    nmod_poly_t Z1;
    nmod_poly_t Z2;
    nmod_poly_t rZ1;
    nmod_poly_t rZ2;
    nmod_poly_t A;
    nmod_poly_t B;
    nmod_poly_t V;
    nmod_poly_t param;
    nmod_poly_factor_t sqf;
    // V1 and R1 of the reduction of the first kept_points points of the sequence, made by
    // the eliminating polynomial on its way (0: none): the second generator of the Hankel
    // inverse is that same reduction.
    nmod_poly_t kept_V1;
    nmod_poly_t kept_R1;
    slong kept_points;
};

// Parametrization modulo charac: elim(t) = 0 and denom(t)*x_i + coords[i](t) = 0.
struct param_t {
    uint64_t charac;
    int64_t nvars;
    nmod_poly_t elim;
    nmod_poly_t denom;
    nmod_poly_struct *coords; // nvars - 1 polynomials, NULL when nvars = 1
};
