// Coordinates of the other variables as polynomials in t modulo the eliminating polynomial.
#include "fglm/libfglm.h"
#include "fglm/fglm_internal.h"

#include <cstdlib>

// Expresses each non-linear variable as a polynomial in t modulo elim, using the sequences stored
// by columns in res. A sequence times its generator yields a numerator, and a coordinate is the
// negated quotient of its own numerator by that of column 0. The inverse of the latter stays in Z2
// of the shared work area while the coordinates are computed, so nothing in between may overwrite
// it. Linear variables come last, because their equations use coordinates already found.
int sequence_numerator_inverse(fglm_bms_data_t *b, const nmod_poly_t reversed, slong d,
                               const nmod_poly_t gen, const nmod_poly_t elim)
{
    nmod_poly_mul(b->A, reversed, gen);
    // Dropping the d lowest coefficients leaves the numerator. With d = 1, reversed = 5 and gen =
    // t - 2, the product 5t - 10 shifts to 5.
    nmod_poly_shift_right(b->Z1, b->A, d);
    nmod_poly_rem(b->A, b->Z1, elim);
    if (nmod_poly_is_zero(b->A)) return 0;
    // This gives rZ1 * elim + Z2 * A = B with B monic, so B is one exactly when the numerator is
    // invertible, and Z2 is then its inverse modulo elim.
    nmod_poly_xgcd(b->B, b->rZ1, b->Z2, elim, b->A);
    if (!nmod_poly_is_one(b->B)) return 0;
    nmod_poly_rem(b->rZ1, b->Z2, elim);
    // Callers read the reduced inverse from Z2, so it is swapped back there.
    nmod_poly_swap(b->rZ1, b->Z2);
    return 1;
}

// Only A serves as scratch here, which lets callers pass V as reversed and Z2 as inverse and reuse
// Z2 for the next variable.
void coordinate_from_numerator(nmod_poly_t out, fglm_bms_data_t *b, const nmod_poly_t reversed,
                               slong d, const nmod_poly_t gen, const nmod_poly_t inverse,
                               const nmod_poly_t elim)
{
    nmod_poly_mul(b->A, reversed, gen);
    nmod_poly_shift_right(b->A, b->A, d);
    nmod_poly_rem(out, b->A, elim);
    nmod_poly_mul(b->A, out, inverse);
    nmod_poly_rem(out, b->A, elim);
    // The stored polynomial is minus the variable, the same sign convention that
    // set_param_linear_vars relies on.
    nmod_poly_neg(out, out);
}

int compute_parametrizations(param_t *param, const fglm_data_t *data,
                             fglm_bms_data_t *data_bms, szmat_t dim, szmat_t dimquot,
                             int64_t block_size, int64_t nlins, const uint64_t *linvars,
                             const uint32_t *lineqs, int64_t nvars)
{
    nmod_poly_one(param->denom);
    int hankel = HANKEL_GENERATORS;
    // Without a non-linear coordinate besides t there is nothing to solve.
    if (nlins != nvars && block_size > 1) {
        hankel = invert_hankel_matrix(data_bms, dimquot, param->elim);
        // A singular matrix ends the call before any coordinate is written.
        if (hankel == HANKEL_SINGULAR) return 0;
    }
    const CF_t *res = data->res;
    int64_t c = 0;
    // The last variable is t, so the scan starts at nvars - 2. Columns count non-linear variables
    // in this descending order: with nvars = 4 and variable 1 linear, variable 2 uses column 1 and
    // variable 0 uses column 2.
    for (int64_t v = nvars - 2; v >= 0; v--) {
        if (fglm_is_linear(linvars, v)) {
            nmod_poly_zero(param->coords + v);
            continue;
        }
        c++;
        if (hankel == HANKEL_GENERATORS) {
            solve_hankel(data_bms, dimquot, dim, block_size, res, c);
            nmod_poly_rem(param->coords + v, data_bms->param, param->elim);
        } else {
            fglm_reversed_terms(data_bms->V, dimquot,
                                [&](slong k) { return (mp_limb_t)res[k * block_size + c]; });
            // Here elim is both the generator and the modulus, and Z2 must still hold the inverse
            // left by invert_hankel_matrix.
            coordinate_from_numerator(param->coords + v, data_bms, data_bms->V, dimquot,
                                      param->elim, data_bms->Z2, param->elim);
        }
    }
    set_param_linear_vars(param, nlins, linvars, lineqs, nvars);
    return 1;
}

// Recomputes the coordinate of column c from the form l' = l((lambda + x) .) and compares.
static bool shifted_form_agrees(const param_t *param, const fglm_data_t *data,
                                fglm_bms_data_t *b, szmat_t dimquot, int64_t bs, int64_t c,
                                int64_t v, slong d, mp_limb_t p)
{
    const nmod_poly_struct *gen = b->BMS->V1;
    const CF_t *res = data->res;
    // lambda lies in [1, p - 1]. If x is a polynomial in t modulo elim, changing the form changes
    // both numerators but not their quotient.
    const uint64_t lambda = (uint64_t)rand() % (p - 1) + 1;
    fglm_reversed_terms(b->V, d, [&](slong k) {
        return (mp_limb_t)((lambda * res[k * bs] % p + res[k * bs + c]) % p);
    });
    // This overwrites Z2 with the inverse for the shifted form; a form without an inverse counts
    // as a disagreement.
    if (!sequence_numerator_inverse(b, b->V, d, gen, param->elim)) return false;
    // Rows from dimquot on hold the values for x^2 in columns c >= 1, so d must not exceed
    // dimquot.
    fglm_reversed_terms(b->V, d, [&](slong k) {
        return (mp_limb_t)((lambda * res[k * bs + c] % p + res[(k + dimquot) * bs + c]) % p);
    });
    coordinate_from_numerator(b->param, b, b->V, d, gen, b->Z2, param->elim);
    return nmod_poly_equal(b->param, param->coords + v);
}

int64_t compute_parametrizations_non_shape_position_case(
    param_t *param, const fglm_data_t *data, fglm_bms_data_t *data_bms, szmat_t dimquot,
    int64_t block_size, int64_t nlins, const uint64_t *linvars, const uint32_t *lineqs,
    const uint64_t *squvars, int64_t nvars, mod_t prime)
{
    fglm_bms_data_t *b = data_bms;
    const nmod_poly_struct *gen = b->BMS->V1;
    const slong d = nmod_poly_degree(gen);
    const CF_t *res = data->res;
    const int64_t bs = block_size;
    nmod_poly_one(param->denom);

    fglm_reversed_terms(b->V, d, [&](slong k) { return (mp_limb_t)res[k * bs]; });
    // Returning 0 means that no coordinate could be computed.
    if (!sequence_numerator_inverse(b, b->V, d, gen, param->elim)) return 0;
    int64_t c = 0;
    for (int64_t v = nvars - 2; v >= 0; v--) {
        if (fglm_is_linear(linvars, v)) {
            nmod_poly_zero(param->coords + v);
            continue;
        }
        c++;
        fglm_reversed_terms(b->V, d, [&](slong k) { return (mp_limb_t)res[k * bs + c]; });
        coordinate_from_numerator(param->coords + v, b, b->V, d, gen, b->Z2, param->elim);
    }

    int64_t first_failure = 0;
    c = 0;
    int64_t j = 0;
    // The checks need their own pass, since each replaces the inverse in Z2 that the pass above
    // uses. j also counts linear variables: with nvars = 4, a failure at v = 1 returns 2, while
    // nvars itself means no check failed.
    for (int64_t v = nvars - 2; v >= 0; v--) {
        j++;
        if (fglm_is_linear(linvars, v)) {
            nmod_poly_zero(param->coords + v);
            continue;
        }
        c++;
        if (squvars == NULL || squvars[v] == 0) continue;
        if (!shifted_form_agrees(param, data, b, dimquot, bs, c, v, d, prime) &&
            first_failure == 0)
            first_failure = j;
    }
    set_param_linear_vars(param, nlins, linvars, lineqs, nvars);
    return first_failure == 0 ? nvars : first_failure;
}

void set_param_linear_vars(param_t *param, int64_t nlins, const uint64_t *linvars,
                           const uint32_t *lineqs, int64_t nvars)
{
    const int64_t n = nvars;
    const mp_limb_t p = param->charac;
    int64_t nl = nlins;
    if (nlins == n) {
        // Every variable linear: elim = t + c from the row of t.
        nmod_poly_zero(param->elim);
        nmod_poly_set_coeff_ui(param->elim, 1, 1);
        // The row of t is the last of n rows of n + 1 entries; for n = 3 its constant is at index
        // 11.
        nmod_poly_set_coeff_ui(param->elim, 0, lineqs[n * (n + 1) - 1] % p);
        nl = n - 1;
    }
    if (nl <= 0) return;
    nmod_poly_t term;
    nmod_poly_init_mod(term, param->elim->mod);
    int64_t i = 0;
    // Descending order ensures that the coordinates of larger index are final before a row uses
    // them. Rows are stored the other way round, so the first linear variable met takes row nl -
    // 1.
    for (int64_t v = n - 2; v >= 0 && i < nl; v--) {
        if (!fglm_is_linear(linvars, v)) continue;
        i++;
        // Row of x_v + sum c_k x_k + c_n, whose other variables all have larger index.
        const uint32_t *row = lineqs + (nl - i) * (n + 1);
        nmod_poly_struct *cv = param->coords + v;
        nmod_poly_zero(cv);
        nmod_poly_set_coeff_ui(cv, 1, row[n - 1] % p);
        nmod_poly_set_coeff_ui(cv, 0, row[n] % p);
        for (int64_t k = v + 1; k <= n - 2; k++) {
            const mp_limb_t ck = row[k] % p;
            if (ck == 0) continue;
            // The coordinates are negated variables, so x_k enters with -c_k. Skipping zero above
            // keeps p - ck a reduced residue.
            nmod_poly_scalar_mul_nmod(term, param->coords + k, p - ck);
            nmod_poly_add(cv, cv, term);
        }
        // The reduction matters when elim has degree one: modulo t + 2, 3t + 4 becomes the
        // constant -2.
        nmod_poly_rem(term, cv, param->elim);
        nmod_poly_swap(term, cv);
    }
    nmod_poly_clear(term);
}
