// Parametrization of a colon ideal from a column matrix and explicit linear forms, with a
// Krylov sequence that stops as soon as the Berlekamp-Massey generator settles.
#include "fglm/libfglm.h"
#include "fglm/fglm_internal.h"

#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include <flint/ulong_extras.h>
#include <omp.h>

// Sum of form[i] * v[i] modulo p. Products stay below 2^61 (p <= FGLM_MAX_PRIME), so the
// accumulator is folded as soon as it reaches 2^63 and never wraps.
static CF_t apply_form(const CF_t *form, const CF_t *v, szmat_t D, uint64_t p)
{
    uint64_t acc = 0;
    for (szmat_t i = 0; i < D; i++) {
        acc += (uint64_t)form[i] * v[i];
        if (acc >> 63) acc %= p;
    }
    return (CF_t)(acc % p);
}

// Row k of the table (w entries) from the vector after k steps; pts[k] = tau_k.
static void table_row(fglm_data_t *data, int64_t k, int64_t w, const CF_t *leftvec,
                      CF_t *const *leftvecparam, szmat_t D, uint64_t p)
{
    CF_t *row = data->res + k * w;
    row[0] = apply_form(leftvec, data->vecinit, D, p);
    for (int64_t m = 0; m + 1 < w; m++) row[m + 1] = apply_form(leftvecparam[m], data->vecinit, D, p);
    data->pts[k] = row[0];
}

// elim = the squarefree part of the generator V1 (monic, degree >= 1).
static void squarefree_elim(param_t *param, fglm_bms_data_t *bms, szmat_t D, int info_level)
{
    const nmod_poly_struct *V1 = bms->BMS->V1;
    if (nmod_poly_is_squarefree(V1)) {
        nmod_poly_set(param->elim, V1);
        return;
    }
    if (info_level) fprintf(stderr, "Mininimal polynomial is not square-free\n");
    bms->sqf->num = 0; // FLINT appends to the record
    nmod_poly_factor_squarefree(bms->sqf, V1);
    nmod_poly_one(param->elim);
    for (slong i = 0; i < bms->sqf->num; i++) nmod_poly_mul(param->elim, param->elim, bms->sqf->p + i);
    bms->sqf->num = 0;
    if (info_level) {
        fprintf(stderr, "Degree of the square-free part: %ld\n", (long)nmod_poly_degree(param->elim));
        fprintf(stderr, "[%ld, %ld, %ld]\n", (long)D, (long)nmod_poly_degree(V1),
                (long)nmod_poly_degree(param->elim));
    }
}

struct colon_sequence_input {
    const sp_matfglmcol_t *matrix;
    const CF_t *leftvec;
    CF_t *const *leftvecparam;
    szmat_t D;
    int64_t w;
    mod_t prime;
    uint32_t RED_32, RED_64;
    const stat_t *st;
    int info_level;
};

static void colon_step(const colon_sequence_input &in, fglm_data_t *data)
{
    sparse_mat_fglm_colon_mult_vec(data->vvec, in.matrix, data->vecinit, data->vecmult, in.prime, in.RED_32,
                                   in.RED_64, in.st);
    std::swap(data->vecinit, data->vvec);
}

// The table from the start vector in data->vecinit and the generator of its first column,
// with the squarefree part in param->elim; 0 for a zero sequence.
static int colon_generator(const colon_sequence_input &in, fglm_data_t *data, fglm_bms_data_t *bms,
                           param_t *param, uint64_t *nsteps)
{
    const uint64_t p = in.prime;
    table_row(data, 0, in.w, in.leftvec, in.leftvecparam, in.D, p);
    int64_t T = in.D < 4 ? in.D : 4;
    // Invariant: rows 0 .. k of the table hold the forms of v_0 .. v_k; the generator is
    // tried on 2T terms and accepted once its squarefree part has degree < T or T = D.
    for (int64_t k = 1;; k++) {
        colon_step(in, data);
        table_row(data, k, in.w, in.leftvec, in.leftvecparam, in.D, p);
        if (k != 2 * T - 1) continue;
        nmod_berlekamp_massey_add_points(bms->BMS, data->pts, 2 * T);
        nmod_berlekamp_massey_reduce(bms->BMS);
        nmod_poly_struct *V1 = bms->BMS->V1;
        nmod_poly_make_monic(V1, V1);
        *nsteps = (uint64_t)k;
        // A zero sequence: the form vanishes on the whole Krylov space.
        if (nmod_poly_degree(V1) < 1) return 0;
        squarefree_elim(param, bms, in.D, in.info_level);
        const int64_t deg = nmod_poly_degree(param->elim);
        if (deg < T || T == (int64_t)in.D) return 1;
        fglm_bms_data_set_prime(bms, in.prime);
        T = 3 * deg < (int64_t)in.D ? 3 * deg : (int64_t)in.D;
    }
}

// Above 2^-20 the chance of a proper divisor is worth a second sequence.
static bool generator_needs_confirmation(const nmod_poly_struct *V1, uint64_t p)
{
    return ((uint64_t)nmod_poly_degree(V1) << 20) > p;
}

// Whether the monic generator V1 of degree d annihilates the first 2d terms of the sequence
// of a new random start vector (data->vecinit is overwritten; the table is left as it is).
static bool generator_annihilates_random_sequence(const colon_sequence_input &in, fglm_data_t *data,
                                                  const nmod_poly_struct *V1)
{
    const uint64_t p = in.prime;
    const slong d = nmod_poly_degree(V1);
    std::vector<uint64_t> tau((size_t)(2 * d));
    fglm_random_vector(data->vecinit, in.D, p);
    tau[0] = apply_form(in.leftvec, data->vecinit, in.D, p);
    for (slong k = 1; k < 2 * d; k++) {
        colon_step(in, data);
        tau[(size_t)k] = apply_form(in.leftvec, data->vecinit, in.D, p);
    }
    for (slong k = 0; k < d; k++) {
        uint64_t acc = 0;
        for (slong j = 0; j <= d; j++) acc = (acc + V1->coeffs[j] * tau[(size_t)(k + j)]) % p;
        if (acc != 0) return false;
    }
    return true;
}

// Recomputes the coordinate of column c from the form lambda*l_0 + l_c and compares.
static bool shifted_coordinate_agrees(const param_t *param, const CF_t *res, fglm_bms_data_t *b, int64_t w,
                                      int64_t c, int64_t nvars, int64_t v, slong d, uint64_t p)
{
    const nmod_poly_struct *gen = b->BMS->V1;
    const uint64_t lambda = (uint64_t)rand() % (p - 1) + 1;
    fglm_reversed_terms(b->V, d, [&](slong k) {
        return (mp_limb_t)((lambda * res[k * w] % p + res[k * w + c]) % p);
    });
    if (!sequence_numerator_inverse(b, b->V, d, gen, param->elim)) return false;
    fglm_reversed_terms(b->V, d, [&](slong k) {
        return (mp_limb_t)((lambda * res[k * w + c] % p + res[k * w + c + nvars - 1]) % p);
    });
    coordinate_from_numerator(b->param, b, b->V, d, gen, b->Z2, param->elim);
    return nmod_poly_equal(b->param, param->coords + v);
}

static void report_checks(int64_t r, int64_t checked, int64_t nvars)
{
    if (checked == 0) {
        fprintf(stderr, "No coordinate of the parametrization was checked\n");
    } else if (r >= nvars) {
        fprintf(stderr, "All the parametrizations of ");
        fprintf(stderr, "the ideal seem correct\n");
    } else if (r == 1) {
        fprintf(stderr, "Ideal might have no correct parametrization\n");
    } else if (r == 2) {
        fprintf(stderr, "Only the first parametrization of ");
        fprintf(stderr, "the ideal seems correct\n");
    } else {
        fprintf(stderr, "Only the first %d parametrizations of ", (int)(r - 1));
        fprintf(stderr, "the ideal seem correct\n");
    }
}

static void report_density(const sp_matfglmcol_t *m)
{
    const uint64_t entries = (uint64_t)m->ncols * m->nrows;
    uint64_t zeros = 0;
    for (uint64_t i = 0; i < entries; i++) zeros += m->dense_mat[i] == 0;
    const double density = entries == 0 ? 0.0 : 100.0 - 100.0 * (double)zeros / (double)entries;
    fprintf(stderr, "[%u, %u], Non trivial / Trivial = %.2f%%\n", m->ncols, m->nrows,
            100.0 * (double)m->nrows / (double)m->ncols);
    fprintf(stderr, "Density of non-trivial part %.2f%%\n", density);
}

param_t *nmod_fglm_guess_colon_counted(const sp_matfglmcol_t *matrix, mod_t prime, const CF_t *leftvec,
                                       CF_t *const *leftvecparam, int64_t nvars, int64_t nlins,
                                       const uint64_t *linvars, const uint32_t *lineqs,
                                       const uint64_t *squvars, int info_level, const stat_t *st,
                                       uint64_t *nsteps)
{
    *nsteps = 0;
    if (prime > FGLM_MAX_PRIME) {
        report_prime_too_large(prime, "One needs to use update linear algebra fglm functions\n");
        return NULL;
    }
    const szmat_t D = matrix->ncols;
    if (D == 0 || nvars < 1 || !n_is_prime(prime)) {
        fprintf(stderr, "Invalid data for the colon parametrization.\n");
        return NULL;
    }
    const uint64_t p = prime;
    const int64_t w = 2 * nvars - 1;
    fglm_data_t *data = allocate_fglm_data(matrix->nrows, D, w);
    param_t *param = allocate_fglm_param(prime, nvars);
    srandom((unsigned)time(NULL));
    if (info_level) report_density(matrix);
    fglm_bms_data_t *bms = allocate_fglm_bms_data(D, prime);
    const double t0 = omp_get_wtime();
    uint32_t RED_32, RED_64;
    fglm_reduction_constants(prime, &RED_32, &RED_64);
    const colon_sequence_input in{matrix, leftvec, leftvecparam, D, w, prime, RED_32, RED_64, st, info_level};

    int ok = 1;
    // A random start vector finds a proper divisor of the generator with probability about
    // deg / p; at small primes the generator is confirmed on a second random vector and the
    // sequence is redone from a new one when it does not annihilate it.
    for (int attempt = 0;; attempt++) {
        fglm_random_vector(data->vecinit, D, p);
        ok = colon_generator(in, data, bms, param, nsteps);
        if (!ok || attempt == 7 || !generator_needs_confirmation(bms->BMS->V1, p)) break;
        if (generator_annihilates_random_sequence(in, data, bms->BMS->V1)) break;
        fglm_bms_data_set_prime(bms, prime);
    }
    if (ok && info_level) {
        fprintf(stderr, "Time spent to generate sequence\n");
        fprintf(stderr, "and compute eliminating polynomial (elapsed): %.2f sec\n", omp_get_wtime() - t0);
        fprintf(stderr, "Elimination done.\n");
    }

    const nmod_poly_struct *V1 = bms->BMS->V1;
    const slong d = nmod_poly_degree(V1);
    const CF_t *res = data->res;
    if (ok) {
        fglm_reversed_terms(bms->V, d, [&](slong k) { return (mp_limb_t)res[k * w]; });
        ok = sequence_numerator_inverse(bms, bms->V, d, V1, param->elim);
        if (!ok) fprintf(stderr, "Matrix is not invertible (there should be a bug)\n");
    } else {
        fprintf(stderr, "The sequence of the colon ideal is zero.\n");
    }
    int64_t r = nvars, checked = 0;
    if (ok) {
        int64_t c = 0;
        for (int64_t v = nvars - 2; v >= 0; v--) {
            c++;
            fglm_reversed_terms(bms->V, d, [&](slong k) { return (mp_limb_t)res[k * w + c]; });
            coordinate_from_numerator(param->coords + v, bms, bms->V, d, V1, bms->Z2, param->elim);
        }
        c = 0;
        for (int64_t v = nvars - 2; v >= 0; v--) {
            c++;
            if (squvars == NULL || squvars[v] == 0) continue;
            checked++;
            if (!shifted_coordinate_agrees(param, res, bms, w, c, nvars, v, d, p) && r == nvars) r = c;
        }
        set_param_linear_vars(param, nlins, linvars, lineqs, nvars);
        nmod_poly_one(param->denom);
        report_checks(r, checked, nvars);
        if (info_level) {
            fprintf(stderr, "Time spent to compute parametrizations (elapsed): %.2f sec\n", omp_get_wtime() - t0);
            fprintf(stderr, "Parametrizations done.\n");
        }
    }
    free_fglm_data(data);
    free_fglm_bms_data(bms);
    if (!ok) {
        free_fglm_param(param);
        return NULL;
    }
    return param;
}

param_t *nmod_fglm_guess_colon(const sp_matfglmcol_t *matrix, mod_t prime, const CF_t *leftvec,
                               CF_t *const *leftvecparam, int64_t nvars, int64_t nlins, const uint64_t *linvars,
                               const uint32_t *lineqs, const uint64_t *squvars, int info_level, const stat_t *st)
{
    uint64_t steps = 0;
    return nmod_fglm_guess_colon_counted(matrix, prime, leftvec, leftvecparam, nvars, nlins, linvars, lineqs,
                                         squvars, info_level, st, &steps);
}
