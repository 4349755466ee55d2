// Taylor shift by one: quadratic on blocks, merged by products with (x+1)^(sz*2^i), or
// FLINT's divide-and-conquer shift for the larger polynomials.
#include "kelvo/memory.h"
#include "rimbel/rimbel_internal.h"

#include <flint/fmpz_vec.h>

#include <algorithm>
#include <bit>

void taylorshift1_naive(mpz_t *upol, uint64_t deg)
{
    for (uint64_t i = 0; i < deg; i++)
        for (uint64_t j = deg; j-- > i;) mpz_add(upol[j], upol[j], upol[j + 1]);
}

uint64_t shift_block_count(uint64_t deg, uint64_t sz)
{
    if (sz == 0 || deg <= sz) return 1;
    return std::bit_floor(deg / sz);
}

void shift_blocks(mpz_t *upol, uint64_t deg, uint64_t sz, uint64_t n, bool strip_content,
                  unsigned int nthreads)
{
    // the naive shifts cost about sz^2/2 additions of coefficients per block
    nthreads = (unsigned int)std::min<uint64_t>(threads_for_limbs(poly_limbs(upol, deg) * sz / 2, nthreads), n);
#pragma omp parallel for num_threads(nthreads) schedule(dynamic, 1) if (nthreads > 1)
    for (uint64_t b = 0; b < n; b++) {
        mpz_t *blk = upol + b * sz;
        const uint64_t bdeg = (b == n - 1) ? deg - b * sz : sz - 1;
        const uint64_t e = strip_content ? mpz_poly_remove_binary_content(blk, bdeg) : 0;
        taylorshift1_naive(blk, bdeg);
        if (e)
            for (uint64_t i = 0; i <= bdeg; i++) mpz_mul_2exp(blk[i], blk[i], e);
    }
}

// low + (x+1)^sz * high for one pair: the product goes to prod, its low part is added
// to low and its high part exchanged into high's place.
static void merge_pair(mpz_t *low, mpz_t *high, uint64_t deg_high, mpz_t *prod, mpz_t *T,
                       uint64_t sz, bool strip_content, unsigned int nthreads)
{
    const uint64_t e = strip_content ? mpz_poly_remove_binary_content(high, deg_high) : 0;
    mpz_poly_mul(prod, T, sz, high, deg_high, nthreads);
    if (e)
        for (uint64_t i = 0; i <= sz + deg_high; i++) mpz_mul_2exp(prod[i], prod[i], e);
    mpz_poly_add_th(low, low, sz - 1, prod, sz - 1, nthreads);
    mpz_poly_swap_th(high, prod + sz, deg_high, nthreads);
}

void merge_shifted_blocks(mpz_t *upol, uint64_t deg, mpz_t *tmpol, mpz_t **shift_pwx,
                          uint64_t sz, uint64_t n, bool strip_content, unsigned int nthreads)
{
    // Invariant at each level: the array holds n >> level consecutive blocks of sz
    // coefficients (the last one up to deg), each the shift by one of the same block of
    // the input, combined: block B becomes B(x+1), and a merged pair low + x^sz high
    // becomes low(x+1) + (x+1)^sz high(x+1).
    for (uint64_t level = 0; (n >> (level + 1)) > 0; level++, sz *= 2) {
        const uint64_t npairs = n >> (level + 1);
        mpz_t *T = shift_pwx[level];
        // Many small pairs: one pair per thread; few large ones: threads inside the product.
        const unsigned int pair_threads =
            (unsigned int)std::min<uint64_t>(threads_for_limbs(poly_limbs(upol, deg) * 8, nthreads), npairs);
        const bool by_pair = pair_threads > 1;
#pragma omp parallel for num_threads(pair_threads) schedule(dynamic, 1) if (by_pair)
        for (uint64_t j = 0; j < npairs; j++) {
            const uint64_t lo = 2 * j * sz;
            const uint64_t deg_high = (j == npairs - 1) ? deg - lo - sz : sz - 1;
            merge_pair(upol + lo, upol + lo + sz, deg_high, tmpol + lo, T, sz, strip_content,
                       by_pair ? 1 : nthreads);
        }
    }
}

void taylorshift1_dac(mpz_t *upol, uint64_t deg, mpz_t *tmpol, mpz_t **shift_pwx, uint64_t sz,
                      unsigned int nthreads)
{
    const uint64_t n = shift_block_count(deg, sz);
    if (n == 1) {
        taylorshift1_naive(upol, deg);
        return;
    }
    shift_blocks(upol, deg, sz, n, true, nthreads);
    merge_shifted_blocks(upol, deg, tmpol, shift_pwx, sz, n, true, nthreads);
}

void mpz_poly_add_th(mpz_t *res, mpz_t *upol1, uint64_t deg1, mpz_t *upol2, uint64_t deg2,
                     unsigned int nthreads)
{
    nthreads = threads_for_limbs(poly_limbs(upol2, deg2), nthreads);
#pragma omp parallel num_threads(nthreads) if (nthreads > 1)
    {
#pragma omp for schedule(static)
        for (uint64_t i = 0; i <= deg1; i++) mpz_add(res[i], upol1[i], upol2[i]);
#pragma omp for schedule(static)
        for (uint64_t i = deg1 + 1; i <= deg2; i++) mpz_set(res[i], upol2[i]);
    }
}

void mpz_poly_swap_th(mpz_t *res, mpz_t *pol, uint64_t deg, unsigned int nthreads)
{
    // exchanges only pointers: not worth a parallel region
    for (uint64_t i = 0; i <= deg; i++) mpz_swap(res[i], pol[i]);
}

void taylorshift1_divconquer(mpz_t *upol, uint64_t deg)
{
    const slong len = (slong)deg + 1;
    fmpz *v = _fmpz_vec_init(len);
    for (slong i = 0; i < len; i++) fmpz_set_mpz(v + i, upol[i]);
    fmpz_t one;
    fmpz_init_set_ui(one, 1);
    _fmpz_poly_taylor_shift_divconquer(v, one, len);
    fmpz_clear(one);
    for (slong i = 0; i < len; i++) fmpz_get_mpz(upol[i], v + i);
    _fmpz_vec_clear(v, len);
}

void taylorshift_by_integer(mpz_t *upol, uint64_t deg, const mpz_t j)
{
    const slong len = (slong)deg + 1;
    fmpz *v = _fmpz_vec_init(len);
    for (slong i = 0; i < len; i++) fmpz_set_mpz(v + i, upol[i]);
    fmpz_t c;
    fmpz_init(c);
    fmpz_set_mpz(c, j);
    _fmpz_poly_taylor_shift_divconquer(v, c, len);
    fmpz_clear(c);
    for (slong i = 0; i < len; i++) fmpz_get_mpz(upol[i], v + i);
    _fmpz_vec_clear(v, len);
}

// Measured with bench/rimbel_shift_bench: from degree 128 on the divide-and-conquer shift
// is the faster one at every coefficient size (1.2x at 1000 bits, 2x at 10^4 bits and
// degree 300); below, one block is the whole polynomial and the two are level.
static const uint64_t DIVCONQUER_MIN_DEGREE = 128;

bool shift_by_divconquer(uint64_t deg)
{
    return deg >= DIVCONQUER_MIN_DEGREE;
}

void taylorshift1(mpz_t *upol, uint64_t deg, rimbel_flags *flags)
{
    if (shift_by_divconquer(deg))
        taylorshift1_divconquer(upol, deg);
    else
        taylorshift1_dac(upol, deg, flags->tmpol, flags->shift_pwx, flags->pwx, flags->nthreads);
}
