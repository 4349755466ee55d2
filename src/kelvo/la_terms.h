// Elimination steps of the lazy accumulator and the eight-term loop of 32-bit coefficients,
// shared by the F4 kernels and those of saturation, signatures and normal forms.
#pragma once

#include "kelvo/data.h"

#include <immintrin.h>

#include <type_traits>

// e += (p - v)·k.
struct additive_step {
    static inline uint64_t factor(const uint64_t v, const uint64_t p) { return p - v; }
    static inline void apply(int64_t &e, const uint64_t f, const uint64_t k, const int64_t) { e += (int64_t)(f * k); }
};

// e -= v·k, then e += p² if e went negative.
struct subtractive_step {
    static inline uint64_t factor(const uint64_t v, const uint64_t) { return v; }
    static inline void apply(int64_t &e, const uint64_t f, const uint64_t k, const int64_t p2)
    {
        e -= (int64_t)(f * k);
        e += (e >> 63) & p2;
    }
};

// Eight 32-bit coefficients per step: two groups of four 32x32->64 products, combined with the
// eight accumulator entries of their columns.
template <class S>
inline void sparse_terms_by_eight(int64_t *dr, const hm_t *cols, const cf32_t *cfs, const len_t len, const uint64_t f,
                                  const int64_t p2)
{
    const len_t os = len % 8;
    len_t j = 0;
    for (; j < os; ++j) S::apply(dr[cols[j]], f, cfs[j], p2);
    const __m256i vf = _mm256_set1_epi64x((long long)f);
    const __m256i vp2 = _mm256_set1_epi64x(p2);
    const __m256i zero = _mm256_setzero_si256();
    alignas(32) int64_t ev[4];
    alignas(32) int64_t od[4];
    for (; j < len; j += 8) {
        const hm_t *t = cols + j;
        const __m256i k = _mm256_loadu_si256((const __m256i *)(cfs + j));
        const __m256i pe = _mm256_mul_epu32(k, vf);
        const __m256i po = _mm256_mul_epu32(_mm256_srli_epi64(k, 32), vf);
        __m256i ee = _mm256_setr_epi64x(dr[t[0]], dr[t[2]], dr[t[4]], dr[t[6]]);
        __m256i eo = _mm256_setr_epi64x(dr[t[1]], dr[t[3]], dr[t[5]], dr[t[7]]);
        if constexpr (std::is_same_v<S, subtractive_step>) {
            ee = _mm256_sub_epi64(ee, pe);
            eo = _mm256_sub_epi64(eo, po);
            ee = _mm256_add_epi64(ee, _mm256_and_si256(_mm256_cmpgt_epi64(zero, ee), vp2));
            eo = _mm256_add_epi64(eo, _mm256_and_si256(_mm256_cmpgt_epi64(zero, eo), vp2));
        } else {
            ee = _mm256_add_epi64(ee, pe);
            eo = _mm256_add_epi64(eo, po);
        }
        _mm256_store_si256((__m256i *)ev, ee);
        _mm256_store_si256((__m256i *)od, eo);
        dr[t[0]] = ev[0];
        dr[t[1]] = od[0];
        dr[t[2]] = ev[1];
        dr[t[3]] = od[1];
        dr[t[4]] = ev[2];
        dr[t[5]] = od[2];
        dr[t[6]] = ev[3];
        dr[t[7]] = od[3];
    }
}
