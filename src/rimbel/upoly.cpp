// Primitives on integer polynomials held as arrays of GMP integers.
#include "kelvo/memory.h"
#include "rimbel/rimbel_internal.h"

#include <algorithm>

// Below 2^20 limbs, which is 8 MiB with 64-bit limbs, the work stays on one thread, since starting
// a parallel region would cost more than it gains.
unsigned int threads_for_limbs(uint64_t limbs, unsigned int nthreads)
{
    return limbs >= ((uint64_t)1 << 20) ? nthreads : 1;
}

uint64_t poly_limbs(mpz_t *upol, uint64_t deg)
{
    uint64_t s = 0;
    for (uint64_t i = 0; i <= deg; i++) s += mpz_size(upol[i]);
    return s;
}

// For positive b, coefficient i is multiplied by 2^(i*b), which gives p(2^b x). For negative b the
// factor is 2^((deg-i)*|b|), which is p(x/2^|b|) times 2^(deg*|b|), so no fraction appears: with b
// = -1 and degree 2 the factors are 4, 2, 1. The common power of two is then divided out, so the
// result is defined up to such a factor.
void RIMBELmpz_poly_rescale_normalize_2exp_th(mpz_t *upol, int64_t b, uint64_t deg,
                                              unsigned int nthreads)
{
    // The shifts add about deg^2*|b|/2 bits in total, that is deg^2*|b|/128 limbs of 64 bits, so
    // the estimate covers the grown coefficients and not just the input.
    nthreads = threads_for_limbs(poly_limbs(upol, deg) + deg * deg * (uint64_t)std::abs(b) / 128, nthreads);
    if (b >= 1) {
        const uint64_t ub = (uint64_t)b;
#pragma omp parallel for num_threads(nthreads) schedule(static) if (nthreads > 1)
        for (uint64_t i = 1; i <= deg; i++) mpz_mul_2exp(upol[i], upol[i], i * ub);
    } else if (b < 0) {
        const uint64_t ub = (uint64_t)(-b);
#pragma omp parallel for num_threads(nthreads) schedule(static) if (nthreads > 1)
        for (uint64_t i = 0; i < deg; i++) mpz_mul_2exp(upol[i], upol[i], (deg - i) * ub);
    }
    if (mpz_sgn(upol[deg])) mpz_poly_remove_binary_content(upol, deg);
}

// Divides by the largest power of two common to the coefficients and returns its exponent, so that
// a caller can multiply it back. Coefficients 12, 0, 8 have e = 2 and become 3, 0, 2. A zero
// leading coefficient leaves the polynomial unchanged and returns 0.
uint64_t mpz_poly_remove_binary_content(mpz_t *upol, uint64_t deg)
{
    if (mpz_sgn(upol[deg]) == 0) return 0;
    uint64_t e = mpz_scan1(upol[deg], 0);
    // Zeros are skipped because they have no lowest set bit and are divisible by any power of two.
    // The scan ends early once e reaches 0.
    for (uint64_t i = 0; i < deg && e > 0; i++)
        if (mpz_sgn(upol[i])) e = std::min<uint64_t>(e, mpz_scan1(upol[i], 0));
    if (e > 0)
        for (uint64_t i = 0; i <= deg; i++) mpz_fdiv_q_2exp(upol[i], upol[i], e);
    return e;
}

// Synthetic division by (x - c/2^k) on coefficients scaled by 2^(k(d-1)), where every
// quotient of the recurrence is exact; the old a_0 (the remainder) is dropped.
template <typename AddMul>
static void divide_by_dyadic_root(mpz_t *upol, uint64_t *deg, uint64_t k, AddMul addmul)
{
    const uint64_t d = *deg;
    if (d == 0) return;
    // The loop below divides by 2^k once per step, d-1 times in all, and this factor pays for
    // those divisions in advance. Take 1, -3, 2 (constant term first) with root 1/2: scaling by 2
    // gives 2, -6, 4, then q = 2 turns -6 into -4. The quotient -4, 4 reduces to -1, 1, which is x
    // - 1.
    if (k > 0 && d > 1)
        for (uint64_t i = 0; i <= d; i++) mpz_mul_2exp(upol[i], upol[i], k * (d - 1));
    mpz_t q;
    mpz_init(q);
    for (uint64_t i = d; i >= 2; i--) {
        mpz_fdiv_q_2exp(q, upol[i], k);
        addmul(upol[i - 1], q);
    }
    mpz_clear(q);
    // The quotient sits one place too high, so it moves down. The swaps carry the old a_0 to the
    // top slot, which stays initialised and is set to zero.
    for (uint64_t j = 0; j < d; j++) mpz_swap(upol[j], upol[j + 1]);
    mpz_set_ui(upol[d], 0);
    *deg = d - 1;
    if (mpz_sgn(upol[d - 1])) mpz_poly_remove_binary_content(upol, d - 1);
}

void RIMBELnumer_quotient(mpz_t *upol, uint64_t *deg, const mpz_t c, uint64_t k)
{
    divide_by_dyadic_root(upol, deg, k, [c](mpz_t acc, const mpz_t q) { mpz_addmul(acc, c, q); });
}

void numer_quotient_uint(mpz_t *upol, uint64_t *deg, unsigned int c, uint64_t k)
{
    divide_by_dyadic_root(upol, deg, k, [c](mpz_t acc, const mpz_t q) { mpz_addmul_ui(acc, q, c); });
}

// Bit sizes ignore the sign, and a zero coefficient counts as 1 bit. A negative degree yields
// UINT64_MAX.
uint64_t mpz_poly_max_bsize_coeffs(mpz_t *upol, int64_t deg)
{
    if (deg < 0) return UINT64_MAX;
    uint64_t m = 0;
    for (int64_t i = 0; i <= deg; i++) m = std::max<uint64_t>(m, mpz_sizeinbase(upol[i], 2));
    return m;
}

// Zeros below the leading coefficient are ignored, as their size of 1 would hide the real minimum.
// The leading one is counted without a test.
uint64_t mpz_poly_min_bsize_coeffs(mpz_t *upol, int64_t deg)
{
    if (deg < 0) return 1;
    uint64_t m = mpz_sizeinbase(upol[deg], 2);
    for (int64_t i = deg - 1; i >= 0; i--)
        if (mpz_sgn(upol[i])) m = std::min<uint64_t>(m, mpz_sizeinbase(upol[i], 2));
    return m;
}

// The value computed is 2^deg times p(1/2), which has the same sign. For 1, -3, 2 it runs 1, -1,
// 0, so 1/2 is a root. Values[0] is overwritten, so concurrent calls need separate flags.
int sgn_mpz_upoly_eval_onehalf(mpz_t *upol, uint64_t deg, rimbel_flags *flags)
{
    // sum a_i 2^(deg-i), from the constant term upwards so that no long shift is made
    mpz_ptr v = flags->Values[0];
    mpz_set(v, upol[0]);
    for (uint64_t i = 1; i <= deg; i++) {
        mpz_mul_2exp(v, v, 1);
        mpz_add(v, v, upol[i]);
    }
    return mpz_sgn(v);
}

int mpz_poly_sign_at_one(mpz_t *upol, uint64_t deg, mpz_t *vals)
{
    mpz_set(vals[0], upol[0]);
    for (uint64_t i = 1; i <= deg; i++) mpz_add(vals[0], vals[0], upol[i]);
    return mpz_sgn(vals[0]);
}

// After the swap the first operand is the shorter one. res needs room for the larger degree plus
// one coefficients, already initialised.
void mpz_poly_add(mpz_t *res, mpz_t *upol1, uint64_t deg1, mpz_t *upol2, uint64_t deg2)
{
    if (deg1 > deg2) {
        std::swap(upol1, upol2);
        std::swap(deg1, deg2);
    }
    for (uint64_t i = 0; i <= deg1; i++) mpz_add(res[i], upol1[i], upol2[i]);
    for (uint64_t i = deg1 + 1; i <= deg2; i++) mpz_set(res[i], upol2[i]);
}

// Read-only FLINT views of the GMP coefficients: no copy of the factors is made.
static fmpz *readonly_views(mpz_t *pol, uint64_t len)
{
    // A view may share the limbs of its GMP integer, so the integer must not change while the view
    // is in use, and the view must be released with fmpz_clear_readonly rather than fmpz_clear.
    fmpz *v = (fmpz *)checked_malloc(len * sizeof(fmpz));
    for (uint64_t i = 0; i < len; i++) fmpz_init_set_readonly(v + i, pol[i]);
    return v;
}

static void release_views(fmpz *v, uint64_t len)
{
    for (uint64_t i = 0; i < len; i++) fmpz_clear_readonly(v + i);
    free(v);
}

void mpz_poly_mul(mpz_t *res, mpz_t *pol1, uint64_t deg1, mpz_t *pol2, uint64_t deg2,
                  unsigned int nthreads)
{
    const uint64_t len1 = deg1 + 1, len2 = deg2 + 1, lenr = len1 + len2 - 1;
    fmpz *a = readonly_views(pol1, len1);
    fmpz *b = readonly_views(pol2, len2);
    fmpz *r = _fmpz_vec_init(lenr);
    // FLINT requires the longer factor first.
    if (len1 >= len2)
        _fmpz_poly_mul(r, a, len1, b, len2);
    else
        _fmpz_poly_mul(r, b, len2, a, len1);
    uint64_t limbs = 0;
    for (uint64_t i = 0; i < lenr; i++) limbs += COEFF_IS_MPZ(r[i]) ? mpz_size(COEFF_TO_PTR(r[i])) : 1;
    // The thread count is chosen from the size of the product and governs just the copy back into
    // res, which must hold lenr initialised integers.
    nthreads = threads_for_limbs(limbs, nthreads);
#pragma omp parallel for num_threads(nthreads) schedule(static) if (nthreads > 1)
    for (uint64_t i = 0; i < lenr; i++) fmpz_get_mpz(res[i], r + i);
    _fmpz_vec_clear(r, lenr);
    release_views(a, len1);
    release_views(b, len2);
}

void fmpz_poly_set_coeff_mpz2(fmpz_poly_t poly, slong n, const mpz_t x)
{
    fmpz_t view;
    fmpz_init_set_readonly(view, x);
    fmpz_poly_set_coeff_fmpz(poly, n, view);
    fmpz_clear_readonly(view);
}

static void display_end_point(FILE *stream, const mpz_t numer, int64_t k)
{
    mpz_out_str(stream, 10, numer);
    if (k > 0) fprintf(stream, "/2^%ld", (long)k);
}

// An interval runs from numer/2^k to (numer+1)/2^k when k is positive, and from numer to numer +
// 2^(-k) otherwise. So numer 3, k 2 prints [3/2^2, 4/2^2], and numer 8, k -2 prints [8, 12]. An
// exact root is printed as both ends.
void display_root(FILE *stream, const interval *root)
{
    fprintf(stream, "[");
    display_end_point(stream, root->numer, root->k);
    fprintf(stream, ", ");
    if (root->isexact == 1) {
        display_end_point(stream, root->numer, root->k);
    } else {
        mpz_t right;
        mpz_init(right);
        if (root->k > 0)
            mpz_add_ui(right, root->numer, 1);
        else {
            mpz_set_ui(right, 1);
            mpz_mul_2exp(right, right, (uint64_t)(-root->k));
            mpz_add(right, right, root->numer);
        }
        display_end_point(stream, right, root->k);
        mpz_clear(right);
    }
    fprintf(stream, "]");
}

static void display_root_list(FILE *stream, const interval *roots, uint64_t n, const char *close)
{
    fprintf(stream, "[");
    for (uint64_t i = 0; i < n; i++) {
        if (i) fprintf(stream, ", ");
        display_root(stream, roots + i);
    }
    fprintf(stream, "%s", close);
}

void RIMBELdisplay_roots(FILE *stream, const interval *roots, uint64_t n)
{
    display_root_list(stream, roots, n, "]\n");
}

void display_roots_system(FILE *stream, const interval *roots, uint64_t n)
{
    display_root_list(stream, roots, n, "];\n");
}
