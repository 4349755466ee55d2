// Constructors, prime changes and destructors of the change-of-ordering records.
#include "fglm/libfglm.h"
#include "kelvo/memory.h"

#include <cstring>

// Creates, re-targets and releases the three records that a change of ordering works on. The first
// prime allocates them; for a further prime the set_prime functions change the moduli and empty
// the polynomials while the allocated room is kept. Sizes are fixed at allocation, so a record can
// be reused just for the same dimension and number of variables. The free functions accept NULL,
// which lets error paths call them without tests.
static CF_t *aligned_zeroed_residues(int64_t count)
{
    const size_t bytes = (size_t)(count > 0 ? count : 0) * sizeof(CF_t);
    CF_t *p = (CF_t *)checked_aligned_alloc(32, bytes);
    memset(p, 0, bytes);
    return p;
}

fglm_data_t *allocate_fglm_data(int64_t nrows, int64_t ncols, int64_t w)
{
    fglm_data_t *data = (fglm_data_t *)checked_malloc(sizeof(fglm_data_t));
    data->vecinit = aligned_zeroed_residues(ncols);
    // Two rows per staircase monomial, w entries wide: ncols = 10 and w = 3 give 60 residues.
    data->res = aligned_zeroed_residues(2 * ncols * w);
    data->vecmult = aligned_zeroed_residues(nrows);
    data->vvec = aligned_zeroed_residues(ncols);
    // free_fglm_data does not release this field, so it has to stay NULL unless a free is added
    // there.
    data->vec_cache = NULL;
    data->pts = (mp_limb_t *)checked_malloc((size_t)(2 * (ncols > 0 ? ncols : 0)) * sizeof(mp_limb_t));
    return data;
}

fglm_bms_data_t *allocate_fglm_bms_data(int64_t dim, mp_limb_t prime)
{
    fglm_bms_data_t *d = (fglm_bms_data_t *)checked_malloc(sizeof(fglm_bms_data_t));
    nmod_poly_init(d->A, prime);
    nmod_poly_init(d->B, prime);
    nmod_poly_init(d->Z1, prime);
    nmod_poly_init(d->Z2, prime);
    // dim + 1 coefficients hold a polynomial of degree dim.
    nmod_poly_init2(d->rZ1, prime, dim + 1);
    nmod_poly_init2(d->rZ2, prime, dim + 1);
    nmod_poly_init2(d->V, prime, dim + 1);
    nmod_poly_init2(d->param, prime, dim + 1);
    nmod_berlekamp_massey_init(d->BMS, prime);
    nmod_poly_factor_init(d->sqf);
    nmod_poly_init(d->kept_V1, prime);
    nmod_poly_init(d->kept_R1, prime);
    d->kept_points = 0;
    return d;
}

static void poly_set_prime(nmod_poly_t pol, mp_limb_t prime)
{
    nmod_init(&pol->mod, prime);
    nmod_poly_zero(pol); // no coefficient of the old prime survives
}

// FLINT takes the modulus from the polynomials themselves, so a polynomial added to the record
// must be listed here too, or it would go on computing modulo the old prime.
void fglm_bms_data_set_prime(fglm_bms_data_t *d, mp_limb_t prime)
{
    poly_set_prime(d->A, prime);
    poly_set_prime(d->B, prime);
    poly_set_prime(d->Z1, prime);
    poly_set_prime(d->rZ1, prime);
    poly_set_prime(d->Z2, prime);
    poly_set_prime(d->rZ2, prime);
    poly_set_prime(d->V, prime);
    poly_set_prime(d->param, prime);
    nmod_berlekamp_massey_set_prime(d->BMS, prime);
    poly_set_prime(d->kept_V1, prime);
    poly_set_prime(d->kept_R1, prime);
    // The kept reduction belongs to the old prime; 0 marks it as absent.
    d->kept_points = 0;
    // The factor record keeps the modulus of its polynomials: start it afresh.
    nmod_poly_factor_clear(d->sqf);
    nmod_poly_factor_init(d->sqf);
}

param_t *allocate_fglm_param(mp_limb_t prime, int64_t nvars)
{
    param_t *param = (param_t *)checked_malloc(sizeof(param_t));
    param->charac = prime;
    param->nvars = nvars;
    nmod_poly_init(param->elim, prime);
    nmod_poly_init(param->denom, prime);
    param->coords = NULL;
    // With nvars = 1 there is no coordinate and coords stays NULL; the loops over nvars - 1
    // entries then do nothing.
    if (nvars > 1) {
        param->coords = (nmod_poly_struct *)checked_malloc((size_t)(nvars - 1) * sizeof(nmod_poly_struct));
        for (int64_t i = 0; i < nvars - 1; i++) nmod_poly_init(param->coords + i, prime);
    }
    return param;
}

void fglm_param_set_prime(param_t *param, mp_limb_t prime)
{
    param->charac = prime;
    poly_set_prime(param->elim, prime);
    poly_set_prime(param->denom, prime);
    for (int64_t i = 0; i < param->nvars - 1; i++) poly_set_prime(param->coords + i, prime);
}

void free_fglm_data(fglm_data_t *data)
{
    if (data == NULL) return;
    free(data->vecinit);
    free(data->res);
    free(data->vecmult);
    free(data->vvec);
    free(data->pts);
    free(data);
}

void free_fglm_bms_data(fglm_bms_data_t *d)
{
    if (d == NULL) return;
    nmod_poly_clear(d->A);
    nmod_poly_clear(d->B);
    nmod_poly_clear(d->Z1);
    nmod_poly_clear(d->Z2);
    nmod_poly_clear(d->rZ1);
    nmod_poly_clear(d->rZ2);
    nmod_poly_clear(d->V);
    nmod_poly_clear(d->param);
    nmod_poly_factor_clear(d->sqf);
    nmod_berlekamp_massey_clear(d->BMS);
    nmod_poly_clear(d->kept_V1);
    nmod_poly_clear(d->kept_R1);
    free(d);
}

void free_fglm_param(param_t *param)
{
    if (param == NULL) return;
    nmod_poly_clear(param->elim);
    nmod_poly_clear(param->denom);
    // nvars gives the length of coords, so it must not change after allocation.
    for (int64_t i = 0; i < param->nvars - 1; i++) nmod_poly_clear(param->coords + i);
    free(param->coords);
    free(param);
}
