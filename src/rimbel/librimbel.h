// Real-root isolation of univariate integer polynomials: Descartes bisection with
// Taylor shifts, refinement of isolating intervals, interval evaluation.
//
// A polynomial is a caller-owned array of initialised GMP integers a_0 ... a_deg.
#pragma once

#include <cstdint>
#include <cstdio>
#include <flint/fmpz_poly.h>
#include <gmp.h>

#include "rimbel/data_rimbel.h"

// ---- Integer polynomial primitives ----
void RIMBELmpz_poly_rescale_normalize_2exp_th(mpz_t *upol, int64_t b, uint64_t deg,
                                              unsigned int nthreads);
uint64_t mpz_poly_remove_binary_content(mpz_t *upol, uint64_t deg);
void RIMBELnumer_quotient(mpz_t *upol, uint64_t *deg, const mpz_t c, uint64_t k);
void numer_quotient_uint(mpz_t *upol, uint64_t *deg, unsigned int c, uint64_t k);
uint64_t mpz_poly_max_bsize_coeffs(mpz_t *upol, int64_t deg);
uint64_t mpz_poly_min_bsize_coeffs(mpz_t *upol, int64_t deg);
int sgn_mpz_upoly_eval_onehalf(mpz_t *upol, uint64_t deg, rimbel_flags *flags);
int mpz_poly_sign_at_one(mpz_t *upol, uint64_t deg, mpz_t *vals);
void mpz_poly_add(mpz_t *res, mpz_t *upol1, uint64_t deg1, mpz_t *upol2, uint64_t deg2);
// res (deg1 + deg2 + 1 coefficients, distinct from the factors) = pol1 * pol2 by FLINT.
// FLINT's own thread count is the caller's business (real_roots sets it once).
void mpz_poly_mul(mpz_t *res, mpz_t *pol1, uint64_t deg1, mpz_t *pol2, uint64_t deg2,
                  unsigned int nthreads);
void fmpz_poly_set_coeff_mpz2(fmpz_poly_t poly, slong n, const mpz_t x);
void display_root(FILE *stream, const interval *root);
void RIMBELdisplay_roots(FILE *stream, const interval *roots, uint64_t n);
void display_roots_system(FILE *stream, const interval *roots, uint64_t n);

// ---- Taylor shifts P(x) -> P(x+1) ----
void taylorshift1_naive(mpz_t *upol, uint64_t deg);
void taylorshift1_dac(mpz_t *upol, uint64_t deg, mpz_t *tmpol, mpz_t **shift_pwx, uint64_t sz,
                      unsigned int nthreads);
// The shift of the truncated reversed polynomial of the Descartes test, with the
// sign-variation count: 0 ... 3 (3 meaning at least three), or -1 when the truncated
// coefficients cannot decide and the exact test must be made.
int taylorshift1_dac_wsgnvar(mpz_t *pol, uint64_t deg, mpz_t *tmpol, mpz_t **shift_pwx,
                             uint64_t pwx, unsigned int nthreads);
void mpz_poly_add_th(mpz_t *res, mpz_t *upol1, uint64_t deg1, mpz_t *upol2, uint64_t deg2,
                     unsigned int nthreads);
void mpz_poly_swap_th(mpz_t *res, mpz_t *pol, uint64_t deg, unsigned int nthreads);

// ---- Descartes bisection and root isolation ----
// Isolates and refines (to 2^-precision, none for precision < 0) the real roots of the
// squarefree polynomial upoly. Returns a new array: nb_neg_roots negative roots, then
// nb_pos_roots non-negative ones, each group increasing. upoly is scratch afterwards
// (exact roots are divided out of it): pass a copy. Ends the process with status 1 on
// the zero polynomial or a polynomial that is not squarefree.
interval *real_roots(mpz_t *upoly, uint64_t deg, uint64_t *nb_pos_roots, uint64_t *nb_neg_roots,
                     int32_t precision, int nthrds, int info_level);
interval *bisection_Uspensky(mpz_t *upol0, uint64_t deg, uint64_t *nb_pos_roots,
                             uint64_t *nb_neg_roots, rimbel_flags *flags);
// One node (c, k) of the tree on the side's scaled polynomial, held in upol and changed
// in place. Returns -1 when no root of the side lies right of the node's left end,
// otherwise the level of the last leaf visited, whose polynomial upol then holds.
int64_t bisection_rec(mpz_t *upol, uint64_t *deg, mpz_t c, int64_t k, interval *roots,
                      uint64_t *nbr, rimbel_flags *flags, mpz_t tmp_half);
int64_t bound_roots(mpz_t *upol, uint64_t deg);
// Descartes count of the roots in (0, 1): 0, 1, 2 or 3 (three or more).
int descartes(rimbel_flags *flags, mpz_t *upol, uint64_t deg);
void merge_root(interval *roots, const mpz_t c, int64_t k, uint32_t isexact, int32_t sgnlft,
                uint64_t nb, int64_t b_pos, int64_t b_neg, int sgn);
void initialize_rimbel_flags(rimbel_flags *flags, unsigned int nthreads);
uint64_t compute_degpower(uint64_t deg);
void initialize_heap_flags(rimbel_flags *flags, uint64_t deg);
void build_shift_tables(rimbel_flags *flags, uint64_t deg);
void unallocate_shift_pwx(rimbel_flags *flags);
void free_heap_flags(rimbel_flags *flags);
void free_intervals(interval *roots, uint64_t n);

// ---- Refinement of isolating intervals ----
void refine_QIR_roots_adaptative(mpz_t *upol, uint64_t *deg, interval *roots, uint64_t nbneg,
                                 uint64_t nbpos, int32_t prec, unsigned int verbose, double step,
                                 unsigned int nthreads);
void refine_QIR_roots(mpz_t *upol, uint64_t *deg, interval *roots, uint64_t nbneg,
                      uint64_t nbpos, int32_t prec, unsigned int verbose, double step,
                      unsigned int nthreads);
void refine_QIR_positive_root(mpz_t *upol, uint64_t *deg_ptr, interval *rt, mpz_t *tab,
                              int64_t prec, unsigned int verbose);
void get_values_at_bounds(mpz_t *upol, uint64_t deg, const interval *rt, mpz_t *tab);
int64_t index_linearinterp(mpz_t vala, mpz_t valb, mpz_t q, uint64_t N);
void remove_exact_roots_by_division(mpz_t *upol, uint64_t *deg, const interval *roots,
                                    uint64_t nbroots);
void refine_all_roots_naive(mpz_t *upol, uint64_t deg, interval *roots, uint64_t nb,
                            int32_t prec);

// ---- Exact and interval evaluation ----
// val = 2^(k*deg) * P(c/2^k), k >= 0, by Horner's rule.
void mpz_poly_eval_2exp_naive(mpz_t *upol, int64_t deg, const mpz_t c, int64_t k, mpz_t val,
                              mpz_t tmp);
// The same, the point and the outputs given by pointer.
void mpz_poly_eval_2exp_naive2(mpz_t *upol, int64_t deg, mpz_t *c, int64_t k, mpz_t *val, mpz_t *tmp);
// Same value by splitting the polynomial in halves (quasi-linear in the value's size).
void mpz_poly_eval_2exp(mpz_t *upol, int64_t deg, const mpz_t c, int64_t k, mpz_t val);
// Approximation of 2^(k*deg) * P(c/2^k) (c >= 0) by Horner's rule on values truncated to F
// bits below the point: true when its relative error is certainly below 2^-rel_bits (its
// sign is then exact), false (val unspecified) when not, or when F exceeds k*deg.
bool mpz_poly_eval_2exp_fixed(mpz_t *upol, int64_t deg, const mpz_t c, int64_t k, uint64_t F, uint64_t rel_bits,
                              mpz_t val, mpz_t tmp);
int mpz_poly_eval_interval(mpz_t *up, int64_t deg, int64_t k, const mpz_t a, const mpz_t b,
                           mpz_t tmp, mpz_t val_do, mpz_t val_up);
int mpz_scalar_product_interval(mpz_t *up, int64_t deg, int64_t k, mpz_t *xdo, mpz_t *xup,
                                mpz_t tmp, mpz_t val_do, mpz_t val_up, int64_t corr);
// Blocked enclosure: val_do <= 2^corr * P(x) <= val_up for every x whose powers satisfy
// xdo[i] <= 2^(k*i) * x^i <= xup[i] (i = 0 ... deg). The coefficients go in blocks of b
// (b = 0 counts as 1); each block is enclosed exactly, multiplied by the enclosure of
// x^(j*b) and rounded outwards keeping prec bits below 2^corr. Returns 1 when the two
// bounds differ in sign.
int lazy_mpz_poly_eval_interval(mpz_t *up, int64_t deg, int64_t k, mpz_t *xdo, mpz_t *xup, uint64_t prec,
                                int64_t corr, uint64_t b, mpz_t tmp, mpz_t val_do, mpz_t val_up);
