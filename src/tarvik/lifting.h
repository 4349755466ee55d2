// Lifting of modular parametrizations to one with integer coefficients: Chinese
// remaindering over the primes, rational reconstruction gated by two witness
// coefficients, and the check against a further prime.
#pragma once

#include <cstdint>

#include <gmp.h>

#include "crt/mpq_reconstruct.h"
#include "fglm/data_fglm.h"
#include "tarvik/mpz_param.h"

// Two coefficients of the eliminating polynomial whose images are reconstructed at
// every attempt; a witness is "checked" after its fraction matched one later prime and
// "done" after a second one.
struct trace_det_fglm_mat_struct {
    uint32_t trace_idx;
    uint32_t det_idx;
    mpz_t trace_crt;
    mpz_t det_crt;
    mpz_t trace_num;
    mpz_t trace_den;
    mpz_t det_num;
    mpz_t det_den;
    mpz_t tmp;
    int done_trace;
    int done_det;
    int check_trace;
    int check_det;
};
typedef trace_det_fglm_mat_struct trace_det_fglm_mat_t[1];

// A prime whose residues are still to be folded into the images: the modulus before it
// (m1), after it (m1m2) and half of the latter, with the constants of its step.
struct pending_images_struct {
    const param_t *param;
    uint32_t prime;
    uint64_t pinv;
    uint64_t c;  // m1^-1 mod prime
    mpz_t m1;
    mpz_t m1m2;
    mpz_t half;
};

// What the route keeps across primes besides the result.
struct param_lifting_struct {
    mpz_param_t tmp_mpz_param;  // Chinese-remainder images of elim and coordinates
    trace_det_fglm_mat_t trace_det;
    mpz_t modulus;   // product of the primes folded in
    mpz_t prod_crt;  // scratch: modulus * p
    mpz_upoly_t numer;  // numerator and denominator scratch of the vector reconstruction
    mpz_upoly_t denom;
    mpz_t rnum;
    mpz_t rden;
    mpz_t guessed_num;
    mpz_t guessed_den;
    rrec_data_t recdata;
    int64_t maxrec;  // where the next vector reconstruction starts
    int *is_lifted;  // entry 0: elim, entry k + 1: coordinate k
    mpz_t half;      // scratch: floor(modulus * p / 2)
    int nthrds;      // threads of the Chinese remaindering and of the vector reconstructions
    int64_t parallel_limbs;  // limb operations from which a pass is shared among the threads
    rrec_data_struct *thread_rd;  // one reconstruction scratch per thread
    // With defer_images set, the residues of a prime are folded into the images only when a
    // reconstruction needs them, when nthrds primes wait, or at fold_pending_images: the
    // parametrizations handed in must stay unchanged until then. One pass then folds
    // every waiting prime into each coefficient in turn, with the same images.
    int defer_images;
    int npending;
    pending_images_struct *pending;  // nthrds entries
};
typedef param_lifting_struct param_lifting_t[1];

// Sizes an initialised (possibly filled) mpz_param_t from a modular parametrization.
void initialize_mpz_param(mpz_param_t param, const param_t *bparam);

// In place: elim monic, denom = elim'/deg(elim), coords[k] = coords[k]*denom mod elim,
// so that x_k = -coords[k](t)/denom(t). Ends the run when deg(elim) is not invertible.
void normalize_nmod_param(param_t *nmod_param);

// Positions of the two witnesses in the normalised eliminating polynomial.
void choose_witness_indices(const param_t *nmod_param, uint32_t *trace_idx, uint32_t *det_idx);
void trace_det_initset(trace_det_fglm_mat_t trace_det, uint64_t trace_mod, uint64_t det_mod,
                       uint32_t tridx, uint32_t detidx);
void trace_det_clear(trace_det_fglm_mat_t trace_det);

// Loads the residues of one prime (coordinates padded with zeros to nsols coefficients).
void set_mpz_param_nmod(mpz_param_t mpz_param, const param_t *nmod_param);

// The whole lifting state from the normalised parametrization of the first prime; also
// sizes mpz_param. Nothing is lifted yet. The results do not depend on nthrds.
void initialize_param_lifting(param_lifting_t lift, mpz_param_t mpz_param, const param_t *nmod_param,
                              uint32_t prime, int nthrds = 1);
void free_param_lifting(param_lifting_t lift);
// Folds the residues of every waiting prime into the images (see defer_images).
void fold_pending_images(param_lifting_t lift);

// Reconstructs pol[0 .. len-1] * guessed_den modulo modulus as fractions over one common
// denominator: recons[i] / denominator. Starts at *maxrec (clamped into range), then
// goes up and, with the denominators found as a further guess, down. 1 on success; on
// failure *maxrec is where the next attempt should start. The bounds in rdata are scaled
// by the denominators found; pol is reduced into [0, modulus). With nthrds > 1 and one
// scratch per thread in thread_rd, the coefficients of each pass are reconstructed in
// parallel, with the same results.
int rational_reconstruction_mpz_ptr_with_denom(mpz_t *recons, mpz_t denominator, mpz_t *pol, int64_t len,
                                               const mpz_t modulus, int64_t *maxrec, mpz_t *tmp_num,
                                               mpz_t *tmp_den, mpz_t lcm, mpz_t guessed_num,
                                               const mpz_t guessed_den, rrec_data_t rdata,
                                               rrec_data_struct *thread_rd = nullptr, int nthrds = 1);

// Folds the normalised parametrization of one more prime in and, when doit is set and
// both witnesses are confirmed, reconstructs what is not lifted yet. 1 when elim and
// every coordinate are reconstructed.
int new_rational_reconstruction(mpz_param_t mpz_param, param_lifting_t lift, const param_t *nmod_param,
                                uint32_t prime, int doit, int info_level);

// 1 when elim agrees (up to its leading coefficient) with the prime's; every coefficient
// of both is compared, missing ones counting as 0.
int check_unit_mpz_nmod_poly(const mpz_param_t mp_param, const param_t *bparam, uint32_t prime,
                             int info_level);
// 1 when coordinate k agrees with the prime's; a factor lc(elim)*cfs[k]*nsols that is not
// invertible modulo the prime counts as a mismatch.
int check_param_nmod_poly(const mpz_param_t mp_param, const param_t *bparam, int64_t k, uint32_t prime,
                          int info_level);
// 1 when the lifted parametrization agrees with bparam modulo prime. A mismatch in elim
// clears every is_lifted entry and the witness flags; one in coordinate k clears entry k + 1.
int check_param_modular(const mpz_param_t mp_param, const param_t *bparam, uint32_t prime, int *is_lifted,
                        trace_det_fglm_mat_t trace_det, int info_level);

// End of the lifting: the denominator becomes the derivative of elim.
void mpz_param_set_denom_derivative(mpz_param_t param);

// The next reconstruction period: doubled, but saturated far below 2^31.
int32_t double_reconstruction_period(int32_t period);
