/*
 * Manages storage for integer polynomials and for the parametrizations and lists built from them.
 * Each init routine puts a record into a state that its clear routine accepts, even with nothing
 * allocated, and each clear leaves null pointers, so clearing twice is harmless. A parametrization
 * starts empty and gets its coordinates in a separate step once the number of variables is known.
 */
#include "tarvik/mpz_param.h"

#include "kelvo/memory.h"

#include <algorithm>

// Room reserved per coefficient; larger coefficients grow on demand, so the hint only
// saves reallocations and must not reserve memory by the gigabyte for large degrees.
static const int64_t MAX_BITS_HINT = 1 << 14;

void mpz_upoly_init2(mpz_upoly_t poly, int64_t alloc, int64_t nbits)
{
    poly->length = -1;
    poly->alloc = (int32_t)std::max<int64_t>(alloc, 0);
    poly->coeffs = NULL;
    if (poly->alloc == 0) return;
    poly->coeffs = (mpz_t *)checked_malloc((size_t)poly->alloc * sizeof(mpz_t));
    // The hint is clamped to 0..16384: a request for 100000 bits reserves 16384, and -5 reserves
    // none.
    const mp_bitcnt_t bits = (mp_bitcnt_t)std::clamp<int64_t>(nbits, 0, MAX_BITS_HINT);
    for (int32_t i = 0; i < poly->alloc; i++) mpz_init2(poly->coeffs[i], bits);
}

void mpz_upoly_init(mpz_upoly_t poly, int64_t alloc)
{
    mpz_upoly_init2(poly, alloc, 0);
}

void mpz_upoly_clear(mpz_upoly_t pol)
{
    // Runs to alloc, not length, because init2 initialises every allocated coefficient, whether in
    // use or not.
    for (int32_t i = 0; i < pol->alloc; i++) mpz_clear(pol->coeffs[i]);
    free(pol->coeffs);
    pol->coeffs = NULL;
    pol->alloc = 0;
    pol->length = -1;
}

void mpz_upoly_normalise_length(mpz_upoly_t pol)
{
    // An unset length of -1 passes the loop untouched and becomes 0; the bound by alloc keeps the
    // reads inside the array.
    int32_t len = std::min(pol->length, pol->alloc);
    while (len > 0 && mpz_sgn(pol->coeffs[len - 1]) == 0) len--;
    pol->length = std::max(len, 0);
}

void mpz_param_init(mpz_param_t param)
{
    param->nvars = 0;
    param->nsols = 0;
    param->dquot = 0;
    param->dim = 0;
    mpz_upoly_init(param->elim, 0);
    mpz_upoly_init(param->denom, 0);
    param->coords = NULL;
    param->cfs = NULL;
}

void mpz_param_clear(mpz_param_t param)
{
    mpz_upoly_clear(param->elim);
    mpz_upoly_clear(param->denom);
    // Must equal the count used by mpz_param_alloc_coords, so nvars may not change between the two
    // calls and is reset only after the loops.
    const int64_t ncoords = param->nvars > 1 ? param->nvars - 1 : 0;
    if (param->coords != NULL)
        for (int64_t i = 0; i < ncoords; i++) mpz_upoly_clear(param->coords[i]);
    if (param->cfs != NULL)
        for (int64_t i = 0; i < ncoords; i++) mpz_clear(param->cfs[i]);
    free(param->coords);
    free(param->cfs);
    param->coords = NULL;
    param->cfs = NULL;
    param->nvars = 0;
    param->nsols = 0;
}

// Expects a parametrization without coordinates, since the array pointers are overwritten and not
// released.
void mpz_param_alloc_coords(mpz_param_t param, int64_t nvars, int64_t ncoeffs)
{
    param->nvars = nvars;
    const int64_t ncoords = nvars > 1 ? nvars - 1 : 0;
    if (ncoords == 0) return;
    param->coords = (mpz_upoly_t *)checked_malloc((size_t)ncoords * sizeof(mpz_upoly_t));
    param->cfs = (mpz_t *)checked_malloc((size_t)ncoords * sizeof(mpz_t));
    for (int64_t i = 0; i < ncoords; i++) {
        mpz_upoly_init(param->coords[i], ncoeffs);
        mpz_init_set_ui(param->cfs[i], 1);
    }
}

void mpz_param_array_init(mpz_param_array_t list, int32_t nb)
{
    list->nb = std::max(nb, 0);
    list->params = list->nb == 0 ? NULL : (mpz_param_t *)checked_malloc((size_t)list->nb * sizeof(mpz_param_t));
    for (int32_t i = 0; i < list->nb; i++) mpz_param_init(list->params[i]);
}

void mpz_param_array_clear(mpz_param_array_t list)
{
    for (int32_t i = 0; i < list->nb; i++) mpz_param_clear(list->params[i]);
    free(list->params);
    list->params = NULL;
    list->nb = 0;
}
