/*
 * Turns images of a polynomial parametrization modulo successive primes into integer polynomials
 * with denominators. A param_lifting_t is set up from the first prime's image, then
 * new_rational_reconstruction takes one further prime per call: it merges the residues by Chinese
 * remaindering, tests two witness coefficients of elim, and once both are settled reconstructs
 * elim and then the coordinates. The modulus, stored images, reconstruction bounds and is_lifted
 * flags live in that record and carry over between calls. check_param_modular compares a finished
 * candidate with the image modulo a prime and withdraws the flags that fail, so the next calls
 * lift those parts again.
 */
#include "tarvik/lifting.h"

#include "crt/mpz_CRT_ui.h"
#include "kelvo/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <flint/flint.h>
#include <flint/ulong_extras.h>
#include <omp.h>

static const int32_t MAX_RECONSTRUCTION_PERIOD = 1 << 24;
// Below this many limb operations a pass over coefficients stays on one thread: waking a
// team costs more than it saves (on a loaded machine up to milliseconds).
static const int64_t PARALLEL_LIMBS = 1 << 16;

// Inverse of a modulo p, 0 when there is none.
static uint64_t inverse_mod(uint64_t a, uint64_t p)
{
    // n_gcdinv needs its first argument below the modulus, hence the reduction. An inverse modulo
    // a prime is never 0, so callers can read 0 as failure: 3 modulo 7 gives 5, while 14 modulo 7
    // gives 0.
    a %= p;
    if (a == 0) return 0;
    ulong inv = 0;
    return n_gcdinv(&inv, a, p) == 1 ? inv : 0;
}

static uint64_t coeff_mod(const mpz_t c, uint64_t p)
{
    // Floor division keeps the residue in [0, p) for negative integers too: -8 modulo 7 gives 6,
    // which can be compared directly with an nmod coefficient.
    return mpz_fdiv_ui(c, p);
}

// Sizes the record from the degree of the modular elim. With L coefficients there are L - 1
// solutions, elim gets L slots and each coordinate L - 1 (at least one is allocated, even when the
// length is 0). The old content is cleared first, so param must already be initialised. The cfs
// start at 1, and with one variable there are no coordinate arrays.
void initialize_mpz_param(mpz_param_t param, const param_t *bparam)
{
    mpz_param_clear(param);
    const int64_t L = std::max<int64_t>(nmod_poly_length(bparam->elim), 1);
    const int64_t nbits = 64 * L;
    param->nvars = bparam->nvars;
    param->nsols = L - 1;
    mpz_upoly_init2(param->elim, L, nbits);
    param->elim->length = (int32_t)L;
    mpz_upoly_init2(param->denom, std::max<int64_t>(L - 1, 1), nbits);
    const int64_t ncoords = bparam->nvars > 1 ? bparam->nvars - 1 : 0;
    if (ncoords == 0) return;
    param->coords = (mpz_upoly_t *)checked_malloc((size_t)ncoords * sizeof(mpz_upoly_t));
    param->cfs = (mpz_t *)checked_malloc((size_t)ncoords * sizeof(mpz_t));
    for (int64_t k = 0; k < ncoords; k++) {
        mpz_upoly_init2(param->coords[k], std::max<int64_t>(L - 1, 1), nbits);
        param->coords[k]->length = (int32_t)(L - 1);
        mpz_init_set_ui(param->cfs[k], 1);
    }
}

// Brings an image to the form the lifting expects: w = elim monic, denom = w'/d, also monic, and
// each coordinate multiplied by denom modulo w. For w = x^2 - 3x + 2 modulo 7, w' = 2x - 3 times
// the inverse 4 of 2 gives x + 2. The division by d is why a prime dividing the degree ends the
// process. A constant w only gets denom 1.
void normalize_nmod_param(param_t *nmod_param)
{
    const uint64_t p = nmod_param->charac;
    nmod_poly_struct *w = nmod_param->elim;
    const int64_t d = nmod_poly_degree(w);
    if (d >= 0 && nmod_poly_get_coeff_ui(w, d) != 1) nmod_poly_make_monic(w, w);
    if (d <= 0) {
        nmod_poly_one(nmod_param->denom);
        return;
    }
    const uint64_t dinv = inverse_mod((uint64_t)d, p);
    if (dinv == 0) {
        fflush(stdout);
        fprintf(stderr, "Degree %ld is not invertible modulo %lu.\n", (long)d, (unsigned long)p);
        exit(1);
    }
    nmod_poly_derivative(nmod_param->denom, w);
    nmod_poly_scalar_mul_nmod(nmod_param->denom, nmod_param->denom, dinv);
    // One inverse of the reversed w serves every coordinate's product modulo w.
    nmod_poly_t winv;
    nmod_poly_init_mod(winv, w->mod);
    nmod_poly_reverse(winv, w, w->length);
    nmod_poly_inv_series(winv, winv, w->length);
    for (int64_t k = 0; k + 1 < nmod_param->nvars; k++) {
        nmod_poly_struct *c = nmod_param->coords + k;
        // The preinverted product needs both factors of lower degree than w, so a longer
        // coordinate is reduced first.
        if (c->length >= w->length) nmod_poly_rem(c, c, w);
        nmod_poly_mulmod_preinv(c, c, nmod_param->denom, w, winv);
    }
    nmod_poly_clear(winv);
}

// Picks two coefficients of elim as witnesses for the size of all the others. The first search
// starts at 3d/4 and goes down to a nonzero residue, the second starts at 2d/3 and goes up,
// stopping at d - 1 at the latest. For d = 8 the searches start at 6 and 5. The second index later
// also serves as the position where reconstruction begins.
void choose_witness_indices(const param_t *nmod_param, uint32_t *trace_idx, uint32_t *det_idx)
{
    const int64_t d = std::max<int64_t>(nmod_poly_degree(nmod_param->elim), 0);
    int64_t tr = 3 * d / 4;
    while (tr > 0 && nmod_poly_get_coeff_ui(nmod_param->elim, tr) == 0) tr--;
    int64_t det = 2 * d / 3;
    while (det < d - 1 && nmod_poly_get_coeff_ui(nmod_param->elim, det) == 0) det++;
    *trace_idx = (uint32_t)tr;
    *det_idx = (uint32_t)det;
}

// The candidates start as 0/1 and are replaced by rat_recon_trace_det. The two counters of each
// witness start at 0: check records a first match with a new prime, done a second one.
void trace_det_initset(trace_det_fglm_mat_t trace_det, uint64_t trace_mod, uint64_t det_mod,
                       uint32_t tridx, uint32_t detidx)
{
    trace_det->trace_idx = tridx;
    trace_det->det_idx = detidx;
    mpz_init_set_ui(trace_det->trace_crt, trace_mod);
    mpz_init_set_ui(trace_det->det_crt, det_mod);
    mpz_init_set_ui(trace_det->trace_num, 0);
    mpz_init_set_ui(trace_det->trace_den, 1);
    mpz_init_set_ui(trace_det->det_num, 0);
    mpz_init_set_ui(trace_det->det_den, 1);
    mpz_init(trace_det->tmp);
    trace_det->done_trace = trace_det->done_det = 0;
    trace_det->check_trace = trace_det->check_det = 0;
}

void trace_det_clear(trace_det_fglm_mat_t trace_det)
{
    mpz_clears(trace_det->trace_crt, trace_det->det_crt, trace_det->trace_num, trace_det->trace_den,
               trace_det->det_num, trace_det->det_den, trace_det->tmp, NULL);
}

// Reading past the end of an nmod polynomial yields 0, so a short image is padded with zeros up to
// length. The coordinates rely on this: all nsols slots are set, leaving room for a coefficient
// that vanishes modulo the first prime only.
static void set_upoly_nmod(mpz_upoly_t pol, const nmod_poly_t np, int64_t length)
{
    for (int64_t j = 0; j < length && j < pol->alloc; j++) mpz_set_ui(pol->coeffs[j], nmod_poly_get_coeff_ui(np, j));
    pol->length = (int32_t)std::min<int64_t>(length, pol->alloc);
}

void set_mpz_param_nmod(mpz_param_t mpz_param, const param_t *nmod_param)
{
    set_upoly_nmod(mpz_param->elim, nmod_param->elim, nmod_poly_length(nmod_param->elim));
    set_upoly_nmod(mpz_param->denom, nmod_param->denom, nmod_poly_length(nmod_param->denom));
    for (int64_t k = 0; k + 1 < mpz_param->nvars; k++)
        set_upoly_nmod(mpz_param->coords[k], nmod_param->coords + k, mpz_param->nsols);
}

// The first prime is consumed here: its residues become the stored images and it becomes the
// modulus, so it must not be passed to new_rational_reconstruction again. There is one scratch
// record and one pending slot per thread, and free_param_lifting walks both arrays by nthrds,
// which must therefore not change in between. The caller keeps ownership of mpz_param.
void initialize_param_lifting(param_lifting_t lift, mpz_param_t mpz_param, const param_t *nmod_param,
                              uint32_t prime, int nthrds)
{
    lift->nthrds = std::max(nthrds, 1);
    lift->parallel_limbs = PARALLEL_LIMBS;
    lift->thread_rd = new rrec_data_struct[(size_t)lift->nthrds];
    for (int t = 0; t < lift->nthrds; t++) initialize_rrec_data(&lift->thread_rd[t]);
    mpz_init(lift->half);
    initialize_mpz_param(mpz_param, nmod_param);
    mpz_param_init(lift->tmp_mpz_param);
    initialize_mpz_param(lift->tmp_mpz_param, nmod_param);
    set_mpz_param_nmod(lift->tmp_mpz_param, nmod_param);
    uint32_t tridx, detidx;
    choose_witness_indices(nmod_param, &tridx, &detidx);
    trace_det_initset(lift->trace_det, nmod_poly_get_coeff_ui(nmod_param->elim, tridx),
                      nmod_poly_get_coeff_ui(nmod_param->elim, detidx), tridx, detidx);
    mpz_init_set_ui(lift->modulus, prime);
    mpz_init_set_ui(lift->prod_crt, prime);
    const int64_t nsols = mpz_param->nsols;
    mpz_upoly_init2(lift->numer, nsols + 1, 32 * (nsols + 1));
    mpz_upoly_init2(lift->denom, nsols + 1, 64 * (nsols + 1));
    mpz_inits(lift->rnum, lift->rden, NULL);
    mpz_init2(lift->guessed_num, (mp_bitcnt_t)std::min<int64_t>(32 * nsols, 1 << 14));
    mpz_init2(lift->guessed_den, (mp_bitcnt_t)std::min<int64_t>(32 * nsols, 1 << 14));
    initialize_rrec_data(lift->recdata);
    lift->maxrec = 0;
    lift->is_lifted = (int *)checked_calloc((size_t)std::max<int64_t>(mpz_param->nvars, 1), sizeof(int));
    lift->defer_images = 0;
    lift->npending = 0;
    lift->pending = new pending_images_struct[(size_t)lift->nthrds];
    for (int t = 0; t < lift->nthrds; t++) mpz_inits(lift->pending[t].m1, lift->pending[t].m1m2, lift->pending[t].half, NULL);
}

void free_param_lifting(param_lifting_t lift)
{
    mpz_param_clear(lift->tmp_mpz_param);
    trace_det_clear(lift->trace_det);
    mpz_clears(lift->modulus, lift->prod_crt, lift->rnum, lift->rden, lift->guessed_num, lift->guessed_den,
               NULL);
    mpz_upoly_clear(lift->numer);
    mpz_upoly_clear(lift->denom);
    free_rrec_data(lift->recdata);
    free(lift->is_lifted);
    lift->is_lifted = NULL;
    for (int t = 0; t < lift->nthrds; t++) free_rrec_data(&lift->thread_rd[t]);
    delete[] lift->thread_rd;
    lift->thread_rd = NULL;
    for (int t = 0; t < lift->nthrds; t++) mpz_clears(lift->pending[t].m1, lift->pending[t].m1m2, lift->pending[t].half, NULL);
    delete[] lift->pending;
    lift->pending = NULL;
    lift->npending = 0;
    mpz_clear(lift->half);
}

// Every coefficient of elim and of the coordinates of the images (over their lengths)
// combined with the residues of the waiting primes, in their order. The coefficients are
// independent of each other, so with enough work they are shared among the threads; the
// result is the same.
void fold_pending_images(param_lifting_t lift)
{
    const int k = lift->npending;
    if (k == 0) return;
    lift->npending = 0;
    mpz_param_struct *tmp = lift->tmp_mpz_param;
    const pending_images_struct *pend = lift->pending;
    const int64_t npolys = std::max<int64_t>(tmp->nvars, 1);
    int64_t coeffs = 0;
    for (int64_t q = 0; q < npolys; q++) coeffs += q == 0 ? tmp->elim->length : tmp->coords[q - 1]->length;
    // Estimated limb operations: 1000 coefficients, 4 waiting primes and a modulus of 15 limbs
    // give 1000 * 4 * 16 = 64000, just below the threshold of 65536, so one thread does it. The
    // last waiting m1 is the largest, which makes this an upper estimate.
    const int64_t work = coeffs * k * (int64_t)(mpz_size(pend[k - 1].m1) + 1);
    const int threads = work >= lift->parallel_limbs ? lift->nthrds : 1;
#pragma omp parallel num_threads(threads)
    // Every thread runs this outer loop, and only the inner loop is shared out. No coefficient
    // depends on another, so a thread may go on to the next polynomial without waiting; the end of
    // the parallel region is the only barrier. The primes of one coefficient stay in queue order,
    // because each m1 is the product of all primes before it.
    for (int64_t q = 0; q < npolys; q++) {
        mpz_upoly_struct *pol = q == 0 ? tmp->elim : tmp->coords[q - 1];
#pragma omp for schedule(static) nowait
        for (int32_t j = 0; j < pol->length; j++)
            for (int i = 0; i < k; i++) {
                const param_t *np = pend[i].param;
                const nmod_poly_struct *res = q == 0 ? np->elim : np->coords + (q - 1);
                mpz_CRT_ui_symmetric_inplace(pol->coeffs[j], pend[i].m1, nmod_poly_get_coeff_ui(res, j), pend[i].prime,
                                             pend[i].pinv, pend[i].m1m2, pend[i].half, pend[i].c);
            }
    }
}

// The prime's residues wait for the next fold (at once without defer_images).
static void queue_images(param_lifting_t lift, const param_t *np, uint32_t prime, uint64_t pinv, uint64_t c)
{
    // At most nthrds images wait; a full queue is folded before the new one enters. Only the
    // pointer np is stored, so with defer_images the caller must keep that image alive and
    // unchanged until the fold. The modulus, product and half are copied, since the record moves
    // on to the next prime meanwhile.
    if (lift->npending == lift->nthrds) fold_pending_images(lift);
    pending_images_struct *e = &lift->pending[lift->npending++];
    e->param = np;
    e->prime = prime;
    e->pinv = pinv;
    e->c = c;
    mpz_set(e->m1, lift->modulus);
    mpz_set(e->m1m2, lift->prod_crt);
    mpz_set(e->half, lift->half);
    if (!lift->defer_images) fold_pending_images(lift);
}

// Does num/den mod p equal r (den not invertible: the inverse counts as 0)?
static int witness_matches(const mpz_t num, const mpz_t den, uint64_t r, uint64_t p, uint64_t pinv)
{
    const uint64_t inv = inverse_mod(coeff_mod(den, p), p);
    return n_mulmod2_preinv(coeff_mod(num, p), inv, p, pinv) == r;
}

// Tests a candidate built from earlier primes against a prime not yet in the modulus, which is
// what makes a match meaningful. The second match settles the witness and moves the start of the
// reconstruction to det_idx; a settled witness is no longer tested.
static void witness_step(const mpz_t num, const mpz_t den, uint64_t r, uint64_t p, uint64_t pinv, int *check,
                         int *done, int64_t *maxrec, uint32_t det_idx)
{
    if (*done || !witness_matches(num, den, r, p, pinv)) return;
    if (*check == 0) {
        *check = 1;
    } else {
        *done = 1;
        *maxrec = det_idx;
    }
}

static void set_sqrt_bounds(rrec_data_t rd, const mpz_t modulus)
{
    // N = D = floor(sqrt(modulus / 2)), so that 2*N*D does not exceed the modulus, the condition
    // under which a fraction within the bounds is unique. For modulus 35 both are 4, and 2*4*4 =
    // 32.
    mpz_fdiv_q_2exp(rd->N, modulus, 1);
    mpz_sqrt(rd->N, rd->N);
    mpz_set(rd->D, rd->N);
}

// D given, N = floor(floor(modulus / D) / 2).
static void set_numer_bound_from_denom(rrec_data_t rd, const mpz_t modulus)
{
    // A bound of at least 1 avoids a division by zero. With modulus 1000 and D = 10, N becomes 50
    // and 2*N*D is again at most the modulus.
    if (mpz_sgn(rd->D) <= 0) mpz_set_ui(rd->D, 1);
    mpz_fdiv_q(rd->N, modulus, rd->D);
    mpz_fdiv_q_2exp(rd->N, rd->N, 1);
}

// Refreshes both witness candidates from the current modulus. When a reconstruction fails, the
// function returns at once and the candidates not reached keep their earlier values.
static void rat_recon_trace_det(param_lifting_t lift)
{
    trace_det_fglm_mat_struct *td = lift->trace_det;
    set_sqrt_bounds(lift->recdata, lift->modulus);
    mpz_set(lift->guessed_num, lift->recdata->N);
    mpz_set(lift->guessed_den, lift->recdata->D);
    if (!ratrecon(lift->rnum, lift->rden, td->trace_crt, lift->modulus, lift->recdata)) return;
    mpz_set(td->trace_num, lift->rnum);
    mpz_set(td->trace_den, lift->rden);
    if (!ratrecon(lift->rnum, lift->rden, td->det_crt, lift->modulus, lift->recdata)) return;
    mpz_set(td->det_num, lift->rnum);
    mpz_set(td->det_den, lift->rden);
}

static int reconstruct_into(mpz_upoly_t out, mpz_t denominator, mpz_upoly_t images, int64_t len,
                            param_lifting_t lift)
{
    // A reconstruction costs about the square of the limbs of the modulus, and most
    // attempts fail after a few coefficients: only long passes are worth a team.
    const int64_t limbs = (int64_t)mpz_size(lift->modulus) + 1;
    // The threshold is 256 * 65536 = 16777216 by default: 1000 coefficients with limbs = 130 give
    // 16900000 and use the team.
    const int threads = len * limbs * limbs >= 256 * lift->parallel_limbs ? lift->nthrds : 1;
    return rational_reconstruction_mpz_ptr_with_denom(out->coeffs, denominator, images->coeffs, len, lift->modulus,
                                                      &lift->maxrec, lift->numer->coeffs, lift->denom->coeffs,
                                                      lift->rnum, lift->guessed_num, lift->guessed_den,
                                                      lift->recdata, lift->thread_rd, threads);
}

static int lift_elim(mpz_param_t mp, param_lifting_t lift, int info_level)
{
    const trace_det_fglm_mat_struct *td = lift->trace_det;
    const int64_t len = mp->nsols + 1;
    // The witnesses' denominators give a first guess at the common denominator of elim. The result
    // is elim times a constant, and the denominator written to rden is not kept:
    // check_unit_mpz_nmod_poly divides by the leading coefficient instead.
    mpz_lcm(lift->guessed_den, td->trace_den, td->det_den);
    rrec_data_struct *rd = lift->recdata;
    mpz_root(rd->D, lift->modulus, 3);
    set_numer_bound_from_denom(rd, lift->modulus);
    int ok = reconstruct_into(mp->elim, lift->rden, lift->tmp_mpz_param->elim, len, lift);
    if (!ok) {
        // The second attempt trades denominator size for numerator size: D falls from the cube
        // root to the 16th root of the modulus, and N grows accordingly. Both bounds are set
        // afresh because a failed attempt may have rescaled them.
        mpz_root(rd->D, lift->modulus, 16);
        set_numer_bound_from_denom(rd, lift->modulus);
        ok = reconstruct_into(mp->elim, lift->rden, lift->tmp_mpz_param->elim, len, lift);
    }
    if (!ok) {
        lift->is_lifted[0] = 0;
        return 0;
    }
    mp->elim->length = (int32_t)len;
    lift->is_lifted[0] = 1;
    if (info_level) fprintf(stderr, "[0]");
    return 1;
}

// Number of coefficients up to the last image that is not 0.
static int64_t image_length(const mpz_upoly_t pol)
{
    int64_t len = pol->length;
    while (len > 0 && mpz_sgn(pol->coeffs[len - 1]) == 0) len--;
    return len;
}

static int lift_coordinate(mpz_param_t mp, param_lifting_t lift, int64_t k, int info_level)
{
    mpz_upoly_struct *images = lift->tmp_mpz_param->coords[k];
    const int64_t len = image_length(images);
    const int64_t det_idx = lift->trace_det->det_idx;
    // Starts just below det_idx, but inside the coordinate: with det_idx 5, a length of 6 starts
    // at index 4 and a length of 3 at index 2. The outer clamp covers det_idx 0 and an empty
    // coordinate.
    lift->maxrec = std::clamp<int64_t>(std::min<int64_t>(std::max<int64_t>(len, 1) - 1, det_idx - 1), 0,
                                       std::max<int64_t>(len - 1, 0));
    if (lift->is_lifted[k + 1]) return 1;
    if (len == 0) {  // zero modulo every prime so far
        mp->coords[k]->length = 0;
        mpz_set_ui(mp->cfs[k], 1);
        lift->is_lifted[k + 1] = 1;
        if (info_level) fprintf(stderr, "[%ld]", (long)(k + 1));
        return 1;
    }
    rrec_data_struct *rd = lift->recdata;
    int ok = reconstruct_into(mp->coords[k], mp->cfs[k], images, len, lift);
    if (!ok) {
        // Two fallbacks for uneven sizes: first D = 2^(nvars - 1), for instance 8 with four
        // variables, then D = the 16th root of half the modulus. N takes the rest of half the
        // modulus each time, and guessed_den is the same in all attempts.
        mpz_set_ui(rd->D, 1);
        mpz_mul_2exp(rd->D, rd->D, (mp_bitcnt_t)(mp->nvars - 1));
        mpz_fdiv_q_2exp(rd->N, lift->modulus, 1);
        mpz_fdiv_q(rd->N, rd->N, rd->D);
        ok = reconstruct_into(mp->coords[k], mp->cfs[k], images, len, lift);
    }
    if (!ok) {
        mpz_fdiv_q_2exp(rd->N, lift->modulus, 1);
        mpz_root(rd->D, rd->N, 16);
        if (mpz_sgn(rd->D) <= 0) mpz_set_ui(rd->D, 1);
        mpz_fdiv_q(rd->N, rd->N, rd->D);
        ok = reconstruct_into(mp->coords[k], mp->cfs[k], images, len, lift);
    }
    if (!ok) {
        lift->is_lifted[k + 1] = 0;
        return 0;
    }
    mp->coords[k]->length = (int32_t)len;
    lift->is_lifted[k + 1] = 1;
    if (info_level) fprintf(stderr, "[%ld]", (long)(k + 1));
    return 1;
}

// Adds one prime and returns 1 only when elim and every coordinate are lifted. With doit 0 it just
// accumulates residues. The prime must not divide the current modulus, otherwise no inverse c
// exists and the process ends. For modulus 5 and prime 7 the product is 35, c is 3 since 5 * 3 =
// 15 = 1 modulo 7, and half is 17.
int new_rational_reconstruction(mpz_param_t mpz_param, param_lifting_t lift, const param_t *nmod_param,
                                uint32_t prime, int doit, int info_level)
{
    trace_det_fglm_mat_struct *td = lift->trace_det;
    mpz_mul_ui(lift->prod_crt, lift->modulus, prime);
    const uint64_t c = inverse_mod(mpz_fdiv_ui(lift->modulus, prime), prime);
    if (c == 0) {
        fflush(stdout);
        fprintf(stderr, "Exception (fmpz_CRT_ui). m1 not invertible modulo m2.\n");
        exit(1);
    }
    const uint64_t pinv = n_preinvert_limb(prime);
    mpz_fdiv_q_2exp(lift->half, lift->prod_crt, 1);
    queue_images(lift, nmod_param, prime, pinv, c);

    const uint64_t rt = nmod_poly_get_coeff_ui(nmod_param->elim, td->trace_idx);
    const uint64_t rdet = nmod_poly_get_coeff_ui(nmod_param->elim, td->det_idx);
    // Read before the witnesses are tested, so lifting starts one call after both are settled, not
    // in the call that settles them.
    const int full = td->done_trace && td->done_det;
    witness_step(td->trace_num, td->trace_den, rt, prime, pinv, &td->check_trace, &td->done_trace, &lift->maxrec,
                 td->det_idx);
    witness_step(td->det_num, td->det_den, rdet, prime, pinv, &td->check_det, &td->done_det, &lift->maxrec,
                 td->det_idx);
    _mpz_CRT_ui_precomp(td->trace_crt, td->trace_crt, lift->modulus, rt, prime, pinv, lift->prod_crt, c, td->tmp, 1);
    _mpz_CRT_ui_precomp(td->det_crt, td->det_crt, lift->modulus, rdet, prime, pinv, lift->prod_crt, c, td->tmp, 1);
    // The modulus may advance only now: the queued copy, the witness tests and both CRT steps
    // above need the product without the new prime.
    mpz_set(lift->modulus, lift->prod_crt);

    if (!doit) return 0;
    rat_recon_trace_det(lift);
    if (!full) return 0;
    // Deferred residues must be merged before lifting, as the images have to match the modulus
    // used for reconstruction.
    fold_pending_images(lift);
    if (!lift->is_lifted[0] && !lift_elim(mpz_param, lift, info_level)) return 0;

    // Coordinates are reconstructed after multiplication by nsols times the leading coefficient of
    // elim. This is the leading coefficient of the derivative of elim, so the results fit the
    // denominator set by mpz_param_set_denom_derivative, and check_param_nmod_poly divides by the
    // same factor. It is also why elim must be lifted first.
    mpz_set_ui(lift->guessed_den, (unsigned long)mpz_param->nsols);
    mpz_mul(lift->guessed_den, lift->guessed_den, mpz_param->elim->coeffs[mpz_param->nsols]);
    set_sqrt_bounds(lift->recdata, lift->modulus);
    for (int64_t k = 0; k + 1 < mpz_param->nvars; k++)
        if (!lift_coordinate(mpz_param, lift, k, info_level)) return 0;
    return 1;
}

// The first index of [begin, end), taken upwards or downwards, at which ok(i, scratch)
// fails, or -1. With threads, the indices run in chunks shared among them, each with its
// own scratch holding the bounds of `bounds`; no chunk starts after one with a failure, so
// the answer is the serial one. Invariant: every index before the current chunk passed.
template <class F>
static int64_t first_failure(int64_t begin, int64_t end, bool down, int nthrds, rrec_data_struct *thread_rd,
                             rrec_data_struct *bounds, F ok)
{
    const int64_t n = end - begin;
    auto index = [&](int64_t j) { return down ? end - 1 - j : begin + j; };
    if (nthrds <= 1 || thread_rd == nullptr || n < 2) {
        for (int64_t j = 0; j < n; j++)
            if (!ok(index(j), bounds)) return index(j);
        return -1;
    }
    for (int t = 0; t < nthrds; t++) {
        mpz_set(thread_rd[t].N, bounds->N);
        mpz_set(thread_rd[t].D, bounds->D);
    }
    const int64_t chunk = 8 * (int64_t)nthrds;
    // One char per index, not vector<bool>, whose neighbouring entries share a byte and would race
    // between threads.
    std::vector<char> passed((size_t)chunk);
    int64_t failed = -1;
#pragma omp parallel num_threads(nthrds)
    {
        rrec_data_struct *rd = &thread_rd[omp_get_thread_num()];
        // Every thread walks the same chunks and sees the same verdict after each.
        for (int64_t j0 = 0; j0 < n; j0 += chunk) {
            const int64_t m = std::min(chunk, n - j0);
#pragma omp for schedule(dynamic, 1)
            for (int64_t j = 0; j < m; j++) passed[j] = (char)ok(index(j0 + j), rd);
#pragma omp single
            // The loop above and this single both end in a barrier, so all threads read the same
            // value of failed and leave together. The scan takes the lowest position: with 4
            // threads a chunk is 32, and failures at positions 35 and 40 report 35.
            for (int64_t j = 0; j < m && failed < 0; j++)
                if (!passed[j]) failed = index(j0 + j);
            if (failed >= 0) break;
        }
        // FLINT keeps freed integers in a cache per thread: empty those of the workers,
        // whose threads outlive this call.
        if (omp_get_thread_num() != 0) flint_cleanup();
    }
    return failed;
}

// Reconstructs outwards from index s = *maxrec, first upwards, then downwards, so that a hopeless
// attempt ends after a few coefficients. The fractions are relative to guessed_den: on success
// recons[i] / denominator is the coefficient times guessed_den. On failure recons and denominator
// are untouched, but the bounds in rdata may have changed, and *maxrec may have moved next to the
// failing index so that the next attempt meets it early.
int rational_reconstruction_mpz_ptr_with_denom(mpz_t *recons, mpz_t denominator, mpz_t *pol, int64_t len,
                                               const mpz_t modulus, int64_t *maxrec, mpz_t *tmp_num,
                                               mpz_t *tmp_den, mpz_t lcm, mpz_t guessed_num,
                                               const mpz_t guessed_den, rrec_data_t rdata,
                                               rrec_data_struct *thread_rd, int nthrds)
{
    if (len <= 0) {
        mpz_set_ui(denominator, 1);
        return 1;
    }
    const int threads = nthrds;
    const int64_t s = std::clamp<int64_t>(*maxrec, 0, len - 1);
    if (!ratreconwden(tmp_num[s], tmp_den[s], pol[s], modulus, guessed_den, rdata)) return 0;
    int64_t f = first_failure(s + 1, len, false, threads, thread_rd, rdata, [&](int64_t i, rrec_data_struct *rd) {
        return ratreconwden(tmp_num[i], tmp_den[i], pol[i], modulus, guessed_den, rd);
    });
    if (f >= 0) {
        *maxrec = std::max<int64_t>(f, 1) - 1;
        return 0;
    }
    mpz_set(lcm, tmp_den[s]);
    for (int64_t i = s + 1; i < len; i++) mpz_lcm(lcm, lcm, tmp_den[i]);
    // The lcm of the upper denominators joins the guess for the lower coefficients; guessed_num is
    // only storage for this product. As less denominator remains to be found, D shrinks by lcm and
    // N grows by it.
    mpz_mul(guessed_num, lcm, guessed_den);
    mpz_fdiv_q(rdata->D, rdata->D, lcm);
    mpz_mul(rdata->N, rdata->N, lcm);
    f = first_failure(0, s, true, threads, thread_rd, rdata, [&](int64_t i, rrec_data_struct *rd) {
        if (!ratreconwden(tmp_num[i], tmp_den[i], pol[i], modulus, guessed_num, rd)) return false;
        // The fraction found is relative to guessed_den * lcm; this puts it back on guessed_den
        // like the upper ones and reduces it. With lcm 6, a result 4/1 becomes 4/6 and then 2/3.
        mpz_mul(tmp_den[i], tmp_den[i], lcm);
        mpz_gcd(rd->tmp, tmp_num[i], tmp_den[i]);
        if (mpz_cmp_ui(rd->tmp, 1) > 0) {
            mpz_divexact(tmp_num[i], tmp_num[i], rd->tmp);
            mpz_divexact(tmp_den[i], tmp_den[i], rd->tmp);
        }
        return true;
    });
    if (f >= 0) {
        *maxrec = f + 1;
        return 0;
    }
    mpz_set(lcm, tmp_den[0]);
    for (int64_t i = 1; i < len; i++) mpz_lcm(lcm, lcm, tmp_den[i]);
    // Used here as a parallel loop, since the test always passes. It clears denominators: 1/2 and
    // 2/3 have lcm 6 and become 3 and 4.
    first_failure(0, len, false, threads, thread_rd, rdata, [&](int64_t i, rrec_data_struct *rd) {
        mpz_divexact(rd->tmp, lcm, tmp_den[i]);
        mpz_mul(recons[i], tmp_num[i], rd->tmp);
        return true;
    });
    mpz_set(denominator, lcm);
    return 1;
}

// Compares elim, divided by its leading coefficient modulo prime, with the monic modular elim.
// Running to the longer of the two lengths makes a surplus coefficient count only if it is 0, and
// a prime dividing the leading coefficient fails the check.
int check_unit_mpz_nmod_poly(const mpz_param_t mp_param, const param_t *bparam, uint32_t prime, int info_level)
{
    const mpz_upoly_struct *elim = mp_param->elim;
    const uint64_t pinv = n_preinvert_limb(prime);
    const uint64_t lc = elim->length > 0 ? coeff_mod(elim->coeffs[elim->length - 1], prime) : 0;
    const uint64_t inv = inverse_mod(lc, prime);
    const int64_t n = std::max<int64_t>(elim->length, nmod_poly_length(bparam->elim));
    for (int64_t j = 0; j < n; j++) {
        const uint64_t a = j < elim->length ? coeff_mod(elim->coeffs[j], prime) : 0;
        if (n_mulmod2_preinv(a, inv, prime, pinv) != nmod_poly_get_coeff_ui(bparam->elim, j) || inv == 0) {
            if (info_level) fprintf(stderr, "<0,%ld>", (long)(j + 1));
            return 0;
        }
    }
    return 1;
}

int check_param_nmod_poly(const mpz_param_t mp_param, const param_t *bparam, int64_t k, uint32_t prime,
                          int info_level)
{
    const mpz_upoly_struct *elim = mp_param->elim;
    const mpz_upoly_struct *coord = mp_param->coords[k];
    const nmod_poly_struct *v = bparam->coords + k;
    const uint64_t pinv = n_preinvert_limb(prime);
    // The factor to divide out is leading coefficient * cfs[k] * nsols. Modulo 7 with 2, 3 and 2
    // it is 12 = 5, whose inverse is 3, so an integer coefficient 4 must match the residue 5.
    uint64_t f = elim->length > 0 ? coeff_mod(elim->coeffs[elim->length - 1], prime) : 0;
    f = n_mulmod2_preinv(f, coeff_mod(mp_param->cfs[k], prime), prime, pinv);
    f = n_mulmod2_preinv(f, (uint64_t)mp_param->nsols % prime, prime, pinv);
    const uint64_t e = inverse_mod(f, prime);
    const int64_t len = std::max<int64_t>(coord->length, 0);
    const int64_t n = std::max<int64_t>(len, nmod_poly_length(v));
    int ok = e != 0;
    for (int64_t j = 0; j < n && ok; j++) {
        const uint64_t a = j < len ? coeff_mod(coord->coeffs[j], prime) : 0;
        ok = n_mulmod2_preinv(a, e, prime, pinv) == nmod_poly_get_coeff_ui(v, j);
    }
    if (!ok && info_level) fprintf(stderr, "<%ld>", (long)(k + 1));
    return ok;
}

int check_param_modular(const mpz_param_t mp_param, const param_t *bparam, uint32_t prime, int *is_lifted,
                        trace_det_fglm_mat_t trace_det, int info_level)
{
    if (!check_unit_mpz_nmod_poly(mp_param, bparam, prime, info_level)) {
        // The coordinates were scaled by this elim, so they fall with it, and both witnesses must
        // match two primes again. A failing coordinate below loses only its own flag, and the loop
        // goes on so that every bad one is marked.
        for (int64_t i = 0; i < std::max<int64_t>(mp_param->nvars, 1); i++) is_lifted[i] = 0;
        trace_det->done_trace = trace_det->done_det = 0;
        trace_det->check_trace = trace_det->check_det = 0;
        return 0;
    }
    int ok = 1;
    for (int64_t k = 0; k + 1 < mp_param->nvars; k++) {
        if (!check_param_nmod_poly(mp_param, bparam, k, prime, info_level)) {
            is_lifted[k + 1] = 0;
            ok = 0;
        }
    }
    return ok;
}

// Sets denom to the derivative of the integer elim, which must hold nsols + 1 coefficients: 2x^2 -
// 3x + 1 gives [-3, 4].
void mpz_param_set_denom_derivative(mpz_param_t param)
{
    const int64_t nsols = param->nsols;
    if (param->denom->alloc < nsols) {
        mpz_upoly_clear(param->denom);
        mpz_upoly_init(param->denom, nsols);
    }
    for (int64_t i = 1; i <= nsols; i++) mpz_mul_ui(param->denom->coeffs[i - 1], param->elim->coeffs[i], (unsigned long)i);
    param->denom->length = (int32_t)nsols;
}

int32_t double_reconstruction_period(int32_t period)
{
    // Periods below 1 become 1, and doubling stops at 2^24: 5000000 gives 10000000, while 9000000
    // is past half the cap and gives 16777216. Testing before doubling keeps the product within
    // int32_t.
    if (period < 1) return 1;
    return period >= MAX_RECONSTRUCTION_PERIOD / 2 ? MAX_RECONSTRUCTION_PERIOD : 2 * period;
}
