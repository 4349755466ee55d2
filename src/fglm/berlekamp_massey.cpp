// Berlekamp-Massey reduction by Euclid's algorithm on the reversed sequence, with a
// half-gcd shortcut, and copies of FLINT's object routines.
//
// The state after n = npoints points a_0 .. a_{n-1}: with S = a_0 x^(n-1) + ... + a_{n-1}
// (the sequence reversed), R0, R1 are consecutive remainders of the Euclidean sequence of
// x^n and S, and V0, V1 their cofactors of S:
//     R0 = V0 * S  and  R1 = V1 * S  (mod x^n),   deg R0 > deg R1,   deg V1 = n - deg R0.
// The start R0 = 1, R1 = 0, V0 = 0, V1 = 1 is that state for n = 0. The reduction runs the
// sequence until 2 deg R1 < n; V1 is then the reversed generator of the points (the
// minimal one once n is at least twice its degree).
#include "fglm/libfglm.h"

// R0 <- R1, R1 <- R0 mod R1, V0 <- V1, V1 <- V0 - (R0 div R1)*V1.
static void euclid_step(nmod_berlekamp_massey_struct *B)
{
    nmod_poly_divrem(B->qt, B->rt, B->R0, B->R1);
    nmod_poly_swap(B->R0, B->R1);
    nmod_poly_swap(B->R1, B->rt);
    nmod_poly_mul(B->rt, B->qt, B->V1);
    nmod_poly_sub(B->qt, B->V0, B->rt);
    nmod_poly_swap(B->V0, B->V1);
    nmod_poly_swap(B->V1, B->qt);
}

// (X0, X1) <- M^-1 (X0, X1) with M^-1 = sgn * [[m22, -m12], [-m21, m11]], det M = sgn.
static void apply_inverse_hgcd_matrix(nmod_poly_t X0, nmod_poly_t X1, slong sgn,
                                      const nmod_poly_t m11, const nmod_poly_t m12,
                                      const nmod_poly_t m21, const nmod_poly_t m22,
                                      nmod_poly_t s, nmod_poly_t u, nmod_poly_t y0)
{
    nmod_poly_mul(s, X0, m22);
    nmod_poly_mul(u, X1, m12);
    if (sgn > 0) nmod_poly_sub(y0, s, u); else nmod_poly_sub(y0, u, s);
    nmod_poly_mul(s, X1, m11);
    nmod_poly_mul(u, X0, m21);
    if (sgn > 0) nmod_poly_sub(X1, s, u); else nmod_poly_sub(X1, u, s);
    nmod_poly_swap(X0, y0);
}

// The remaining Euclidean steps at once: half-gcd of the top parts R0 >> k, R1 >> k
// (k = n - deg R0). The quotients of a Euclidean step depend on the top coefficients only,
// so the half-gcd of the top parts, which stops when their remainders fall below half
// their degree, yields the matrix of exactly the steps that bring deg R1 below n / 2.
static void hgcd_steps(nmod_berlekamp_massey_struct *B, slong k)
{
    const mp_limb_t p = B->R0->mod.n;
    nmod_poly_t m11, m12, m21, m22, r0, r1, s, u;
    nmod_poly_init(m11, p);
    nmod_poly_init(m12, p);
    nmod_poly_init(m21, p);
    nmod_poly_init(m22, p);
    nmod_poly_init(r0, p);
    nmod_poly_init(r1, p);
    nmod_poly_init(s, p);
    nmod_poly_init(u, p);
    nmod_poly_shift_right(r0, B->R0, k);
    nmod_poly_shift_right(r1, B->R1, k);
    nmod_poly_t a, b;
    nmod_poly_init(a, p);
    nmod_poly_init(b, p);
    const slong sgn = nmod_poly_hgcd(m11, m12, m21, m22, a, b, r0, r1);
    apply_inverse_hgcd_matrix(B->R0, B->R1, sgn, m11, m12, m21, m22, s, u, r0);
    apply_inverse_hgcd_matrix(B->V0, B->V1, sgn, m11, m12, m21, m22, s, u, r0);
    nmod_poly_clear(a);
    nmod_poly_clear(b);
    nmod_poly_clear(m11);
    nmod_poly_clear(m12);
    nmod_poly_clear(m21);
    nmod_poly_clear(m22);
    nmod_poly_clear(r0);
    nmod_poly_clear(r1);
    nmod_poly_clear(s);
    nmod_poly_clear(u);
}

// Brings the state from n to n + q points (npoints already counts them), rt holding the q new
// points reversed: S becomes S x^q + rt, so R_i x^q + V_i rt keeps R_i = V_i S modulo the
// new x^n. Returns 0 when that already satisfies 2 deg R1 < n (V1 unchanged), else runs the
// steps and returns 1.
static int reduce_with_queue(nmod_berlekamp_massey_struct *B, slong q)
{
    nmod_poly_mul(B->qt, B->V0, B->rt);
    nmod_poly_shift_left(B->R0, B->R0, q);
    nmod_poly_add(B->R0, B->R0, B->qt);
    nmod_poly_mul(B->qt, B->V1, B->rt);
    nmod_poly_shift_left(B->R1, B->R1, q);
    nmod_poly_add(B->R1, B->R1, B->qt);

    if (2 * nmod_poly_degree(B->R1) < B->npoints) return 0;

    euclid_step(B);
    const slong l = nmod_poly_degree(B->R0);
    const slong k = B->npoints - l;
    // Top parts of degree below 10 leave only a few quotients: dividing one by one costs
    // less than the half-gcd's matrix products.
    if (l - k < 10) {
        while (B->npoints <= 2 * nmod_poly_degree(B->R1)) euclid_step(B);
    } else if (B->npoints <= 2 * nmod_poly_degree(B->R1)) {
        hgcd_steps(B, k);
    }
    return 1;
}

int nmod_em_gcd(nmod_berlekamp_massey_t B, slong shift)
{
    (void)shift;
    const slong lo = B->npoints;
    const slong q = B->points->length - lo;
    B->npoints = B->points->length;
    // rt = the new points reversed: the first of them is the coefficient of x^(q-1).
    nmod_poly_fit_length(B->rt, q);
    for (slong i = 0; i < q; i++) B->rt->coeffs[q - 1 - i] = B->points->coeffs[lo + i];
    B->rt->length = q;
    _nmod_poly_normalise(B->rt);
    return reduce_with_queue(B, q);
}

int nmod_em_gcd_preinstantiated(nmod_berlekamp_massey_t B, slong shift)
{
    const slong q = B->points->length - B->npoints;
    B->npoints = B->points->length;
    return reduce_with_queue(B, q + shift);
}

void mirror_points(nmod_berlekamp_massey_t B, slong length)
{
    mp_ptr c = B->points->coeffs;
    for (slong i = 0, j = length - 1; i < j; i++, j--) {
        const mp_limb_t t = c[i];
        c[i] = c[j];
        c[j] = t;
    }
}

void mirror_poly_inplace(nmod_poly_t in)
{
    mp_ptr c = in->coeffs;
    for (slong i = 0, j = in->length - 1; i < j; i++, j--) {
        const mp_limb_t t = c[i];
        c[i] = c[j];
        c[j] = t;
    }
    _nmod_poly_normalise(in);
}

void mirror_poly_solve(nmod_poly_t out, const nmod_poly_t in, slong length)
{
    if (out == in) {
        nmod_poly_t tmp;
        nmod_poly_init_mod(tmp, in->mod);
        mirror_poly_solve(tmp, in, length);
        nmod_poly_swap(out, tmp);
        nmod_poly_clear(tmp);
        return;
    }
    nmod_poly_fit_length(out, length);
    for (slong i = 0; i < length; i++)
        out->coeffs[length - 1 - i] = i < in->length ? in->coeffs[i] : 0;
    out->length = length;
    _nmod_poly_normalise(out);
}

void nmod_berlekamp_massey_init_modif(nmod_berlekamp_massey_t B, mp_limb_t p)
{
    nmod_poly_init(B->R0, p);
    nmod_poly_init(B->R1, p);
    nmod_poly_init(B->V0, p);
    nmod_poly_init(B->V1, p);
    nmod_poly_init(B->qt, p);
    nmod_poly_init(B->rt, p);
    nmod_poly_init(B->points, p);
    nmod_berlekamp_massey_start_over_modif(B);
}

void nmod_berlekamp_massey_start_over_modif(nmod_berlekamp_massey_t B)
{
    B->npoints = 0;
    B->points->length = 0;
    nmod_poly_one(B->R0);
    nmod_poly_zero(B->R1);
    nmod_poly_zero(B->V0);
    nmod_poly_one(B->V1);
}

void nmod_berlekamp_massey_clear_modif(nmod_berlekamp_massey_t B)
{
    nmod_poly_clear(B->R0);
    nmod_poly_clear(B->R1);
    nmod_poly_clear(B->V0);
    nmod_poly_clear(B->V1);
    nmod_poly_clear(B->qt);
    nmod_poly_clear(B->rt);
    nmod_poly_clear(B->points);
}

void nmod_berlekamp_massey_set_prime_modif(nmod_berlekamp_massey_t B, mp_limb_t p)
{
    nmod_t mod;
    nmod_init(&mod, p);
    B->R0->mod = mod;
    B->R1->mod = mod;
    B->V0->mod = mod;
    B->V1->mod = mod;
    B->qt->mod = mod;
    B->rt->mod = mod;
    B->points->mod = mod;
    nmod_berlekamp_massey_start_over_modif(B);
}

void nmod_berlekamp_massey_print_modif(const nmod_berlekamp_massey_t B)
{
    nmod_poly_print_pretty(B->V1, "#");
    flint_printf(",");
    for (slong i = 0; i < B->points->length; i++) flint_printf(" %wu", B->points->coeffs[i]);
}

// Points are kept raw: the length counts zero points too.
void nmod_berlekamp_massey_add_points_modif(nmod_berlekamp_massey_t B, const mp_limb_t *a,
                                            slong count)
{
    const slong old = B->points->length;
    nmod_poly_fit_length(B->points, old + count);
    for (slong i = 0; i < count; i++) B->points->coeffs[old + i] = a[i];
    B->points->length = old + count;
}

void nmod_berlekamp_massey_add_zeros_modif(nmod_berlekamp_massey_t B, slong count)
{
    const slong old = B->points->length;
    nmod_poly_fit_length(B->points, old + count);
    for (slong i = 0; i < count; i++) B->points->coeffs[old + i] = 0;
    B->points->length = old + count;
}

void nmod_berlekamp_massey_add_point_modif(nmod_berlekamp_massey_t B, mp_limb_t a)
{
    nmod_berlekamp_massey_add_points_modif(B, &a, 1);
}

int nmod_berlekamp_massey_reduce_modif(nmod_berlekamp_massey_t B)
{
    return nmod_em_gcd(B, 0);
}
