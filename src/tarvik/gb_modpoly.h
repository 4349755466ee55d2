// The store of a basis over the rationals under lifting: per element, the residues of its
// coefficients on the staircase monomials, one column per prime, and the lifted integers.
#pragma once

#include "kelvo/data.h"

#include <cstdint>

#include <gmp.h>

// One element. Slot j stands for staircase monomial j, j < len; a slot the element does
// not use keeps the residue 0.
struct modpolys_struct {
    uint32_t len;
    uint32_t **cf_32; // per slot, alloc residues (column = stored prime)
    mpz_t *cf_zz;     // per slot, Chinese remainder (scratch of the final reconstruction)
    mpz_t *cf_qq;     // per slot, numerator (2j) and denominator (2j + 1)
    mpz_t lm;         // leading coefficient of the integer form: 1 until lifted
};
typedef modpolys_struct modpolys_t[1];

struct gb_modpoly_struct {
    uint32_t alloc;
    uint32_t nprimes;
    uint64_t *primes;
    uint64_t *cf_64;
    uint32_t ld;
    int nv;
    int32_t *mb;  // staircase, nv exponents each, increasing
    int32_t *ldm; // leading monomials, nv exponents each
    modpolys_t *modpolys;
};
typedef gb_modpoly_struct gb_modpoly_t[1];

// alloc prime columns, ld elements with slot counts lens; takes basis over, copies lm.
void gb_modpoly_init(gb_modpoly_t modgbs, uint32_t alloc, const uint32_t *lens, int nv, uint32_t ld,
                     const int32_t *lm, int32_t *basis);
// newalloc more prime columns for the elements from start on.
void gb_modpoly_realloc(gb_modpoly_t modgbs, uint32_t newalloc, uint32_t start);
void gb_modpoly_clear(gb_modpoly_t modgbs);

// Stores the residues of bs modulo fc as column nprimes for elements start .. ld-1. 0 (and
// nothing counted) when an element is missing or a term is no staircase monomial, which
// makes the prime unusable; else 1.
int modpgbs_set(gb_modpoly_t modgbs, const bs_t *bs, const ht_t *ht, uint32_t fc, const int32_t *basis,
                int64_t dquot, int32_t *mgb, uint32_t start, int32_t elim);

// Largest bit length over the lifted integers; 0 for an empty store.
long max_bit_size_gb(const gb_modpoly_t modgbs);

// Residue of element i at slot j for column c.
static inline uint32_t modpoly_residue(const gb_modpoly_t modgbs, uint32_t i, uint32_t j, uint32_t c)
{
    return modgbs->modpolys[i]->cf_32[j][c];
}
