// Sparse-dense echelon forms through the slot linear_algebra as the per-prime rule fills it:
// option 1 gives exactly the rows of option 2; options 42 and 43 satisfy the soundness
// invariant (and give the exact rows above 2^30); the coefficient slots number the output.
#include "kelvo/engine_ops.h"
#include "kelvo/la.h"
#include "la_matrix_util.h"

#include <gtest/gtest.h>

#include <set>

using namespace la_test;

namespace {

struct run_result {
    std::vector<sparse_t> rows;
    int64_t zerored;
};

// Runs option laopt on the matrix and checks the output layout: row l uses slot l for the
// sparse-dense forms, terms lie in the right block, leading columns decrease.
template <typename CF> run_result run_option(f4_matrix<CF> &m, const uint32_t laopt, const int nthrds)
{
    reset_function_pointers(m.p, laopt);
    stat_t st{};
    st.fc = m.p;
    st.nthrds = nthrds;
    linear_algebra(&m.mat, &m.bs, &st);
    for (len_t i = 0; i < m.mat.np; ++i) {
        const hm_t *r = m.mat.tr[i];
        if (laopt != 2 && laopt != 44) {
            EXPECT_EQ(r[ROW_COEFFS], i) << "slot of output row " << i;
        }
        EXPECT_GE(r[ROW_HEADER_WORDS], m.ncl);
        if (i > 0) {
            EXPECT_GT(m.mat.tr[i - 1][ROW_HEADER_WORDS], r[ROW_HEADER_WORDS]);
        }
    }
    for (len_t k = 0; k < m.mat.nru; ++k) EXPECT_EQ(m.mat.rr[k], nullptr);
    return {m.new_rows(), st.num_zerored};
}

// Every output row lies in the exact row space, leads an exact pivot column, and when as
// many rows as the exact rank came out they are the exact rows.
bool sound(const std::vector<sparse_t> &got, const std::vector<sparse_t> &want, const len_t nc, const uint32_t p,
           const std::string &what)
{
    std::set<len_t> leads;
    for (const sparse_t &r : want) leads.insert(r[0].first);
    for (const sparse_t &g : got) {
        EXPECT_TRUE(!g.empty() && g[0].second == 1 && leads.count(g[0].first)) << what << ": invented or not monic";
        dense_t d(nc, 0);
        for (auto &[c, v] : g) d[c] = v;
        for (const sparse_t &r : want) {
            const uint64_t f = d[r[0].first];
            if (f == 0) continue;
            for (auto &[c, v] : r) d[c] = (d[c] + p - mulmod(f, v, p)) % p;
        }
        EXPECT_EQ(to_sparse(d), sparse_t{}) << what << ": outside the row space";
    }
    if (got.size() != want.size()) return false;
    EXPECT_EQ(got, want) << what;
    return true;
}

// Rows to reduce that all share their first right-block column after reduction.
template <typename CF> void add_colliding_rows(f4_matrix<CF> &m, const len_t n, std::mt19937_64 &rng)
{
    std::vector<hm_t *> tr(m.mat.tr, m.mat.tr + m.mat.nrl);
    for (len_t i = 0; i < n; ++i) {
        m.lower.push_back(random_terms(m.ncl, 1 + rng() % (m.p - 1), m.nc, 0.4, m.p, rng));
        tr.push_back(new_row(m.lower.back(), m.store.add_array(m.lower.back())));
    }
    basis_list<CF>(m.bs) = m.store.arrays.data();
    free(m.mat.tr);
    m.mat.tr = (hm_t **)malloc(std::max<size_t>(tr.size(), 1) * sizeof(hm_t *));
    std::copy(tr.begin(), tr.end(), m.mat.tr);
    m.mat.nrl = (len_t)tr.size();
    m.mat.nr = m.mat.nru + m.mat.nrl;
}

} // namespace

TEST(LaSparseDense, OptionsAgreeWithTheExactSparseForm)
{
    const std::vector<shape> shapes = {{0, 1, 1, 0.5},    {1, 0, 2, 0.5},     {3, 4, 5, 0.6},  {10, 25, 30, 0.3},
                                       {40, 12, 60, 0.1}, {25, 60, 70, 0.05}, {60, 40, 90, 0.2}, {5, 1, 6, 0.5}};
    uint64_t seed = 300;
    for_each_width([&](const uint32_t p, auto tag) {
        using CF = decltype(tag);
        if (p > 3037000499u) return;
        for (const shape &sh : shapes)
            for (const int nthrds : {1, 2, 8}) {
                const uint64_t s = seed++;
                std::mt19937_64 r0(s);
                f4_matrix<CF> exact(p, sh, r0);
                const std::vector<sparse_t> want = exact.expected_new_rows();
                const run_result two = run_option(exact, 2, 1);
                ASSERT_EQ(two.rows, want);
                for (const uint32_t laopt : {1u, 42u, 43u}) {
                    std::mt19937_64 rng(s);
                    f4_matrix<CF> m(p, sh, rng);
                    if (sh.ncr > 0 && rng() % 2) add_colliding_rows(m, 6, rng);
                    const std::vector<sparse_t> w = m.expected_new_rows();
                    const run_result got = run_option(m, laopt, nthrds);
                    const std::string what = "-l " + std::to_string(laopt) + " p=" + std::to_string(p) +
                                             " nrl=" + std::to_string(m.mat.nrl) + " t=" + std::to_string(nthrds);
                    EXPECT_EQ(got.zerored, (int64_t)m.mat.nrl - (int64_t)got.rows.size()) << what;
                    const bool full = sound(got.rows, w, m.nc, p, what);
                    if (laopt == 1 || p > (1u << 30)) {
                        EXPECT_TRUE(full) << what;
                    }
                }
            }
    });
}

TEST(LaSparseDense, AllRowsReducingToZeroAndNoRows)
{
    for (const len_t nrl : {0u, 30u})
        for (const uint32_t laopt : {1u, 42u, 43u}) {
            std::mt19937_64 rng(nrl + laopt);
            f4_matrix<cf32_t> m(1073741827, {30, 20, nrl, 0.2}, rng, true);
            reset_function_pointers(m.p, laopt);
            stat_t st{};
            st.fc = m.p;
            st.nthrds = 3;
            st.info_level = 2;
            ::testing::internal::CaptureStdout();
            linear_algebra(&m.mat, &m.bs, &st);
            char line[64];
            snprintf(line, sizeof line, "%7u new %7u zero", 0u, nrl);
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), line) << laopt;
            EXPECT_EQ(m.mat.np, 0u);
            EXPECT_EQ(st.num_zerored, (int64_t)nrl);
        }
}

// Two rows with the same first column: the first becomes a direct pivot, the second is reduced
// by it; a row with one free entry becomes a pivot of one coefficient and a one-term row.
TEST(LaSparseDense, DirectPivotsInterreductionAndConversion)
{
    const uint32_t p = 65521;
    reset_function_pointers(p, 1);
    mat_t mat{};
    mat.ncl = 2;
    mat.ncr = 4;
    mat.nc = 6;
    // Reducers: columns 0 and 1; rows: x0 + 2·c2 + c5, 3·c2 + c3, c5 (columns relative to nc).
    std::vector<sparse_t> upper = {{{0, 1}, {2, 5}}, {{1, 1}, {5, 7}}};
    std::vector<sparse_t> lower = {{{0, 1}, {2, 2}, {5, 1}}, {{2, 3}, {3, 1}}, {{5, 1}}};
    std::vector<cf16_t *> arrays;
    std::vector<hm_t *> rr, tr;
    for (auto *part : {&upper, &lower})
        for (const sparse_t &s : *part) {
            cf16_t *a = (cf16_t *)malloc(s.size() * sizeof(cf16_t));
            for (size_t j = 0; j < s.size(); ++j) a[j] = (cf16_t)s[j].second;
            (part == &upper ? rr : tr).push_back(new_row(s, (len_t)arrays.size()));
            arrays.push_back(a);
        }
    bs_t bs{};
    bs.cf_16 = arrays.data();
    mat.rr = rr.data();
    mat.tr = (hm_t **)malloc(tr.size() * sizeof(hm_t *));
    std::copy(tr.begin(), tr.end(), mat.tr);
    mat.nru = 2;
    mat.nrl = 3;
    stat_t st{};
    st.fc = p;
    st.nthrds = 1;
    cf16_t **drs = sparse_AB_CD_linear_algebra_ff_16(&mat, &bs, &st);
    ASSERT_EQ(mat.np, 3u);
    // Row 0 reduced: (2 - 5)·c2 + c5 → right block [p - 3, 0, 0, 1].
    EXPECT_EQ(std::vector<cf16_t>(drs[0], drs[0] + 4), (std::vector<cf16_t>{p - 3, 0, 0, 1}));
    EXPECT_EQ(std::vector<cf16_t>(drs[1], drs[1] + 4), (std::vector<cf16_t>{3, 1, 0, 0}));
    EXPECT_EQ(std::vector<cf16_t>(drs[2], drs[2] + 4), (std::vector<cf16_t>{0, 0, 0, 1}));
    std::vector<cf16_t *> nps(4, nullptr);
    // Direct pivots: row 0 at column 0, row 1 collides with it, row 2 at column 3.
    nps[0] = drs[0];
    nps[3] = (cf16_t *)realloc(drs[2], sizeof(cf16_t));
    nps[3][0] = 1;
    normalize_dense_matrix_row_ff_16(nps[0], 4, p);
    cf16_t *tbr[] = {drs[1]};
    free(drs);
    exact_dense_linear_algebra_ff_16(nps.data(), tbr, 1, 4, &st);
    // Row 1 minus 3·(pivot 0) leaves c3 + (3·inv(3))·c5·... at column 1.
    ASSERT_NE(nps[1], nullptr);
    EXPECT_EQ(nps[1][0], 1);
    interreduce_dense_matrix_ff_16(nps.data(), 4, p);
    EXPECT_EQ(std::vector<cf16_t>(nps[3], nps[3] + 1), std::vector<cf16_t>{1});
    EXPECT_EQ(std::vector<cf16_t>(nps[0], nps[0] + 4), (std::vector<cf16_t>{1, 0, 0, 0}));
    EXPECT_EQ(std::vector<cf16_t>(nps[1], nps[1] + 3), (std::vector<cf16_t>{1, 0, 0}));
    mat.np = 3;
    convert_to_sparse_matrix_rows_ff_16(&mat, nps.data());
    const std::vector<std::vector<len_t>> want_cols = {{5}, {3}, {2}};
    for (len_t l = 0; l < 3; ++l) {
        const hm_t *r = mat.tr[l];
        EXPECT_EQ(r[ROW_COEFFS], l);
        EXPECT_EQ(r[ROW_LENGTH], 1u);
        EXPECT_EQ(r[ROW_UNROLL_REST], 1u);
        EXPECT_EQ(std::vector<len_t>(r + ROW_HEADER_WORDS, r + ROW_HEADER_WORDS + 1), want_cols[l]);
        EXPECT_EQ(mat.cf_16[l][0], 1);
        free(mat.tr[l]);
        free(mat.cf_16[l]);
    }
    for (cf16_t *d : nps) free(d);
    free(mat.tr);
    free(mat.cf_16);
    for (cf16_t *a : arrays) free(a);
}
