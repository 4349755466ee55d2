// Monomial hash tables.
#pragma once

#include "kelvo/data.h"
#include "kelvo/invariant.h"

#include <immintrin.h>

ht_t *initialize_basis_hash_table(stat_t *st);
ht_t *initialize_secondary_hash_table(const ht_t *bht, const stat_t *st);
ht_t *copy_hash_table(const ht_t *bht, const stat_t *st);
void free_hash_table(ht_t **htp);
void free_shared_hash_data(ht_t *ht);
void full_free_hash_table(ht_t **htp);
void enlarge_hash_table(ht_t *ht);
void calculate_divmask(ht_t *ht);
void reset_hash_table_indices(ht_t *ht, const hi_t *hcm, const len_t len);
void reset_hash_table(ht_t *bht, bs_t *bs, ps_t *ps, stat_t *st);
void clear_hash_table(ht_t *ht);

hi_t insert_in_hash_table(const exp_t *a, ht_t *ht);
// Single-threaded insertion when the caller already has the hash value (linear hash).
hi_t insert_in_hash_table_with_value(const exp_t *a, const val_t h, ht_t *ht);
// Index of vector a with hash value h, or 0 when absent; only reads, so several threads
// may search at once while nobody inserts.
hi_t find_in_hash_table(const exp_t *a, const val_t h, const ht_t *ht);
len_t check_insert_in_hash_table(const exp_t *a, val_t h, ht_t *ht);
hi_t check_lm_divisibility_and_insert_in_hash_table(const exp_t *a, ht_t *ht, const bs_t *bs);
void insert_in_basis_hash_table_pivots(hm_t *row, ht_t *bht, const ht_t *sht, const hi_t *hcm,
                                       const stat_t *st);

// Enlarges the table until it has room for n more entries.
static inline void ensure_hash_table_room(ht_t *ht, const hl_t n)
{
    while (ht->esz - ht->eld < n) enlarge_hash_table(ht);
}

static inline val_t hash_of_vector(const exp_t *a, const ht_t *ht)
{
    val_t h = 0;
    for (len_t j = 0; j < ht->evl; ++j) h += (val_t)a[j] * ht->rn[j];
    return h;
}

static inline sdm_t divmask_of_vector(const exp_t *a, const ht_t *ht)
{
    sdm_t res = 0;
    len_t ctr = 0;
    for (len_t i = 0; i < ht->ndv; ++i) {
        const exp_t e = a[ht->dv[i]];
        for (len_t k = 0; k < ht->bpv; ++k, ++ctr) {
            if ((sdm_t)e >= ht->dm[ctr]) res |= (sdm_t)1 << ctr;
        }
    }
    return res;
}

// True when the vector a divides b (all words, degree words included); eight words per step.
static inline int vector_divides(const exp_t *a, const exp_t *b, const len_t evl)
{
    if (evl < 8) {
        for (len_t j = 0; j < evl; ++j)
            if (a[j] > b[j]) return 0;
        return 1;
    }
    len_t j = 0;
    for (;; j += 8) {
        // The last step overlaps the previous one instead of reading past the vectors.
        if (j + 8 > evl) j = evl - 8;
        const __m128i x = _mm_loadu_si128((const __m128i *)(a + j));
        const __m128i y = _mm_loadu_si128((const __m128i *)(b + j));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_max_epu16(x, y), y)) != 0xFFFF) return 0;
        if (j + 8 == evl) return 1;
    }
}

// The divisor-mask filter: 0 proves that a monomial of mask ma does not divide one of mask
// mb. Bit k of a mask is set when some exponent reaches the k-th bound, so a bit of ma
// missing from mb means an exponent of the first exceeds the second's. Loops over many
// candidate divisors test this before they touch an exponent vector (vector_divides).
static inline int mask_admits_division(const sdm_t ma, const sdm_t mb)
{
    return (ma & ~mb) == 0;
}

// True when the vectors a and b are equal; eight words per step.
static inline int vectors_equal(const exp_t *a, const exp_t *b, const len_t evl)
{
    if (evl < 8) {
        for (len_t j = 0; j < evl; ++j)
            if (a[j] != b[j]) return 0;
        return 1;
    }
    len_t j = 0;
    for (;; j += 8) {
        if (j + 8 > evl) j = evl - 8;
        const __m128i x = _mm_loadu_si128((const __m128i *)(a + j));
        const __m128i y = _mm_loadu_si128((const __m128i *)(b + j));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(x, y)) != 0xFFFF) return 0;
        if (j + 8 == evl) return 1;
    }
}

// Exponent vector of entry e: all vectors lie in one block, so no pointer is loaded.
static inline const exp_t *entry_vector(const ht_t *ht, const hi_t e)
{
    TARVIK_ASSERT(e < ht->esz);
    return ht->ev[0] + (size_t)e * ht->evl;
}

// Brings the first map slot of hash value h towards the cache.
static inline void prefetch_map_slot(const ht_t *ht, const val_t h)
{
    __builtin_prefetch(ht->hmap + (h & (ht->hsz - 1)));
}

// Words of an exponent vector that variable v (0-based) raises: its exponent and the degree
// word of its block.
struct variable_words {
    len_t exp;
    len_t deg;
};
static inline variable_words words_of_variable(const ht_t *ht, const len_t v)
{
    if (ht->ebl == 0 || v + 1 < ht->ebl) return {v + 1, 0};
    return {v + 2, ht->ebl};
}
