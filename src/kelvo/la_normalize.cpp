// Inverses modulo p and normalisation of new rows to a leading coefficient 1.
#include "kelvo/la.h"

// Extended Euclid on (p, val mod p). Invariant: s0 * val = r0 and s1 * val = r1 modulo p;
// the last nonzero remainder is gcd(val, p) = 1 for a prime p and val not divisible by it,
// and its cofactor, brought into [0, p), is the inverse.
uint64_t mod_p_inverse(const int64_t val, const int64_t p)
{
    int64_t r0 = p;
    int64_t r1 = val % p;
    if (r1 < 0) r1 += p;
    int64_t s0 = 0;
    int64_t s1 = 1;
    int64_t inv = 0;
    while (r1 != 0) {
        inv = s1 < 0 ? s1 + p : s1;
        const int64_t q = r0 / r1;
        const int64_t r = r0 - q * r1;
        r0 = r1;
        r1 = r;
        const int64_t s = s0 - q * s1;
        s0 = s1;
        s1 = s;
    }
    return (uint64_t)inv;
}

cf32_t mod_p_inverse_32(const int64_t val, const int64_t p)
{
    return (cf32_t)mod_p_inverse(val, p);
}
cf16_t mod_p_inverse_16(const int32_t val, const int32_t p)
{
    return (cf16_t)mod_p_inverse(val, p);
}
cf8_t mod_p_inverse_8(const int16_t val, const int16_t p)
{
    return (cf8_t)mod_p_inverse(val, p);
}

// Multiplies row[from, len) by inv modulo p: the first os entries one by one, then by four.
template <typename CF>
static void scale_row(CF *row, const len_t from, const len_t os, const len_t len, const uint64_t inv, const uint64_t p)
{
    len_t j = from;
    for (; j < os && j < len; ++j) row[j] = (CF)((row[j] * inv) % p);
    for (; j + 4 <= len; j += 4) {
        row[j] = (CF)((row[j] * inv) % p);
        row[j + 1] = (CF)((row[j + 1] * inv) % p);
        row[j + 2] = (CF)((row[j + 2] * inv) % p);
        row[j + 3] = (CF)((row[j + 3] * inv) % p);
    }
    for (; j < len; ++j) row[j] = (CF)((row[j] * inv) % p);
}

template <typename CF> static CF *normalize_row(CF *row, const len_t os, const len_t len, const uint32_t fc)
{
    if (len == 0 || row[0] == 1) return row;
    const uint64_t inv = mod_p_inverse(row[0], fc);
    scale_row<CF>(row, 1, os, len, inv, fc);
    row[0] = 1;
    return row;
}

cf32_t *normalize_sparse_matrix_row_ff_32(cf32_t *row, const len_t os, const len_t len, const uint32_t fc)
{
    return normalize_row<cf32_t>(row, os, len, fc);
}
cf16_t *normalize_sparse_matrix_row_ff_16(cf16_t *row, const len_t os, const len_t len, const uint32_t fc)
{
    return normalize_row<cf16_t>(row, os, len, fc);
}
cf8_t *normalize_sparse_matrix_row_ff_8(cf8_t *row, const len_t os, const len_t len, const uint32_t fc)
{
    return normalize_row<cf8_t>(row, os, len, fc);
}

cf32_t *normalize_dense_matrix_row_ff_32(cf32_t *row, const len_t len, const uint32_t fc)
{
    return normalize_row<cf32_t>(row, len % 4, len, fc);
}
cf16_t *normalize_dense_matrix_row_ff_16(cf16_t *row, const len_t len, const uint32_t fc)
{
    return normalize_row<cf16_t>(row, len % 4, len, fc);
}
cf8_t *normalize_dense_matrix_row_ff_8(cf8_t *row, const len_t len, const uint32_t fc)
{
    return normalize_row<cf8_t>(row, len % 4, len, fc);
}
