#include "crt/mpq_reconstruct.h"

#include <flint/fmpq.h>
#include <flint/fmpz.h>

// From this many limbs of the modulus on, FLINT's subquadratic reconstruction takes the
// place of the plain Euclidean steps.
static const size_t FAST_RECONSTRUCTION_LIMBS = 12;

void initialize_rrec_data(rrec_data_t recdata)
{
    mpz_inits(recdata->r0, recdata->r1, recdata->t0, recdata->t1, recdata->q, recdata->tmp,
              recdata->N, recdata->D, NULL);
}

void free_rrec_data(rrec_data_t recdata)
{
    mpz_clears(recdata->r0, recdata->r1, recdata->t0, recdata->t1, recdata->q, recdata->tmp,
               recdata->N, recdata->D, NULL);
}

// Half-extended Euclid from (mod, 0) and (r1, 1) while the remainder exceeds N; the
// sign goes to the numerator.
static int half_extended_euclid(mpz_t n, mpz_t d, const mpz_t mod, rrec_data_t rd)
{
    mpz_set(rd->r0, mod);
    mpz_set_ui(rd->t0, 0);
    mpz_set_ui(rd->t1, 1);
    while (mpz_cmp(rd->r1, rd->N) > 0 && mpz_sgn(rd->r1) != 0) {
        mpz_fdiv_qr(rd->q, rd->tmp, rd->r0, rd->r1);
        mpz_swap(rd->r0, rd->r1);
        mpz_swap(rd->r1, rd->tmp);
        mpz_submul(rd->t0, rd->q, rd->t1);
        mpz_swap(rd->t0, rd->t1);
    }
    mpz_set(n, rd->r1);
    mpz_set(d, rd->t1);
    if (mpz_sgn(d) < 0) {
        mpz_neg(n, n);
        mpz_neg(d, d);
    }
    if (mpz_cmp(d, rd->D) > 0) return 0;
    mpz_gcd(rd->q, n, d);
    return mpz_cmp_ui(rd->q, 1) == 0;
}

// n/d for the residue r1 in [0, mod). When 2ND < mod at most one fraction n/d with
// |n| <= N, 0 < d <= D, gcd(n, d) = 1 and n = r1 d modulo mod exists, and the first
// remainder <= N of the Euclidean steps gives it whenever it exists: FLINT's faster
// reconstruction finds the same fraction and fails in the same cases. n and d after a
// failure are then FLINT's.
static int reconstruct(mpz_t n, mpz_t d, const mpz_t mod, rrec_data_t rd)
{
    if (mpz_size(mod) < FAST_RECONSTRUCTION_LIMBS || mpz_sgn(rd->N) <= 0 || mpz_sgn(rd->D) <= 0)
        return half_extended_euclid(n, d, mod, rd);
    mpz_mul(rd->tmp, rd->N, rd->D);
    mpz_mul_2exp(rd->tmp, rd->tmp, 1);
    if (mpz_cmp(rd->tmp, mod) >= 0) return half_extended_euclid(n, d, mod, rd);
    fmpz_t fn, fd, fa, fm, fN, fD;
    fmpz_init(fn);
    fmpz_init(fd);
    fmpz_init_set_readonly(fa, rd->r1);
    fmpz_init_set_readonly(fm, mod);
    fmpz_init_set_readonly(fN, rd->N);
    fmpz_init_set_readonly(fD, rd->D);
    const int ok = _fmpq_reconstruct_fmpz_2(fn, fd, fa, fm, fN, fD);
    fmpz_get_mpz(n, fn);
    fmpz_get_mpz(d, fd);
    fmpz_clear_readonly(fa);
    fmpz_clear_readonly(fm);
    fmpz_clear_readonly(fN);
    fmpz_clear_readonly(fD);
    fmpz_clear(fn);
    fmpz_clear(fd);
    if (ok) mpz_set_ui(rd->q, 1);
    return ok;
}

int ratrecon(mpz_t n, mpz_t d, mpz_t u, const mpz_t mod, rrec_data_t recdata)
{
    mpz_fdiv_r(u, u, mod);
    mpz_set(recdata->r1, u);
    return reconstruct(n, d, mod, recdata);
}

int ratreconwden(mpz_t n, mpz_t d, mpz_t u, const mpz_t mod, const mpz_t gden,
                 rrec_data_t recdata)
{
    mpz_fdiv_r(u, u, mod);
    mpz_mul(recdata->r1, u, gden);
    mpz_fdiv_r(recdata->r1, recdata->r1, mod);
    return reconstruct(n, d, mod, recdata);
}

int _mpq_reconstruct_mpz_2(mpz_t n, mpz_t d, const mpz_t a, const mpz_t m, const mpz_t N,
                           const mpz_t D)
{
    if (mpz_cmp(a, N) <= 0) {
        mpz_set(n, a);
        mpz_set_ui(d, 1);
        return 1;
    }
    mpz_sub(n, a, m);
    if (mpz_cmpabs(n, N) <= 0) {
        mpz_set_ui(d, 1);
        return 1;
    }
    rrec_data_t rd;
    initialize_rrec_data(rd);
    mpz_set(rd->N, N);
    mpz_set(rd->D, D);
    mpz_set(rd->r1, a);
    const int ok = half_extended_euclid(n, d, m, rd);
    free_rrec_data(rd);
    return ok;
}

int mpq_reconstruct_mpz_2(mpq_t res, const mpz_t a, const mpz_t m, const mpz_t N, const mpz_t D)
{
    mpz_t r;
    mpz_init(r);
    mpz_fdiv_r(r, a, m);
    const int ok = _mpq_reconstruct_mpz_2(mpq_numref(res), mpq_denref(res), r, m, N, D);
    mpz_clear(r);
    return ok;
}

static void default_bound(mpz_t b, const mpz_t m)
{
    mpz_fdiv_q_2exp(b, m, 1);
    mpz_sqrt(b, b);
}

int _mpq_reconstruct_mpz(mpz_t n, mpz_t d, const mpz_t a, const mpz_t m)
{
    mpz_t b;
    mpz_init(b);
    default_bound(b, m);
    const int ok = _mpq_reconstruct_mpz_2(n, d, a, m, b, b);
    mpz_clear(b);
    return ok;
}

int mpq_reconstruct_mpz(mpq_t res, const mpz_t a, const mpz_t m)
{
    mpz_t b;
    mpz_init(b);
    default_bound(b, m);
    const int ok = mpq_reconstruct_mpz_2(res, a, m, b, b);
    mpz_clear(b);
    return ok;
}

int _mpq_reconstruct_mpz_with_denom(mpz_t n, mpz_t d, const mpz_t a, const mpz_t m,
                                    const mpz_t num, const mpz_t den)
{
    return _mpq_reconstruct_mpz_2(n, d, a, m, num, den);
}

int mpq_reconstruct_mpz_with_denom(mpq_t res, const mpz_t a, const mpz_t m, const mpz_t num,
                                   const mpz_t den)
{
    return mpq_reconstruct_mpz_2(res, a, m, num, den);
}
