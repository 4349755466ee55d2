// Records of the univariate real-root isolation.
#pragma once

#include <cstdint>
#include <gmp.h>

// One isolated real root. For k > 0 it is [numer/2^k, (numer+1)/2^k], for k <= 0
// [numer, numer + 2^-k]; isexact = 1 means the root is the left end (then k >= 0).
struct interval {
    mpz_t numer;
    int64_t k;
    uint32_t isexact;
    int32_t sign_left;  // sign of the polynomial just left of the root
};

// Settings, counters and work storage of one isolation run.
struct rimbel_flags {
    int search;            // < 0: positive side only, >= 1: negative side only, 0: both
    int64_t bound_pos;     // all positive roots lie below 2^bound_pos
    int64_t bound_neg;
    int sign;              // side being searched: 0 positive, 1 negative
    int prec_isole;        // refinement precision in bits (negative: none)
    int hasrealroots;      // 1: stop once one root is recorded
    uint64_t transl;       // Taylor shifts made by the bisection
    uint64_t node_looked;  // tree nodes visited
    uint64_t half_done;    // nodes resolved by the two-root case
    uint64_t cur_deg;      // degree the block size was computed from
    uint64_t pwx;          // block size of the Taylor shifts
    uint64_t nblocks;      // 2^floor(log2(cur_deg/pwx)), 0 without tables
    uint64_t npwr;         // number of tables, log2(nblocks)
    mpz_t **shift_pwx;     // table i: coefficients of (x+1)^(pwx*2^i)
    int tables_borrowed;   // 1: shift_pwx belongs to the record this one was forked from
    struct retired_tables *retired;  // tables replaced during the walk, released with the record
    const int *cancelled;  // nonzero: the subtree walked with this record holds no root
    uint64_t tmpol_len;    // coefficients in tmpol and tmpol_desc
    mpz_t *tmpol;          // product buffer of the Taylor shifts
    mpz_t *tmpol_desc;     // work polynomial of the Descartes test
    mpz_t *Values;         // two accumulators (evaluations at 1/2 and at 1)
    int last_count;        // previous Descartes count: 3 suggests a node rich in roots
    int pair_levels;       // ancestors in a row with two variations not separated by halving
    uint64_t jump_bits;    // levels of the next jump towards a pair of close roots (0: first)
    int float_walk;        // 1: subtrees may be walked on floating-point Bernstein coefficients
    int right_without_shift;  // 1: a right child may be decided from its left sibling, unshifted
    int64_t desc_drop;     // bits dropped from the shifted coefficients the last count left in
                           // tmpol_desc (0: exact), -1 when it left none
    float time_desc;
    float time_shift;
    unsigned int nthreads;
    unsigned int verbose;
    unsigned int print_stats;
};
