// Exact sparse echelon forms and the final interreduction against a naive dense Gaussian
// elimination modulo p, for every width and kernel class and for several thread counts.
#include "kelvo/basis.h"
#include "kelvo/la.h"
#include "la_matrix_util.h"
#include "kelvo/width.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace la_test;

namespace {

// Runs one matrix through the elimination once per thread count. The rows, their number and the
// counters must match the naive result each time.
template <typename CF>
void check_echelon_form(const uint32_t p, const shape &sh, const uint64_t seed, const std::vector<int> &threads)
{
    const kernel_slot slot(kernel_for_prime(p));
    std::vector<sparse_t> first;
    for (const int nthrds : threads) {
        // Seeding anew inside the loop rebuilds the identical matrix, which is needed because each
        // run consumes its own.
        std::mt19937_64 rng(seed);
        f4_matrix<CF> m(p, sh, rng);
        // Taken before the elimination, which changes the matrix.
        const std::vector<sparse_t> want = m.expected_new_rows();
        stat_t st{};
        st.fc = p;
        st.nthrds = nthrds;
        // A nonzero start shows that the elimination adds to the counter and does not overwrite
        // it. With 30 rows to reduce and 25 new ones, it must end at 5 + 5 = 10.
        st.num_zerored = 5;
        linear_algebra_of_width<CF>(&m.mat, &m.bs, &st);
        const std::string what = "p=" + std::to_string(p) + " ncl=" + std::to_string(sh.ncl) +
                                 " ncr=" + std::to_string(sh.ncr) + " nrl=" + std::to_string(sh.nrl) +
                                 " threads=" + std::to_string(nthrds);
        // Each new row is a pivot, so np, nr and sz all have to agree afterwards.
        ASSERT_EQ(m.mat.np, want.size()) << what;
        EXPECT_EQ(m.mat.nr, m.mat.np) << what;
        EXPECT_EQ(m.mat.sz, m.mat.np) << what;
        EXPECT_EQ(st.num_zerored, 5 + (int64_t)m.mat.nrl - (int64_t)m.mat.np) << what;
        const std::vector<sparse_t> got = m.new_rows();
        EXPECT_EQ(got, want) << what;
        // If no row survives, first stays empty and the comparison still holds, as got is empty as
        // well.
        if (first.empty()) first = got;
        EXPECT_EQ(got, first) << what << ": thread counts disagree";
        // The known pivot rows are used up by the elimination; their slots must not keep stale
        // pointers.
        for (len_t k = 0; k < m.mat.nru; ++k) EXPECT_EQ(m.mat.rr[k], nullptr) << what;
    }
}

} // namespace

TEST(LaExactSparse, MatchesNaiveEchelonFormForEveryWidthAndClass)
{
    // The small shapes cover a matrix with no left columns and one with no right columns. The
    // larger ones vary density and have more rows to reduce than right columns, so some rows must
    // vanish.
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
    // One prime below 2^16 and one just above 2^30, to run the race in both 16-bit and 32-bit
    // coefficients.
    for (const uint32_t p : {65521u, 1073741827u}) {
        for (int rep = 0; rep < 3; ++rep) {
            std::vector<std::vector<sparse_t>> results;
            for (const int nthrds : {1, 2, 8}) {
                // The seed depends on rep alone, so the three thread counts get equal matrices and
                // their results can be compared.
                std::mt19937_64 r2(100 + rep);
                auto run = [&](auto tag) {
                    using CF = decltype(tag);
                    const kernel_slot slot(kernel_for_prime(p));
                    // Built with no rows to reduce; the 200 competing rows are added by hand
                    // below.
                    f4_matrix<CF> m(p, {10, 40, 0, 0.3}, r2);
                    // Rows with leading column ncl + 3 and random tails.
                    std::vector<hm_t *> tr;
                    // All rows start at column 13 of 50, so they span at most 37 dimensions and at
                    // least 163 of them must reduce to zero.
                    for (int i = 0; i < 200; ++i) {
                        // 1 + r2() % (p - 1) lies between 1 and p - 1, so the leading coefficient
                        // is never zero and the row really starts at this column.
                        m.lower.push_back(random_terms(m.ncl + 3, 1 + r2() % (p - 1), m.nc, 0.3, p, r2));
                        tr.push_back(new_row(m.lower.back(), m.store.add_array(m.lower.back())));
                    }
                    // Adding arrays can move the vector's storage, so the basis is pointed at it
                    // again once all rows are in.
                    coefficients<CF>(&m.bs) = m.store.arrays.data();
                    free(m.mat.tr);
                    // A malloc block, like the array it replaces, which was just released with
                    // free.
                    m.mat.tr = (hm_t **)malloc(tr.size() * sizeof(hm_t *));
                    std::copy(tr.begin(), tr.end(), m.mat.tr);
                    // The counts must cover the added rows before the expected result is computed
                    // and the elimination starts.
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
            // Whichever thread wins the pivot, the final rows are fully reduced and therefore
            // unique.
            EXPECT_EQ(results[1], results[0]);
            EXPECT_EQ(results[2], results[0]);
        }
    }
}

// The extra constructor argument asks for rows that depend on the known pivots. All 40 must
// vanish, leaving no pivots and a count of exactly 40.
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

// With nothing to reduce, the elimination must still finish its bookkeeping and print its
// statistics.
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
        // This level turns on the progress output, which is compared to the character: each number
        // is padded to seven columns and no newline follows.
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
    // Ordered from the narrowest to the widest kernel, so a start index is enough to leave out
    // those too narrow for p.
    const std::vector<decltype(reduce_dense_row_by_known_pivots_sparse_ff_32)> kernels = {
        reduce_dense_row_by_known_pivots_sparse_17_bit, reduce_dense_row_by_known_pivots_sparse_31_bit,
        reduce_dense_row_by_known_pivots_sparse_32_bit};
    for (const uint32_t p : {65537u, 262139u, 262147u, 2147483647u}) {
        std::vector<std::vector<sparse_t>> rows;
        std::vector<uint64_t> reds;
        // The first kernel is used up to 2^18 - 1 = 262143. Hence 65537 and 262139 run through
        // three kernels, while 262147 and 2147483647 start at the second.
        for (size_t k = p <= 262143 ? 0 : 1; k < kernels.size(); ++k) {
            const kernel_slot slot(kernels[k]);
            // Seeded with p and not with k, so each kernel meets the same matrix.
            std::mt19937_64 rng(p);
            f4_matrix<cf32_t> m(p, {50, 50, 80, 0.1}, rng);
            stat_t st{};
            st.fc = p;
            // With several threads the number of reductions can depend on which row claims a pivot
            // first; one thread makes the counters comparable.
            st.nthrds = 1;
            exact_sparse_linear_algebra_ff_32(&m.mat, &m.bs, &st);
            rows.push_back(m.new_rows());
            reds.push_back(st.application_nr_red);
        }
        for (size_t k = 1; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k], rows[0]) << "p=" << p;
            EXPECT_EQ(reds[k], reds[0]) << "p=" << p;
        }
        // Rules out counters that agree only because nothing was counted.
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

    // The width, size and characteristic in st must be set before initialize_basis reads them.
    // nrows must not exceed ncols, since each row needs a leading column of its own.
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
        // Keeping the front of a shuffled list gives distinct random columns; sorting puts the
        // rows in order of their leading column.
        leads.resize(nrows);
        std::sort(leads.begin(), leads.end());
        // At least one element is requested, because malloc(0) may return null.
        mat.rr = (hm_t **)malloc(std::max<len_t>(nrows, 1) * sizeof(hm_t *));
        for (len_t i = 0; i < nrows; ++i) {
            // The leading coefficient 1 makes the row monic.
            rows.push_back(random_terms(leads[i], 1, nc, density, p, rng));
            CF *a = (CF *)malloc(rows[i].size() * sizeof(CF));
            for (size_t j = 0; j < rows[i].size(); ++j) a[j] = (CF)rows[i][j].second;
            coefficients<CF>(bs)[i] = a;
            bs->hm[i] = new_row(rows[i], i);
            // Basis and matrix each get their own copy of the row, so either can be released
            // without the other. Both name coefficient slot i.
            mat.rr[i] = new_row(rows[i], i);
        }
        bs->ld = nrows;
        // All columns count as right columns and all rows as known pivots; there is no left part.
        mat.nr = mat.nru = nrows;
        mat.nc = mat.ncr = nc;
    }
    // Releases the output through the slot each row names, before the slot array itself goes.
    // After interreduction mat.rr is null, which free accepts.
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
    // Expands the rows to dense vectors and takes their reduced echelon form, which is unique and
    // so a fair reference for any elimination order.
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
    // Also checks the header of each output row: coefficients are filed under the leading column,
    // and the unroll remainder is the length modulo 4, for example 3 for seven terms.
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
        // In the 60 by 60 case every column is a leading column, so the tails cancel completely
        // and each row ends as a single term with coefficient 1.
        for (const auto &[nc, nr, density] : std::vector<std::tuple<len_t, len_t, double>>{
                 {1, 1, 0.5}, {9, 4, 0.5}, {40, 20, 0.3}, {120, 70, 0.1}, {60, 60, 0.2}}) {
            // Both modes must give the same kind of result; they differ in whether the input basis
            // is emptied.
            for (const int free_basis : {0, 1}) {
                std::mt19937_64 rng(seed++);
                basis_rows<CF> b(p, nc, nr, density, rng);
                const std::vector<sparse_t> want = b.expected();
                interreduce_of_width<CF>(&b.mat, b.bs, &b.st, free_basis);
                EXPECT_EQ(b.mat.np, nr);
                EXPECT_EQ(b.mat.rr, nullptr);
                EXPECT_EQ(b.result(), want) << "p=" << p << " nc=" << nc << " nr=" << nr;
                // The coefficient slots must be null after release, because the destructor still
                // calls free_basis on this record.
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

// A lone monic row has nothing to be reduced by, so the input itself is the expected result.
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
