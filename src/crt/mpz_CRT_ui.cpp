#include "crt/mpz_CRT_ui.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include <flint/flint.h>
#include <flint/ulong_extras.h>

[[noreturn]] static void not_invertible(void)
{
    fflush(stdout);
    fprintf(stderr, "Exception (fmpz_CRT_ui). m1 not invertible modulo m2.\n");
    exit(1);
}

void _mpz_CRT_ui_precomp(mpz_t out, const mpz_t r1, const mpz_t m1, uint64_t r2, uint64_t m2,
                         uint64_t m2inv, const mpz_t m1m2, uint64_t c, mpz_t tmp, int sign)
{
    // tmp = r1 reduced into [0, m1); one addition for residues of the symmetric range
    if (mpz_sgn(r1) < 0) {
        mpz_add(tmp, r1, m1);
        if (mpz_sgn(tmp) < 0) mpz_fdiv_r(tmp, tmp, m1);
    } else {
        mpz_set(tmp, r1);
        if (mpz_cmp(tmp, m1) >= 0) mpz_fdiv_r(tmp, tmp, m1);
    }
    if (r2 >= m2) r2 %= m2;
    const uint64_t s = mpz_fdiv_ui(tmp, m2);
    const uint64_t b = s <= r2 ? r2 - s : r2 + (m2 - s);
    mpz_addmul_ui(tmp, m1, n_mulmod2_preinv(c, b, m2, m2inv));
    if (sign == 1) {
        mpz_sub(out, tmp, m1m2);
        if (mpz_cmpabs(tmp, out) <= 0) mpz_swap(out, tmp);
    } else {
        mpz_swap(out, tmp);
    }
}

void mpz_CRT_ui(mpz_t out, const mpz_t r1, const mpz_t m1, uint64_t r2, uint64_t m2,
                const mpz_t m1m2, mpz_t tmp, int sign)
{
    if (m2 < 2) not_invertible();
    ulong c = 0;
    const ulong g = n_gcdinv(&c, mpz_fdiv_ui(m1, m2), m2);
    if (g != 1 || c == 0) not_invertible();
    _mpz_CRT_ui_precomp(out, r1, m1, r2, m2, n_preinvert_limb(m2), m1m2, c, tmp, sign);
}

void mpz_CRT_ui_symmetric_inplace(mpz_t x, const mpz_t m1, uint64_t r2, uint64_t m2, uint64_t m2inv,
                                  const mpz_t m1m2, const mpz_t half, uint64_t c)
{
    assert(mpz_cmpabs(x, m1) < 0);
    if (r2 >= m2) r2 %= m2;
    // x + m1 * k with k = c (r2 - x) mod m2 lies in (-m1, m1m2): above half it is one
    // period too high; below 0 it is already x itself (k = 0), in range.
    const uint64_t s = mpz_fdiv_ui(x, m2);
    const uint64_t b = s <= r2 ? r2 - s : r2 + (m2 - s);
    mpz_addmul_ui(x, m1, n_mulmod2_preinv(c, b, m2, m2inv));
    if (mpz_cmp(x, half) > 0) mpz_sub(x, x, m1m2);
}
