// Inverse of the Hankel matrix (s_{i+j}) of the scalar sequence through its two
// generators, and the solve of one column of the sequence table.
#include "fglm/libfglm.h"
#include "fglm/fglm_internal.h"

// No Euclidean state, no processed point, the first length points kept.
static void restart_keeping_points(nmod_berlekamp_massey_struct *B, slong length)
{
    nmod_poly_one(B->R0);
    nmod_poly_zero(B->R1);
    nmod_poly_zero(B->V0);
    nmod_poly_one(B->V1);
    B->npoints = 0;
    B->points->length = length;
}

// out = V1 / lc(R1) after a reduction whose remainder R1 has degree deg - 1.
static int generator_from_reduction(nmod_poly_t out, const nmod_poly_t V1, const nmod_poly_t R1, slong deg)
{
    if (nmod_poly_degree(R1) != deg - 1) {
        fprintf(stderr, "Singular matrix\n");
        return 0;
    }
    mp_limb_t inv = 0;
    if (!fglm_invert_mod(&inv, nmod_poly_lead(R1)[0], R1->mod.n)) return 0;
    nmod_poly_scalar_mul_nmod(out, V1, inv);
    return 1;
}

int invert_hankel_matrix(fglm_bms_data_t *data_bms, szmat_t deg, const nmod_poly_t elim)
{
    nmod_berlekamp_massey_struct *B = data_bms->BMS;
    const slong d = deg;
    const slong npts = 2 * d - 1;
    restart_keeping_points(B, npts);
    mirror_points(B, npts);
    nmod_em_gcd(B, 0);
    if (nmod_poly_degree(B->R1) <= d - 2) {
        fprintf(stderr, "Singular matrix\n");
        return HANKEL_SINGULAR;
    }
    if (nmod_poly_get_coeff_ui(B->V1, 0) != 0) {
        if (!generator_from_reduction(data_bms->Z1, B->V1, B->R1, d)) return HANKEL_SINGULAR;
        mirror_points(B, npts);
        // The reduction of s_0 .. s_{2D-2} in natural order, kept by the eliminating
        // polynomial, equals the one a restart would make.
        if (data_bms->kept_points == npts)
            return generator_from_reduction(data_bms->Z2, data_bms->kept_V1, data_bms->kept_R1, d)
                       ? HANKEL_GENERATORS
                       : HANKEL_SINGULAR;
        restart_keeping_points(B, npts);
        nmod_em_gcd(B, 0);
        if (!generator_from_reduction(data_bms->Z2, B->V1, B->R1, d)) return HANKEL_SINGULAR;
        return HANKEL_GENERATORS;
    }
    // The generators do not exist; the numerator of the sequence over elim gives the
    // same Hankel solution.
    fprintf(stderr, "Warning: this part of the code has not been tested intensively\n");
    mirror_points(B, npts);
    const mp_limb_t *s = B->points->coeffs;
    fglm_reversed_terms(data_bms->V, d, [&](slong k) { return s[k]; });
    if (!sequence_numerator_inverse(data_bms, data_bms->V, d, elim, elim)) {
        fprintf(stderr, "There should be a bug here (invert_hankel)\n");
        return HANKEL_SINGULAR;
    }
    fprintf(stderr, "Something should be checked\n");
    return HANKEL_NUMERATOR;
}

void solve_hankel(fglm_bms_data_t *data_bms, szmat_t dimquot, szmat_t dim,
                  int64_t block_size, const CF_t *res, int64_t ncoord)
{
    (void)dim;
    fglm_bms_data_t *b = data_bms;
    const slong D = dimquot;
    // V = rev_D(y_0 .. y_{D-1}) of column ncoord.
    nmod_poly_fit_length(b->V, D);
    for (slong k = 0; k < D; k++) b->V->coeffs[D - 1 - k] = res[k * block_size + ncoord];
    b->V->length = D;
    _nmod_poly_normalise(b->V);

    mirror_poly_solve(b->rZ1, b->Z1, D + 1);
    mirror_poly_solve(b->rZ2, b->Z2, D + 1);
    nmod_poly_mullow(b->param, b->rZ1, b->V, D);
    mirror_poly_solve(b->A, b->param, D);
    nmod_poly_mullow(b->param, b->Z2, b->V, D);
    mirror_poly_solve(b->B, b->param, D);

    nmod_poly_mullow(b->param, b->Z1, b->B, D);
    nmod_poly_mullow(b->V, b->rZ2, b->A, D);
    nmod_poly_sub(b->param, b->param, b->V);
    // Z1(0) was checked to be non-zero by the inversion.
    mp_limb_t inv = 0;
    fglm_invert_mod(&inv, nmod_poly_get_coeff_ui(b->Z1, 0), b->Z1->mod.n);
    nmod_poly_scalar_mul_nmod(b->param, b->param, nmod_neg(inv, b->Z1->mod));
    mirror_poly_solve(b->param, b->param, D);
}
