// Exact sparse echelon forms and the final interreduction against a naive dense Gaussian
// elimination modulo p, for every width and kernel class and for several thread counts.
#include "kelvo/basis.h"
#include "kelvo/la.h"
#include "kelvo/width.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

typedef std::vector<uint64_t> dense_t;

// A row as (column, coefficient) pairs in increasing column order.
typedef std::vector<std::pair<len_t, uint64_t>> sparse_t;

uint64_t mulmod(const uint64_t a, const uint64_t b, const uint64_t p)
{
    return (uint64_t)((unsigned __int128)a * b % p);
}

uint64_t invmod(uint64_t a, const uint64_t p)
{
    uint64_t r = 1, e = p - 2;
    for (a %= p; e; e >>= 1, a = mulmod(a, a, p))
        if (e & 1) r = mulmod(r, a, p);
    return r;
}

// Reduced row echelon form modulo p; returns the nonzero rows with their pivot columns.
std::vector<dense_t> naive_rref(std::vector<dense_t> m, const uint64_t p, std::vector<len_t> &pivots)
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
        for (size_t i = 0; i < m.size(); ++i) {
            if (i == r || m[i][c] == 0) continue;
            const uint64_t f = m[i][c];
            for (len_t t = c; t < nc; ++t) m[i][t] = (m[i][t] + p - mulmod(f, m[r][t], p)) % p;
        }
        pivots.push_back(c);
        r++;
    }
    m.resize(r);
    return m;
}

sparse_t to_sparse(const dense_t &d)
{
    sparse_t s;
    for (len_t c = 0; c < d.size(); ++c)
        if (d[c] != 0) s.emplace_back(c, d[c]);
    return s;
}

// The known-pivot kernel of the 32-bit width for a prime, as the table of operations picks it.
auto kernel_for_prime(const uint32_t p)
{
    switch (kernel_class_32(p)) {
    case KERNEL_17_BIT: return reduce_dense_row_by_known_pivots_sparse_17_bit;
    case KERNEL_31_BIT: return reduce_dense_row_by_known_pivots_sparse_31_bit;
    default: return reduce_dense_row_by_known_pivots_sparse_32_bit;
    }
}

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

hm_t *new_row(const sparse_t &terms, const len_t slot)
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
    std::vector<CF *> arrays;
    std::vector<len_t> lengths;
    explicit row_store(const uint32_t prime) : p(prime) {}
    ~row_store()
    {
        for (CF *a : arrays) free(a);
    }
    len_t add_array(const sparse_t &terms)
    {
        CF *a = (CF *)malloc(std::max<size_t>(terms.size(), 1) * sizeof(CF));
        for (size_t j = 0; j < terms.size(); ++j) a[j] = (CF)terms[j].second;
        arrays.push_back(a);
        lengths.push_back((len_t)terms.size());
        return (len_t)arrays.size() - 1;
    }
};

// Random terms after a leading column.
sparse_t random_terms(const len_t lead, const uint64_t lead_cf, const len_t nc, const double density, const uint32_t p,
                      std::mt19937_64 &rng)
{
    std::uniform_real_distribution<double> u(0, 1);
    sparse_t t = {{lead, lead_cf}};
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
            const int kind = only_dependent ? 1 : (int)(rng() % 8);
            if (kind == 0 || kind == 1) {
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
        coefficients<CF>(&bs) = store.arrays.data();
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

const std::vector<uint32_t> primes_8 = {251, 2, 3};
const std::vector<uint32_t> primes_16 = {65521, 257};
const std::vector<uint32_t> primes_32 = {65537, 262139, 262147, 1073741827, 2147483647, 2147483659u, 4294967291u};

template <typename F> void for_each_width(F f)
{
    for (const uint32_t p : primes_8) f(p, cf8_t{});
    for (const uint32_t p : primes_16) f(p, cf16_t{});
    for (const uint32_t p : primes_32) f(p, cf32_t{});
}

template <typename CF>
void check_echelon_form(const uint32_t p, const shape &sh, const uint64_t seed, const std::vector<int> &threads)
{
    const kernel_slot slot(kernel_for_prime(p));
    std::vector<sparse_t> first;
    for (const int nthrds : threads) {
        std::mt19937_64 rng(seed);
        f4_matrix<CF> m(p, sh, rng);
        const std::vector<sparse_t> want = m.expected_new_rows();
        stat_t st{};
        st.fc = p;
        st.nthrds = nthrds;
        st.num_zerored = 5;
        linear_algebra_of_width<CF>(&m.mat, &m.bs, &st);
        const std::string what = "p=" + std::to_string(p) + " ncl=" + std::to_string(sh.ncl) +
                                 " ncr=" + std::to_string(sh.ncr) + " nrl=" + std::to_string(sh.nrl) +
                                 " threads=" + std::to_string(nthrds);
        ASSERT_EQ(m.mat.np, want.size()) << what;
        EXPECT_EQ(m.mat.nr, m.mat.np) << what;
        EXPECT_EQ(m.mat.sz, m.mat.np) << what;
        EXPECT_EQ(st.num_zerored, 5 + (int64_t)m.mat.nrl - (int64_t)m.mat.np) << what;
        const std::vector<sparse_t> got = m.new_rows();
        EXPECT_EQ(got, want) << what;
        if (first.empty()) first = got;
        EXPECT_EQ(got, first) << what << ": thread counts disagree";
        for (len_t k = 0; k < m.mat.nru; ++k) EXPECT_EQ(m.mat.rr[k], nullptr) << what;
    }
}

} // namespace

TEST(LaExactSparse, MatchesNaiveEchelonFormForEveryWidthAndClass)
{
    const std::vector<shape> shapes = {{0, 1, 1, 0.5},    {1, 0, 2, 0.5},     {3, 4, 5, 0.6},   {10, 25, 30, 0.3},
                                       {40, 12, 60, 0.1}, {25, 60, 70, 0.05}, {60, 40, 90, 0.2}};
    uint64_t seed = 1;
    for_each_width([&](const uint32_t p, auto tag) {
        for (const shape &sh : shapes) check_echelon_form<decltype(tag)>(p, sh, seed++, {1, 2, 8});
    });
}

// Many rows with the same leading column race for its pivot slot.
TEST(LaExactSparse, RowsRacingForOnePivotGiveTheSameRows)
{
    for (const uint32_t p : {65521u, 1073741827u}) {
        for (int rep = 0; rep < 3; ++rep) {
            std::vector<std::vector<sparse_t>> results;
            for (const int nthrds : {1, 2, 8}) {
                std::mt19937_64 r2(100 + rep);
                auto run = [&](auto tag) {
                    using CF = decltype(tag);
                    const kernel_slot slot(kernel_for_prime(p));
                    f4_matrix<CF> m(p, {10, 40, 0, 0.3}, r2);
                    // Rows with leading column ncl + 3 and random tails.
                    std::vector<hm_t *> tr;
                    for (int i = 0; i < 200; ++i) {
                        m.lower.push_back(random_terms(m.ncl + 3, 1 + r2() % (p - 1), m.nc, 0.3, p, r2));
                        tr.push_back(new_row(m.lower.back(), m.store.add_array(m.lower.back())));
                    }
                    coefficients<CF>(&m.bs) = m.store.arrays.data();
                    free(m.mat.tr);
                    m.mat.tr = (hm_t **)malloc(tr.size() * sizeof(hm_t *));
                    std::copy(tr.begin(), tr.end(), m.mat.tr);
                    m.mat.nrl = (len_t)tr.size();
                    m.mat.nr = m.mat.nru + m.mat.nrl;
                    const std::vector<sparse_t> want = m.expected_new_rows();
                    stat_t st{};
                    st.fc = p;
                    st.nthrds = nthrds;
                    linear_algebra_of_width<CF>(&m.mat, &m.bs, &st);
                    const std::vector<sparse_t> got = m.new_rows();
                    EXPECT_EQ(got, want) << "p=" << p << " threads=" << nthrds;
                    results.push_back(got);
                };
                if (p < 65536)
                    run(cf16_t{});
                else
                    run(cf32_t{});
            }
            EXPECT_EQ(results[1], results[0]);
            EXPECT_EQ(results[2], results[0]);
        }
    }
}

TEST(LaExactSparse, EveryRowReducingToZeroGivesNoNewRows)
{
    uint64_t seed = 7;
    for_each_width([&](const uint32_t p, auto tag) {
        using CF = decltype(tag);
        const kernel_slot slot(kernel_for_prime(p));
        std::mt19937_64 rng(seed++);
        f4_matrix<CF> m(p, {30, 20, 40, 0.2}, rng, true);
        stat_t st{};
        st.fc = p;
        st.nthrds = 4;
        linear_algebra_of_width<CF>(&m.mat, &m.bs, &st);
        EXPECT_EQ(m.mat.np, 0u) << p;
        EXPECT_EQ(m.mat.nr, 0u) << p;
        EXPECT_EQ(st.num_zerored, 40) << p;
    });
}

TEST(LaExactSparse, NoRowsToReduceReportsZeroNewAndZeroReductions)
{
    std::mt19937_64 rng(9);
    for_each_width([&](const uint32_t p, auto tag) {
        using CF = decltype(tag);
        const kernel_slot slot(kernel_for_prime(p));
        f4_matrix<CF> m(p, {12, 5, 0, 0.4}, rng);
        stat_t st{};
        st.fc = p;
        st.nthrds = 2;
        st.info_level = 2;
        ::testing::internal::CaptureStdout();
        linear_algebra_of_width<CF>(&m.mat, &m.bs, &st);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "      0 new       0 zero");
        EXPECT_EQ(m.mat.np, 0u);
        EXPECT_EQ(st.num_zerored, 0);
        EXPECT_GE(st.la_rtime, 0.0);
    });
}

// A 17-bit prime through the 17-, 31- and 32-bit kernels, a 31-bit prime through the 31- and
// 32-bit ones: the same rows, and the kernels' counters agree.
TEST(LaExactSparse, KernelClassesGiveTheSameRows)
{
    const std::vector<decltype(reduce_dense_row_by_known_pivots_sparse_ff_32)> kernels = {
        reduce_dense_row_by_known_pivots_sparse_17_bit, reduce_dense_row_by_known_pivots_sparse_31_bit,
        reduce_dense_row_by_known_pivots_sparse_32_bit};
    for (const uint32_t p : {65537u, 262139u, 262147u, 2147483647u}) {
        std::vector<std::vector<sparse_t>> rows;
        std::vector<uint64_t> reds;
        for (size_t k = p <= 262143 ? 0 : 1; k < kernels.size(); ++k) {
            const kernel_slot slot(kernels[k]);
            std::mt19937_64 rng(p);
            f4_matrix<cf32_t> m(p, {50, 50, 80, 0.1}, rng);
            stat_t st{};
            st.fc = p;
            st.nthrds = 1;
            exact_sparse_linear_algebra_ff_32(&m.mat, &m.bs, &st);
            rows.push_back(m.new_rows());
            reds.push_back(st.application_nr_red);
        }
        for (size_t k = 1; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k], rows[0]) << "p=" << p;
            EXPECT_EQ(reds[k], reds[0]) << "p=" << p;
        }
        EXPECT_GT(reds[0], 0u);
    }
}

namespace {

// A basis as final interreduction receives it: monic rows with distinct leading columns,
// coefficients in a real basis record so that it can also be released.
template <typename CF> struct basis_rows {
    uint32_t p;
    len_t nc;
    std::vector<sparse_t> rows;
    bs_t *bs;
    mat_t mat{};
    stat_t st{};

    basis_rows(const uint32_t prime, const len_t ncols, const len_t nrows, const double density, std::mt19937_64 &rng)
        : p(prime), nc(ncols)
    {
        st.ff_bits = sizeof(CF) * 8;
        st.init_bs_sz = (int32_t)nrows + 1;
        st.fc = p;
        bs = initialize_basis(&st);
        std::vector<len_t> leads(nc);
        for (len_t c = 0; c < nc; ++c) leads[c] = c;
        std::shuffle(leads.begin(), leads.end(), rng);
        leads.resize(nrows);
        std::sort(leads.begin(), leads.end());
        mat.rr = (hm_t **)malloc(std::max<len_t>(nrows, 1) * sizeof(hm_t *));
        for (len_t i = 0; i < nrows; ++i) {
            rows.push_back(random_terms(leads[i], 1, nc, density, p, rng));
            CF *a = (CF *)malloc(rows[i].size() * sizeof(CF));
            for (size_t j = 0; j < rows[i].size(); ++j) a[j] = (CF)rows[i][j].second;
            coefficients<CF>(bs)[i] = a;
            bs->hm[i] = new_row(rows[i], i);
            mat.rr[i] = new_row(rows[i], i);
        }
        bs->ld = nrows;
        mat.nr = mat.nru = nrows;
        mat.nc = mat.ncr = nc;
    }
    ~basis_rows()
    {
        CF **mcf = coefficients<CF>(&mat);
        for (len_t i = 0; i < mat.np; ++i) {
            free(mcf[mat.tr[i][ROW_COEFFS]]);
            free(mat.tr[i]);
        }
        free(mcf);
        free(mat.tr);
        free(mat.rr);
        free_basis(&bs);
    }
    std::vector<sparse_t> expected() const
    {
        std::vector<dense_t> m;
        for (const sparse_t &s : rows) {
            dense_t d(nc, 0);
            for (auto &[c, v] : s) d[c] = v;
            m.push_back(d);
        }
        std::vector<len_t> piv;
        std::vector<sparse_t> want;
        for (const dense_t &d : naive_rref(m, p, piv)) want.push_back(to_sparse(d));
        return want;
    }
    std::vector<sparse_t> result()
    {
        CF **mcf = coefficients<CF>(&mat);
        std::vector<sparse_t> got;
        for (len_t i = 0; i < mat.np; ++i) {
            const hm_t *r = mat.tr[i];
            EXPECT_EQ(r[ROW_COEFFS], r[ROW_HEADER_WORDS]) << "slot is the leading column";
            EXPECT_EQ(r[ROW_UNROLL_REST], r[ROW_LENGTH] % 4);
            sparse_t s;
            for (len_t j = 0; j < r[ROW_LENGTH]; ++j) s.emplace_back(r[ROW_HEADER_WORDS + j], mcf[r[ROW_COEFFS]][j]);
            got.push_back(s);
        }
        return got;
    }
};

} // namespace

TEST(LaInterreduce, MatchesNaiveReducedBasis)
{
    uint64_t seed = 40;
    for_each_width([&](const uint32_t p, auto tag) {
        using CF = decltype(tag);
        const kernel_slot slot(kernel_for_prime(p));
        for (const auto &[nc, nr, density] : std::vector<std::tuple<len_t, len_t, double>>{
                 {1, 1, 0.5}, {9, 4, 0.5}, {40, 20, 0.3}, {120, 70, 0.1}, {60, 60, 0.2}}) {
            for (const int free_basis : {0, 1}) {
                std::mt19937_64 rng(seed++);
                basis_rows<CF> b(p, nc, nr, density, rng);
                const std::vector<sparse_t> want = b.expected();
                interreduce_of_width<CF>(&b.mat, b.bs, &b.st, free_basis);
                EXPECT_EQ(b.mat.np, nr);
                EXPECT_EQ(b.mat.rr, nullptr);
                EXPECT_EQ(b.result(), want) << "p=" << p << " nc=" << nc << " nr=" << nr;
                if (free_basis) {
                    EXPECT_EQ(b.bs->ld, 0u);
                    for (len_t i = 0; i < nr; ++i) EXPECT_EQ(coefficients<CF>(b.bs)[i], nullptr);
                } else {
                    EXPECT_EQ(b.bs->ld, nr);
                }
            }
        }
    });
}

TEST(LaInterreduce, SingleRowIsUnchanged)
{
    for_each_width([&](const uint32_t p, auto tag) {
        using CF = decltype(tag);
        const kernel_slot slot(kernel_for_prime(p));
        std::mt19937_64 rng(p);
        basis_rows<CF> b(p, 30, 1, 0.5, rng);
        interreduce_of_width<CF>(&b.mat, b.bs, &b.st, 1);
        ASSERT_EQ(b.mat.np, 1u);
        EXPECT_EQ(b.result(), b.rows) << p;
    });
}
