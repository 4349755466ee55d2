// Work storage of one side of the bisection: block size, the tables (x+1)^(pwx*2^i)
// and the buffers of the shifts and of the Descartes test.
#include "kelvo/memory.h"
#include "rimbel/rimbel_internal.h"

#include <bit>
#include <cstring>

// Zeroing the record leaves its pointers null and its counts zero, so free_heap_flags may run on
// it even before initialize_heap_flags has allocated anything. A thread count of 0 becomes 1.
void initialize_rimbel_flags(rimbel_flags *flags, unsigned int nthreads)
{
    memset(flags, 0, sizeof(*flags));
    flags->nthreads = nthreads ? nthreads : 1;
    flags->prec_isole = -1;
    flags->float_walk = 1;
    flags->right_without_shift = 1;
    flags->desc_drop = -1;
}

uint64_t compute_degpower(uint64_t deg)
{
    // Halving stops at the first value not above 256: 1000 goes to 500, then 250. Degrees above
    // 256 therefore end between 128 and 256, smaller ones are returned unchanged, and 0 stays 0.
    uint64_t pwx = deg;
    while (pwx > 256) pwx /= 2;
    return pwx;
}

static mpz_t *new_poly(uint64_t len)
{
    mpz_t *p = (mpz_t *)checked_malloc(len * sizeof(mpz_t));
    for (uint64_t i = 0; i < len; i++) mpz_init(p[i]);
    return p;
}

static void clear_poly(mpz_t *p, uint64_t len)
{
    if (p == NULL) return;
    for (uint64_t i = 0; i < len; i++) mpz_clear(p[i]);
    free(p);
}

// For degree 1000 the block size is 250, giving 4 blocks and 2 tables, of degrees 250 and 500.
// Merging halves the number of blocks at each level, hence the rounding down to a power of two. Up
// to degree 256 the block is the whole polynomial and no table is built.
void build_shift_tables(rimbel_flags *flags, uint64_t deg)
{
    flags->pwx = compute_degpower(deg);
    flags->nblocks = 0;
    flags->npwr = 0;
    flags->shift_pwx = NULL;
    if (flags->pwx == 0 || flags->pwx >= deg) return;
    flags->nblocks = std::bit_floor(deg / flags->pwx);
    flags->npwr = (uint64_t)std::countr_zero(flags->nblocks);
    if (flags->npwr == 0) return;
    flags->shift_pwx = (mpz_t **)checked_malloc(flags->npwr * sizeof(mpz_t *));
    const uint64_t pwx = flags->pwx;
    for (uint64_t i = 0; i < flags->npwr; i++) {
        const uint64_t len = (pwx << i) + 1;
        mpz_t *t = (mpz_t *)checked_malloc(len * sizeof(mpz_t));
        // This is just a starting allocation: GMP enlarges an integer when a binomial coefficient
        // needs more bits.
        const uint64_t bits = (uint64_t)std::bit_width(pwx << i);
        for (uint64_t j = 0; j < len; j++) mpz_init2(t[j], bits);
        flags->shift_pwx[i] = t;
    }
    mpz_t *t0 = flags->shift_pwx[0];
    // mpz_init2 left the other coefficients at zero, so t0 is now x^pwx and its shift by one is
    // (x+1)^pwx.
    mpz_set_ui(t0[pwx], 1);
    taylorshift1_naive(t0, pwx);
    for (uint64_t i = 1; i < flags->npwr; i++) {
        const uint64_t d = pwx << (i - 1);
        // Squaring the previous table doubles its degree d, and the 2d+1 coefficients fill table i
        // exactly. The tables must be built in increasing order.
        mpz_poly_mul(flags->shift_pwx[i], flags->shift_pwx[i - 1], d, flags->shift_pwx[i - 1], d,
                     flags->nthreads);
    }
}

static void clear_tables(mpz_t **tables, uint64_t pwx, uint64_t npwr)
{
    // Lengths are recomputed from pwx, so it must be the block size with which these tables were
    // built.
    for (uint64_t i = 0; i < npwr; i++) clear_poly(tables[i], (pwx << i) + 1);
    free(tables);
}

void unallocate_shift_pwx(rimbel_flags *flags)
{
    // Borrowed tables belong to another holder: the pointer is dropped and nothing is freed.
    if (!flags->tables_borrowed) clear_tables(flags->shift_pwx, flags->pwx, flags->npwr);
    flags->tables_borrowed = 0;
    flags->shift_pwx = NULL;
    flags->npwr = 0;
    flags->nblocks = 0;
}

// Tables replaced during a walk: tasks forked earlier may still read them, so they are
// released with the record, after every such task has been joined.
struct retired_tables {
    mpz_t **tables;
    uint64_t pwx, npwr;
    retired_tables *next;
};

void retire_shift_pwx(rimbel_flags *flags)
{
    // Call this before build_shift_tables, which overwrites both the pointer and pwx. The entry
    // keeps its own pwx and npwr because clear_tables needs the old sizes later.
    if (!flags->tables_borrowed && flags->shift_pwx) {
        retired_tables *r = (retired_tables *)checked_malloc(sizeof(retired_tables));
        *r = {flags->shift_pwx, flags->pwx, flags->npwr, flags->retired};
        flags->retired = r;
    }
    flags->tables_borrowed = 0;
    flags->shift_pwx = NULL;
    flags->npwr = 0;
    flags->nblocks = 0;
}

static void free_retired(rimbel_flags *flags)
{
    while (flags->retired) {
        retired_tables *r = flags->retired;
        flags->retired = r->next;
        clear_tables(r->tables, r->pwx, r->npwr);
        free(r);
    }
}

void initialize_heap_flags(rimbel_flags *flags, uint64_t deg)
{
    flags->cur_deg = deg;
    build_shift_tables(flags, deg);
    allocate_work_buffers(flags, deg + 1);
}

void allocate_work_buffers(rimbel_flags *flags, uint64_t len)
{
    // The length is stored because clear_poly must later clear exactly as many integers as were
    // initialised here.
    flags->tmpol_len = len;
    flags->tmpol = new_poly(len);
    flags->tmpol_desc = new_poly(len);
    flags->Values = new_poly(2);
}

void free_heap_flags(rimbel_flags *flags)
{
    unallocate_shift_pwx(flags);
    free_retired(flags);
    clear_poly(flags->tmpol, flags->tmpol_len);
    clear_poly(flags->tmpol_desc, flags->tmpol_len);
    clear_poly(flags->Values, 2);
    // With the pointers null and the counts zero, a second call finds nothing left to free.
    flags->tmpol = flags->tmpol_desc = flags->Values = NULL;
    flags->tmpol_len = 0;
}

void free_intervals(interval *roots, uint64_t n)
{
    if (roots == NULL) return;
    for (uint64_t i = 0; i < n; i++) mpz_clear(roots[i].numer);
    free(roots);
}
