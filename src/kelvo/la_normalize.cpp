// Inverses modulo p and normalisation of new rows to a leading coefficient 1.
#include "kelvo/la.h"

// Extended Euclid on (p, val mod p); S is a signed type wide enough for p.
template <typename S> static S inverse_mod(S val, const S p)
{
    S r0 = p;
    S r1 = (S)(val % p);
    if (r1 < 0) r1 = (S)(r1 + p);
    S s0 = 0;
    S s1 = 1;
    S inv = 0;
    while (r1 != 0) {
        inv = s1 < 0 ? (S)(s1 + p) : s1;
        const S q = (S)(r0 / r1);
        const S r = (S)(r0 - q * r1);
        r0 = r1;
        r1 = r;
        const S s = (S)(s0 - q * s1);
        s0 = s1;
        s1 = s;
    }
    return inv;
}

cf32_t mod_p_inverse_32(const int64_t val, const int64_t p)
{
    return (cf32_t)inverse_mod<int64_t>(val, p);
}
cf16_t mod_p_inverse_16(const int32_t val, const int32_t p)
{
    return (cf16_t)inverse_mod<int32_t>(val, p);
}
cf8_t mod_p_inverse_8(const int16_t val, const int16_t p)
{
    return (cf8_t)inverse_mod<int16_t>(val, p);
}

template <typename CF> static CF inverse_of(const CF v, const uint32_t fc);
template <> cf32_t inverse_of<cf32_t>(const cf32_t v, const uint32_t fc)
{
    return mod_p_inverse_32(v, fc);
}
template <> cf16_t inverse_of<cf16_t>(const cf16_t v, const uint32_t fc)
{
    return mod_p_inverse_16(v, (int32_t)fc);
}
template <> cf8_t inverse_of<cf8_t>(const cf8_t v, const uint32_t fc)
{
    return mod_p_inverse_8(v, (int16_t)fc);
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
    const uint64_t inv = inverse_of<CF>(row[0], fc);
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
