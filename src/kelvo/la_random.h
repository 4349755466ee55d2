// Random linear combinations of the probabilistic echelon forms: how the rows to reduce are
// cut into blocks, the bound that keeps a combination exact in a signed 64-bit accumulator,
// and the multipliers.
#pragma once

#include "kelvo/data.h"
#include "kelvo/width.h"

#include <cmath>
#include <cstdlib>

// Blocks of the n rows to reduce: nb = floor(sqrt(floor(n / 3))) + 1 blocks of rpb =
// ceil(n / nb) rows; block b holds rows b·rpb .. min((b + 1)·rpb, n) - 1 and may be empty.
struct block_schedule {
    len_t nb;
    len_t rpb;
    len_t first(const len_t b) const { return b * rpb; }
    len_t size(const len_t b, const len_t n) const
    {
        const uint64_t s = (uint64_t)b * rpb;
        if (s >= n) return 0;
        const uint64_t e = s + rpb;
        return (len_t)((e < n ? e : n) - s);
    }
};

static inline block_schedule random_blocks(const len_t n)
{
    block_schedule s;
    s.nb = (len_t)std::sqrt((double)(n / 3)) + 1;
    s.rpb = n / s.nb + (n % s.nb != 0);
    return s;
}

// The multiple of p added to an accumulator entry that turns negative while a combination
// is formed. p² for 8- and 16-bit coefficients; for 32-bit ones p² lowered by p·floor(p/2)
// while it exceeds 2^63, which for p² >= 2^63 leaves p(p + 1)/2.
static inline uint64_t combination_bound(const uint32_t p, const int32_t width)
{
    uint64_t mod2 = (uint64_t)p * p;
    if (width != 32) return mod2;
    while ((double)mod2 > 9223372036854775808.0) mod2 -= (uint64_t)p * (p / 2);
    return mod2;
}

// The largest multiplier m such that a·m < mod2 for every coefficient a < p: p - 1 while
// p² < 2^63 (mod2 = p²), floor(p/2) above (mod2 = p(p + 1)/2 > (p - 1)·floor(p/2)).
static inline uint64_t largest_multiplier(const uint32_t p)
{
    return (uint64_t)p * p < ((uint64_t)1 << 63) ? p - 1 : p / 2;
}

// A small generator of its own per block, so that no draw inside a parallel region takes the
// lock of the C library's generator; seeded from one draw of that generator per call, the
// multipliers of a block then depend only on that draw and the block's number.
struct multiplier_source {
    uint64_t state;
    multiplier_source(const uint64_t seed, const uint64_t block) : state(seed ^ (block * 0x9E3779B97F4A7C15ull)) {}
    // splitmix64
    inline uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [1, lim] for 1 <= lim < 2^32 (multiply-shift with rejection of the biased
    // low part).
    inline uint64_t draw(const uint64_t lim)
    {
        uint64_t m = (next() >> 32) * lim;
        if ((uint32_t)m < lim) {
            const uint32_t t = (uint32_t)(-(uint32_t)lim) % (uint32_t)lim;
            while ((uint32_t)m < t) m = (next() >> 32) * lim;
        }
        return (m >> 32) + 1;
    }
};

// One draw of the run's generator (seeded by the driver) for the per-block generators of one
// echelon form; taken outside any parallel region.
static inline uint64_t draw_run_seed()
{
    const uint64_t a = (uint64_t)rand();
    const uint64_t b = (uint64_t)rand();
    return (a << 31) ^ b;
}

// step(j) for j in [0, len): the first os one at a time, then four per step.
template <typename F> inline void by_four(const len_t os, const len_t len, F &&step)
{
    len_t j = 0;
    for (; j < os; ++j) step(j);
    for (; j < len; j += 4) {
        step(j);
        step(j + 1);
        step(j + 2);
        step(j + 3);
    }
}

// e -= a·mul, adding mod2 when e turned negative. Invariant: 0 <= e < mod2 before and
// after, since 0 <= a·mul < mod2.
inline void subtract_product(int64_t &e, const int64_t a, const int64_t mul, const int64_t mod2)
{
    const int64_t d = e - a * mul;
    e = d + ((d >> 63) & mod2);
}

// dr[c] -= a·mul for every term (c, a) of a sparse row.
template <typename CF>
inline void subtract_sparse_multiple(int64_t *dr, const hm_t *row, const CF *cf, const int64_t mul,
                                     const int64_t mod2)
{
    const hm_t *t = row + ROW_HEADER_WORDS;
    by_four(row[ROW_UNROLL_REST], row[ROW_LENGTH],
            [&](const len_t k) { subtract_product(dr[t[k]], (int64_t)cf[k], mul, mod2); });
}

// The same for a dense row of len coefficients.
template <typename CF>
inline void subtract_dense_multiple(int64_t *dr, const CF *cf, const len_t len, const int64_t mul, const int64_t mod2)
{
    by_four(len % 4, len, [&](const len_t k) { subtract_product(dr[k], (int64_t)cf[k], mul, mod2); });
}
