// The coefficient-width layer: which kernel class a characteristic falls into, where the
// coefficient lists of one width live in a basis or a matrix, and the one switch that maps
// a run's width to a template instantiation. Every width family is one template over its
// coefficient type; only this header turns a run-time width into that type.
#pragma once

#include <limits>
#include <type_traits>

#include "kelvo/data.h"

// Kernel classes. Coefficients are stored in 8, 16 or 32 bits (0: rationals); the 32-bit
// storage has three row kernels by the size of p: products of a 17-bit residue and a
// 32-bit multiplier fit the lazy 64-bit accumulator, 31-bit primes need one fold per
// row, and primes of 32 bits need a fold per term.
enum kernel_class_t : int32_t {
    KERNEL_QQ = 0,
    KERNEL_FF_8 = 8,
    KERNEL_FF_16 = 16,
    KERNEL_17_BIT = 17,
    KERNEL_31_BIT = 31,
    KERNEL_32_BIT = 32,
};

// First primes of the 31-bit and 32-bit kernel classes (32-bit storage only).
constexpr uint32_t KERNEL_31_BIT_FROM = 262144;      // 2^18
constexpr uint32_t KERNEL_32_BIT_FROM = 2147483648u; // 2^31

// Storage width of a characteristic: 0 (rationals), 8, 16 or 32 bits.
static inline int32_t coefficient_width(const uint32_t fc)
{
    if (fc == 0) return 0;
    if (fc <= 255) return 8;
    if (fc <= 65535) return 16;
    return 32;
}

// True for the storage widths a run may carry: 0 (rationals), 8, 16 and 32.
static inline bool is_coefficient_width(const int32_t w)
{
    return w == 0 || w == 8 || w == 16 || w == 32;
}

// Kernel class of a characteristic.
static inline kernel_class_t kernel_class(const uint32_t fc)
{
    switch (coefficient_width(fc)) {
    case 0: return KERNEL_QQ;
    case 8: return KERNEL_FF_8;
    case 16: return KERNEL_FF_16;
    default: break;
    }
    if (fc < KERNEL_31_BIT_FROM) return KERNEL_17_BIT;
    return fc < KERNEL_32_BIT_FROM ? KERNEL_31_BIT : KERNEL_32_BIT;
}

// Kernel class of a 32-bit storage run whatever the characteristic (the algorithms that
// keep 32-bit coefficients below 2^16 use the 17-bit kernels there).
static inline kernel_class_t kernel_class_32(const uint32_t fc)
{
    if (fc < KERNEL_31_BIT_FROM) return KERNEL_17_BIT;
    return fc < KERNEL_32_BIT_FROM ? KERNEL_31_BIT : KERNEL_32_BIT;
}

// True when the residues modulo fc fit the storage of CF (the prime-field types only).
template <typename CF> constexpr bool width_holds(const uint32_t fc)
{
    return fc != 0 && (uint64_t)fc - 1 <= (uint64_t)std::numeric_limits<CF>::max();
}

// The coefficient lists of width CF (cf8_t, cf16_t, cf32_t or mpz_t) of a basis or a matrix.
template <typename CF> struct width_lists;
template <> struct width_lists<cf8_t> {
    static cf8_t **&of(bs_t *bs) { return bs->cf_8; }
    static cf8_t *const *of(const bs_t *bs) { return bs->cf_8; }
    static cf8_t **&of(mat_t *mat) { return mat->cf_8; }
    static cf8_t *const *of(const mat_t *mat) { return mat->cf_8; }
};
template <> struct width_lists<cf16_t> {
    static cf16_t **&of(bs_t *bs) { return bs->cf_16; }
    static cf16_t *const *of(const bs_t *bs) { return bs->cf_16; }
    static cf16_t **&of(mat_t *mat) { return mat->cf_16; }
    static cf16_t *const *of(const mat_t *mat) { return mat->cf_16; }
};
template <> struct width_lists<cf32_t> {
    static cf32_t **&of(bs_t *bs) { return bs->cf_32; }
    static cf32_t *const *of(const bs_t *bs) { return bs->cf_32; }
    static cf32_t **&of(mat_t *mat) { return mat->cf_32; }
    static cf32_t *const *of(const mat_t *mat) { return mat->cf_32; }
};
template <> struct width_lists<mpz_t> {
    static mpz_t **&of(bs_t *bs) { return bs->cf_qq; }
    static mpz_t *const *of(const bs_t *bs) { return bs->cf_qq; }
    static mpz_t **&of(mat_t *mat) { return mat->cf_qq; }
    static mpz_t *const *of(const mat_t *mat) { return mat->cf_qq; }
};

// coefficients<CF>(bs) / coefficients<CF>(mat): the list, assignable for mutable records.
template <typename CF, typename R> inline decltype(auto) coefficients(R *r) { return width_lists<CF>::of(r); }

// Calls f(CF{}) with CF the coefficient type of a prime-field storage width (8, 16, 32).
// Callers write [&](auto tag) { using CF = decltype(tag); ... }. Dispatch happens here, once
// per call, never inside the loops of the instantiated code.
template <typename F> inline decltype(auto) dispatch_width(const int32_t ff_bits, F &&f)
{
    switch (ff_bits) {
    case 8: return f(cf8_t{});
    case 16: return f(cf16_t{});
    default: return f(cf32_t{});
    }
}
