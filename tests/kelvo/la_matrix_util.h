// Test helpers of the echelon forms: random F4 matrices over a prime field with their
// reduced row echelon form by a naive dense Gaussian elimination.
#pragma once

#include "kelvo/la.h"
#include "kelvo/width.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace la_test {

// Builds random matrices in the layout the echelon forms read, and works out the expected rows
// apart from them with plain dense arithmetic. A matrix keeps its input twice: as sparse_t lists
// for the naive elimination, and as header-plus-column rows whose coefficients sit in separate
// arrays. A test builds an f4_matrix, runs one form on mat and bs, then compares new_rows with
// expected_new_rows. The 32-bit kernel is a pointer shared by the whole program, so a kernel_slot
// has to be in scope before a run that depends on it.
typedef std::vector<uint64_t> dense_t;

// A row as (column, coefficient) pairs in increasing column order.
typedef std::vector<std::pair<len_t, uint64_t>> sparse_t;

inline uint64_t mulmod(const uint64_t a, const uint64_t b, const uint64_t p)
{
    return (uint64_t)((unsigned __int128)a * b % p);
}

// Raises a to the power p - 2 by repeated squaring, which by Fermat's little theorem inverts a
// nonzero a modulo a prime p. For a = 3 and p = 7 the exponent 5 is binary 101, so r becomes 3,
// then 3 * 4 mod 7 = 5, and 3 * 5 = 15 is 1 mod 7. For p = 2 the loop does not run and r = 1 is
// the inverse of 1.
inline uint64_t invmod(uint64_t a, const uint64_t p)
{
    uint64_t r = 1, e = p - 2;
    for (a %= p; e; e >>= 1, a = mulmod(a, a, p))
        if (e & 1) r = mulmod(r, a, p);
    return r;
}

// Reduced row echelon form modulo p; returns the nonzero rows with their pivot columns.
inline std::vector<dense_t> naive_rref(std::vector<dense_t> m, const uint64_t p, std::vector<len_t> &pivots)
{
    pivots.clear();
    const len_t nc = m.empty() ? 0 : (len_t)m[0].size();
    size_t r = 0;
    for (len_t c = 0; c < nc && r < m.size(); ++c) {
        size_t k = r;
        while (k < m.size() && m[k][c] == 0) ++k;
        if (k == m.size()) continue;
        std::swap(m[r], m[k]);
        const uint64_t inv = invmod(m[r][c], p);
        for (auto &v : m[r]) v = mulmod(v, inv, p);
        // Clearing the rows above the pivot as well as those below makes the form reduced, hence
        // unique, so tests can compare rows for equality.
        for (size_t i = 0; i < m.size(); ++i) {
            if (i == r || m[i][c] == 0) continue;
            const uint64_t f = m[i][c];
            // Columns left of c are skipped because the pivot row is zero there; adding p before
            // the subtraction keeps the unsigned value from wrapping.
            for (len_t t = c; t < nc; ++t) m[i][t] = (m[i][t] + p - mulmod(f, m[r][t], p)) % p;
        }
        pivots.push_back(c);
        r++;
    }
    m.resize(r);
    return m;
}

inline sparse_t to_sparse(const dense_t &d)
{
    sparse_t s;
    for (len_t c = 0; c < d.size(); ++c)
        if (d[c] != 0) s.emplace_back(c, d[c]);
    return s;
}

template <typename CF> CF **&basis_list(bs_t &b)
{
    return coefficients<CF>(&b);
}

// The known-pivot kernel of the 32-bit width for a prime, as the table of operations picks it.
inline auto kernel_for_prime(const uint32_t p)
{
    switch (kernel_class_32(p)) {
    case KERNEL_17_BIT: return reduce_dense_row_by_known_pivots_sparse_17_bit;
    case KERNEL_31_BIT: return reduce_dense_row_by_known_pivots_sparse_31_bit;
    default: return reduce_dense_row_by_known_pivots_sparse_32_bit;
    }
}

// Installs a kernel for one scope: saved takes the old pointer before the constructor body
// overwrites it, and the destructor puts it back, also when a failed ASSERT leaves the test early.
struct kernel_slot {
    decltype(reduce_dense_row_by_known_pivots_sparse_ff_32) saved;
    explicit kernel_slot(decltype(saved) k) : saved(reduce_dense_row_by_known_pivots_sparse_ff_32)
    {
        reduce_dense_row_by_known_pivots_sparse_ff_32 = k;
    }
    ~kernel_slot() { reduce_dense_row_by_known_pivots_sparse_ff_32 = saved; }
};

template <typename CF> void linear_algebra_of_width(mat_t *mat, const bs_t *bs, stat_t *st)
{
    if constexpr (sizeof(CF) == 1) exact_sparse_linear_algebra_ff_8(mat, bs, st);
    if constexpr (sizeof(CF) == 2) exact_sparse_linear_algebra_ff_16(mat, bs, st);
    if constexpr (sizeof(CF) == 4) exact_sparse_linear_algebra_ff_32(mat, bs, st);
}

template <typename CF> void interreduce_of_width(mat_t *mat, bs_t *bs, stat_t *st, int free_basis)
{
    if constexpr (sizeof(CF) == 1) interreduce_matrix_rows_ff_8(mat, bs, st, free_basis);
    if constexpr (sizeof(CF) == 2) interreduce_matrix_rows_ff_16(mat, bs, st, free_basis);
    if constexpr (sizeof(CF) == 4) interreduce_matrix_rows_ff_32(mat, bs, st, free_basis);
}

// Allocates header and column words in one block that the caller must free or hand on. The
// coefficients stay outside the row: slot is their array's index in the basis's list.
inline hm_t *new_row(const sparse_t &terms, const len_t slot)
{
    const len_t n = (len_t)terms.size();
    hm_t *r = (hm_t *)malloc((ROW_HEADER_WORDS + n) * sizeof(hm_t));
    r[ROW_DEGREE] = r[ROW_BASIS_INDEX] = r[ROW_MULTIPLIER] = 0;
    r[ROW_COEFFS] = slot;
    r[ROW_UNROLL_REST] = n % 4;
    r[ROW_LENGTH] = n;
    for (len_t j = 0; j < n; ++j) r[ROW_HEADER_WORDS + j] = terms[j].first;
    return r;
}

// Rows as a matrix holds them: term words and a coefficient array in the basis's list.
template <typename CF> struct row_store {
    uint32_t p;
    // The index into arrays and lengths is the slot a row keeps in ROW_COEFFS. The store owns the
    // arrays, so two rows may share a slot without a double free.
    std::vector<CF *> arrays;
    std::vector<len_t> lengths;
    explicit row_store(const uint32_t prime) : p(prime) {}
    ~row_store()
    {
        for (CF *a : arrays) free(a);
    }
    len_t add_array(const sparse_t &terms)
    {
        // At least one element is requested, because malloc(0) may return a null pointer.
        CF *a = (CF *)malloc(std::max<size_t>(terms.size(), 1) * sizeof(CF));
        for (size_t j = 0; j < terms.size(); ++j) a[j] = (CF)terms[j].second;
        arrays.push_back(a);
        lengths.push_back((len_t)terms.size());
        return (len_t)arrays.size() - 1;
    }
};

// Random terms after a leading column.
inline sparse_t random_terms(const len_t lead, const uint64_t lead_cf, const len_t nc, const double density, const uint32_t p,
                      std::mt19937_64 &rng)
{
    std::uniform_real_distribution<double> u(0, 1);
    sparse_t t = {{lead, lead_cf}};
    // Going upwards from lead keeps the columns increasing, and 1 + rng() % (p - 1) lies in 1 .. p
    // - 1, so no zero coefficient is stored.
    for (len_t c = lead + 1; c < nc; ++c)
        if (u(rng) < density) t.emplace_back(c, 1 + rng() % (p - 1));
    return t;
}

struct shape {
    len_t ncl, ncr, nrl;
    double density;
};

// An F4 matrix: reducer k monic with leading column k for every k < ncl; rows to reduce that
// are random, combinations of earlier rows (so that some reduce to zero), empty, or multiples
// of other columns that share an earlier row's coefficient array.
template <typename CF> struct f4_matrix {
    uint32_t p;
    len_t nc, ncl;
    row_store<CF> store;
    std::vector<sparse_t> upper, lower;
    bs_t bs{};
    mat_t mat{};

    f4_matrix(const uint32_t prime, const shape &sh, std::mt19937_64 &rng, const bool only_dependent = false)
        : p(prime), nc(sh.ncl + sh.ncr), ncl(sh.ncl), store(prime)
    {
        std::vector<hm_t *> rr, tr;
        for (len_t k = 0; k < ncl; ++k) {
            upper.push_back(random_terms(k, 1, nc, sh.density, p, rng));
            rr.push_back(new_row(upper.back(), store.add_array(upper.back())));
        }
        for (len_t i = 0; i < sh.nrl; ++i) {
            // Draws 4 to 7, half of them, give plain random rows, as does 3 while no array exists.
            // only_dependent fixes kind 1, combinations of reducers alone, which cannot add a
            // pivot.
            const int kind = only_dependent ? 1 : (int)(rng() % 8);
            if (kind == 0 || kind == 1) {
                // A skipped row leaves tr shorter than sh.nrl, so mat.nrl is taken from tr.size()
                // below.
                if (kind == 0 && lower.empty() && upper.empty()) continue;
                dense_t d(nc, 0);
                for (int j = 0; j < 3; ++j) {
                    const bool from_upper = kind == 1 || lower.empty() || rng() % 2;
                    if (from_upper && upper.empty()) continue;
                    const sparse_t &src = from_upper ? upper[rng() % upper.size()] : lower[rng() % lower.size()];
                    const uint64_t f = rng() % p;
                    for (auto &[c, v] : src) d[c] = (d[c] + mulmod(f, v, p)) % p;
                }
                lower.push_back(to_sparse(d));
                tr.push_back(new_row(lower.back(), store.add_array(lower.back())));
            } else if (kind == 2) {
                lower.push_back({});
                tr.push_back(new_row(lower.back(), store.add_array(lower.back())));
            } else if (kind == 3 && !store.arrays.empty()) {
                const len_t a = (len_t)(rng() % store.arrays.size());
                const len_t len = store.lengths[a];
                if (len == 0 || len > nc) continue;
                std::vector<len_t> cols(nc);
                // The first len entries of a shuffled column list are distinct random columns;
                // sorting restores the increasing order.
                for (len_t c = 0; c < nc; ++c) cols[c] = c;
                std::shuffle(cols.begin(), cols.end(), rng);
                cols.resize(len);
                std::sort(cols.begin(), cols.end());
                sparse_t t;
                for (len_t j = 0; j < len; ++j) t.emplace_back(cols[j], store.arrays[a][j]);
                lower.push_back(t);
                tr.push_back(new_row(t, a));
            } else {
                const len_t lead = (len_t)(rng() % nc);
                lower.push_back(random_terms(lead, 1 + rng() % (p - 1), nc, sh.density, p, rng));
                tr.push_back(new_row(lower.back(), store.add_array(lower.back())));
            }
        }
        // Set after the last add_array, since a growing vector moves its storage and would leave
        // this pointer dangling.
        basis_list<CF>(bs) = store.arrays.data();
        mat.rr = (hm_t **)malloc(std::max<size_t>(rr.size(), 1) * sizeof(hm_t *));
        std::copy(rr.begin(), rr.end(), mat.rr);
        mat.tr = (hm_t **)malloc(std::max<size_t>(tr.size(), 1) * sizeof(hm_t *));
        std::copy(tr.begin(), tr.end(), mat.tr);
        mat.nru = ncl;
        mat.nrl = (len_t)tr.size();
        mat.nr = mat.nru + mat.nrl;
        mat.sz = mat.nr;
        mat.nc = nc;
        mat.ncl = ncl;
        mat.ncr = sh.ncr;
    }

    ~f4_matrix()
    {
        // After a run the first np entries of tr are the new rows, with their coefficients in the
        // matrix's own list. The input coefficient arrays are left to store, and the input rows
        // are not freed here.
        CF **mcf = coefficients<CF>(&mat);
        for (len_t i = 0; i < mat.np; ++i) {
            free(mcf[mat.tr[i][ROW_COEFFS]]);
            free(mat.tr[i]);
        }
        free(mcf);
        free(mat.tr);
        free(mat.rr);
    }

    // The new rows of the reduced row echelon form, rightmost leading column first.
    std::vector<sparse_t> expected_new_rows() const
    {
        std::vector<dense_t> m;
        for (const auto *part : {&upper, &lower})
            for (const sparse_t &s : *part) {
                dense_t d(nc, 0);
                for (auto &[c, v] : s) d[c] = v;
                m.push_back(d);
            }
        std::vector<len_t> piv;
        const std::vector<dense_t> r = naive_rref(m, p, piv);
        std::vector<sparse_t> want;
        // naive_rref yields pivots in increasing order, so walking backwards puts the rightmost
        // first. Pivots below ncl are the reducers' columns and give no new row.
        for (size_t i = r.size(); i-- > 0;)
            if (piv[i] >= ncl) want.push_back(to_sparse(r[i]));
        return want;
    }

    std::vector<sparse_t> new_rows()
    {
        CF **mcf = coefficients<CF>(&mat);
        std::vector<sparse_t> got;
        for (len_t i = 0; i < mat.np; ++i) {
            const hm_t *r = mat.tr[i];
            EXPECT_EQ(r[ROW_UNROLL_REST], r[ROW_LENGTH] % 4);
            EXPECT_LT(r[ROW_COEFFS], mat.nrl);
            sparse_t s;
            for (len_t j = 0; j < r[ROW_LENGTH]; ++j) s.emplace_back(r[ROW_HEADER_WORDS + j], mcf[r[ROW_COEFFS]][j]);
            got.push_back(s);
        }
        return got;
    }
};

// The primes sit close to powers of two: 251 and 65521 are the largest below 2^8 and 2^16, and the
// 32-bit list has primes on both sides of 2^18 and 2^31.
const std::vector<uint32_t> primes_8 = {251, 2, 3};
const std::vector<uint32_t> primes_16 = {65521, 257};
const std::vector<uint32_t> primes_32 = {65537, 262139, 262147, 1073741827, 2147483647, 2147483659u, 4294967291u};

template <typename F> void for_each_width(F f)
{
    // The zero passed along matters only for its type, from which a generic lambda recovers CF by
    // decltype.
    for (const uint32_t p : primes_8) f(p, cf8_t{});
    for (const uint32_t p : primes_16) f(p, cf16_t{});
    for (const uint32_t p : primes_32) f(p, cf32_t{});
}

} // namespace la_test
