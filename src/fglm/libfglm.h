// Change of ordering modulo a prime: eliminating polynomial and parametrizations
// from the multiplication matrix of the last variable.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fglm/data_fglm.h"
#include "kelvo/data.h"

// Eight products of residues must fit a 64-bit lane: 8*(p-1)^2 < 2^64.
constexpr uint64_t FGLM_MAX_PRIME = 1518500212;

// The refusal of a prime above FGLM_MAX_PRIME on standard error: "Prime %u is too large.\n"
// and the advice line of the refusing entry point. A caller that refuses the prime before
// calling the first-prime entry writes that entry's line, FGLM_ADVICE_FIRST_PRIME.
extern const char FGLM_ADVICE_FIRST_PRIME[];
void report_prime_too_large(mod_t prime, const char *advice);

// Work data and results (the caller owns what these return).
fglm_data_t *allocate_fglm_data(int64_t nrows, int64_t ncols, int64_t w);
fglm_bms_data_t *allocate_fglm_bms_data(int64_t dim, mp_limb_t prime);
void fglm_bms_data_set_prime(fglm_bms_data_t *data_bms, mp_limb_t prime);
param_t *allocate_fglm_param(mp_limb_t prime, int64_t nvars);
void fglm_param_set_prime(param_t *param, mp_limb_t prime);
void free_fglm_data(fglm_data_t *data);
void free_fglm_bms_data(fglm_bms_data_t *data_bms);
void free_fglm_param(param_t *param);

// Matrix-vector products modulo PRIME; RED_32 = 2^32 mod PRIME, RED_64 = 2^64 mod PRIME.
// A product is split among st->nthrds threads only with this many entries per thread: each
// product opens its own parallel region, and with sleeping (passive) workers a region costs
// about 0.1-0.3 ms, about what a thread spends on 2^19 entries.
#define FGLM_MIN_PRODUCTS_PER_THREAD ((uint64_t)1 << 19)
void fglm_reduction_constants(mod_t prime, uint32_t *RED_32, uint32_t *RED_64);
void _8mul_matrix_vector_product(CF_t *vec_res, const CF_t *mat, const CF_t *vec,
                                 const szmat_t *dst, szmat_t ncols, szmat_t nrows,
                                 mod_t PRIME, uint32_t RED_32, uint32_t RED_64,
                                 const stat_t *st);
void sparse_mat_fglm_mult_vec(CF_t *res, const sp_matfglm_t *mat, const CF_t *vec,
                              CF_t *vres, mod_t prime, uint32_t RED_32, uint32_t RED_64,
                              const stat_t *st);
void sparse_mat_fglm_colon_mult_vec(CF_t *res, const sp_matfglmcol_t *mat,
                                    const CF_t *vec, CF_t *vres, mod_t prime,
                                    uint32_t RED_32, uint32_t RED_64, const stat_t *st);

// Krylov sequence: rows 1 .. 2D-1 of the table (row 0 written by the caller) and pts.
void generate_sequence_verif(const sp_matfglm_t *matrix, fglm_data_t *data,
                             int64_t block_size, szmat_t dimquot, const uint64_t *squvars,
                             const uint64_t *linvars, int64_t nvars, mod_t prime,
                             const stat_t *st);

// First prime: creates the work data (*bdata, *bdata_bms, owned by the caller) and
// returns the parametrization, or NULL (work data then released and set to NULL).
// Clears *success whenever the result is absent or not trustworthy.
param_t *nmod_fglm_compute_trace_data(const sp_matfglm_t *matrix, mod_t prime,
                                      int64_t nvars, int64_t block_size, int64_t nlins,
                                      const uint64_t *linvars, const uint32_t *lineqs,
                                      const uint64_t *squvars, int info_level,
                                      fglm_data_t **bdata, fglm_bms_data_t **bdata_bms,
                                      int *success, const stat_t *st);

// Further prime, reusing the work data: 0 when param holds this prime's result,
// 1 when the prime is bad.
int nmod_fglm_compute_apply_trace_data(const sp_matfglm_t *matrix, mod_t prime,
                                       param_t *param, int64_t nvars, int64_t bsz,
                                       int64_t nlins, const uint64_t *linvars,
                                       const uint32_t *lineqs, const uint64_t *squvars,
                                       fglm_data_t *data_fglm, fglm_bms_data_t *data_bms,
                                       int64_t deg_init, int info_level, const stat_t *st);

// Block variant: forms the block products of 16 vectors for 2D/16 rounds and reports its
// time; it does not record the sequence yet and always returns NULL.
param_t *nmod_fglm_compute(const sp_matfglm_t *matrix, mod_t prime, int64_t nvars, int64_t nlins,
                           const uint64_t *linvars, const uint32_t *lineqs, const uint64_t *squvars,
                           int info_level);

// D <- D + A * B^T modulo fc: A is m x l, B is n x l, D is m x n, all row-major residues
// below fc <= FGLM_MAX_PRIME; preinv = floor(2^62 / fc), RED_32 = 2^32 mod fc, RED_64 = 2^64 mod fc.
void _mod_mat_addmul_transpose_op(CF_t *D, const CF_t *A, const CF_t *B, szmat_t m, szmat_t l, szmat_t n,
                                  mod_t fc, uint64_t preinv, uint32_t RED_32, uint32_t RED_64);

// Parametrizations from the sequence table (stride block_size).
int compute_parametrizations(param_t *param, const fglm_data_t *data,
                             fglm_bms_data_t *data_bms, szmat_t dim, szmat_t dimquot,
                             int64_t block_size, int64_t nlins, const uint64_t *linvars,
                             const uint32_t *lineqs, int64_t nvars);
int64_t compute_parametrizations_non_shape_position_case(
    param_t *param, const fglm_data_t *data, fglm_bms_data_t *data_bms, szmat_t dimquot,
    int64_t block_size, int64_t nlins, const uint64_t *linvars, const uint32_t *lineqs,
    const uint64_t *squvars, int64_t nvars, mod_t prime);
void set_param_linear_vars(param_t *param, int64_t nlins, const uint64_t *linvars,
                           const uint32_t *lineqs, int64_t nvars);

// Hankel inverse on the first 2*deg - 1 points of BMS. Returns 0 when the matrix is
// singular (or an inverse fails), HANKEL_GENERATORS when Z1, Z2 are the two generators,
// HANKEL_NUMERATOR when the first generator vanishes at 0: then Z1 is the numerator
// of the sequence over elim and Z2 its inverse modulo elim.
enum { HANKEL_SINGULAR = 0, HANKEL_GENERATORS = 1, HANKEL_NUMERATOR = 2 };
int invert_hankel_matrix(fglm_bms_data_t *data_bms, szmat_t deg, const nmod_poly_t elim);
void solve_hankel(fglm_bms_data_t *data_bms, szmat_t dimquot, szmat_t dim,
                  int64_t block_size, const CF_t *res, int64_t ncoord);

// Reversals.
void mirror_points(nmod_berlekamp_massey_t B, slong length);
void mirror_poly_inplace(nmod_poly_t in);
void mirror_poly_solve(nmod_poly_t out, const nmod_poly_t in, slong length);

// Berlekamp-Massey reduction (equal to FLINT's nmod_berlekamp_massey_reduce).
int nmod_em_gcd(nmod_berlekamp_massey_t B, slong shift);
int nmod_em_gcd_preinstantiated(nmod_berlekamp_massey_t B, slong shift);
void nmod_berlekamp_massey_init_modif(nmod_berlekamp_massey_t B, mp_limb_t p);
void nmod_berlekamp_massey_start_over_modif(nmod_berlekamp_massey_t B);
void nmod_berlekamp_massey_clear_modif(nmod_berlekamp_massey_t B);
void nmod_berlekamp_massey_set_prime_modif(nmod_berlekamp_massey_t B, mp_limb_t p);
void nmod_berlekamp_massey_print_modif(const nmod_berlekamp_massey_t B);
void nmod_berlekamp_massey_add_points_modif(nmod_berlekamp_massey_t B,
                                            const mp_limb_t *a, slong count);
void nmod_berlekamp_massey_add_zeros_modif(nmod_berlekamp_massey_t B, slong count);
void nmod_berlekamp_massey_add_point_modif(nmod_berlekamp_massey_t B, mp_limb_t a);
int nmod_berlekamp_massey_reduce_modif(nmod_berlekamp_massey_t B);

// Inverse of a modulo p without FLINT's error exit: 0 (and a message) when none exists.
int fglm_invert_mod(mp_limb_t *inverse, mp_limb_t a, mp_limb_t p);

// Parametrization of a colon ideal from its column matrix, the form of the scalar sequence
// (leftvec) and the 2(nvars - 1) forms of the coordinates and their squares; NULL when the
// sequence is zero, the numerator is not invertible or the prime is refused.
param_t *nmod_fglm_guess_colon(const sp_matfglmcol_t *matrix, mod_t prime, const CF_t *leftvec,
                               CF_t *const *leftvecparam, int64_t nvars, int64_t nlins, const uint64_t *linvars,
                               const uint32_t *lineqs, const uint64_t *squvars, int info_level, const stat_t *st);

// Text of a parametrization.
void display_nmod_poly(FILE *file, const nmod_poly_t pol);
void display_fglm_param(FILE *file, const param_t *param);
void display_fglm_param_maple(FILE *file, const param_t *param);
