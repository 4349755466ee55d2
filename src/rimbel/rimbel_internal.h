// Helpers shared by the files of the root isolation; not part of its interface.
#pragma once

#include "rimbel/librimbel.h"

// Number of blocks of sz coefficients a shift of degree deg uses: 2^floor(log2(deg/sz)).
uint64_t shift_block_count(uint64_t deg, uint64_t sz);
// Shifts each of the n blocks of sz coefficients by one on its own (the last block runs
// up to deg); with strip_content the binary content is removed around each shift.
void shift_blocks(mpz_t *upol, uint64_t deg, uint64_t sz, uint64_t n, bool strip_content,
                  unsigned int nthreads);
// Merges n shifted blocks into the shift of the whole polynomial with the tables
// (x+1)^(sz*2^i).
void merge_shifted_blocks(mpz_t *upol, uint64_t deg, mpz_t *tmpol, mpz_t **shift_pwx,
                          uint64_t sz, uint64_t n, bool strip_content, unsigned int nthreads);
// Sign variations of upol[deg], upol[deg-1], ..., upol[0], zeros skipped, stopping at 3.
int count_sign_variations(mpz_t *upol, uint64_t deg);
[[noreturn]] void rimbel_fail(const char *message);
// Threads worth starting for a pass over coefficients holding about `limbs` limbs: a
// parallel region costs microseconds, so short passes stay on the calling thread.
unsigned int threads_for_limbs(uint64_t limbs, unsigned int nthreads);
// Limbs held by upol[0 ... deg].
uint64_t poly_limbs(mpz_t *upol, uint64_t deg);
// Isolation of a polynomial with many dyadic roots: those are found modulo a prime and
// divided out, the rest is isolated by the bisection. Returns the sorted roots (sign_left
// not set), or NULL when the polynomial does not qualify.
interval *isolate_with_dyadic_roots(mpz_t *upol, uint64_t deg, uint64_t *nb_pos, uint64_t *nb_neg,
                                    rimbel_flags *flags);
void assign_sign_left(interval *roots, uint64_t n, mpz_t *upol, uint64_t deg);
// Divides all exact roots of `roots` out of P by one exact division by their product;
// the result equals that of dividing them out one by one. False when it could not.
bool divide_exact_roots_at_once(mpz_t *upol, uint64_t *deg, const interval *roots, uint64_t nbroots);
