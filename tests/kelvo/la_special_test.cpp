// Kernels of saturation steps: every element is a relation modulo the basis, and they are
// independent; the second phase on two equal rows.
#include "special_util.h"

#include "kelvo/basis.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/la_special.h"
#include "kelvo/nf.h"
#include "kelvo/order.h"
#include "kelvo/saturation.h"
#include "kelvo/symbol.h"

#include <gtest/gtest.h>

#include <cstring>

// Runs compute_kernel_sat_ff_32 and checks the kernel elements it returns, whose columns number
// the multiplier rows. The first test builds two equal rows by hand, so the only relation is their
// difference. The second computes a basis, takes the real steps of a saturation up to the kernel,
// and rebuilds each element as a polynomial that must reduce to zero modulo that basis. It then
// confirms by elimination that the elements are independent, and unwinds the step in order, since
// the run's tables are needed until its end.
TEST(SaturationKernel, TwoEqualRowsGiveOnePivotAndTheElementOneMinusOne)
{
    const uint32_t p = 65537;
    stat_t st{};
    // These fields are filled before initialize_basis because it takes its settings from st.
    st.fc = p;
    st.ff_bits = 32;
    st.nthrds = 1;
    st.init_bs_sz = 4;
    bs_t *sat = initialize_basis(&st);
    bs_t *kernel = initialize_basis(&st);
    for (bl_t i = 0; i < 2; ++i) {
        hm_t *row = (hm_t *)calloc(ROW_HEADER_WORDS + 2, sizeof(hm_t));
        // Both rows are 3·c0 + 5·c1 and differ only in multiplier and coefficient slot, which lets
        // the kernel tell them apart.
        row[ROW_MULTIPLIER] = i;
        row[ROW_COEFFS] = i;
        row[ROW_UNROLL_REST] = 2;
        row[ROW_LENGTH] = 2;
        row[ROW_HEADER_WORDS] = 0;
        row[ROW_HEADER_WORDS + 1] = 1;
        sat->hm[i] = row;
        sat->cf_32[i] = (cf32_t *)malloc(2 * sizeof(cf32_t));
        sat->cf_32[i][0] = 3;
        sat->cf_32[i][1] = 5;
    }
    // The rows were stored directly, so the count is set by hand.
    sat->ld = 2;
    mat_t mat{};
    // With ncl and nru zero there are no reducers, so sat can also stand in as the basis argument.
    mat.nc = mat.ncr = 2;
    testing::internal::CaptureStdout();
    compute_kernel_sat_ff_32(sat, &mat, kernel, sat, &st);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("        normal form time "), std::string::npos);
    ASSERT_EQ(kernel->ld, 1u);
    const hm_t *k = kernel->hm[0];
    ASSERT_EQ(k[ROW_LENGTH], 2u);
    EXPECT_EQ(k[ROW_HEADER_WORDS], 0u);
    EXPECT_EQ(k[ROW_HEADER_WORDS + 1], 1u);
    EXPECT_EQ(kernel->cf_32[k[ROW_COEFFS]][0], 1u);
    // Row 0 minus row 1 vanishes, so the element is (1, -1), and -1 is stored as p - 1 = 65536.
    EXPECT_EQ(kernel->cf_32[k[ROW_COEFFS]][1], p - 1);
    // Both rows stay reduced; the kernel owns its element.
    EXPECT_NE(sat->hm[0], nullptr);
    EXPECT_NE(sat->hm[1], nullptr);
    free_basis(&kernel);
    free_basis(&sat);
}

TEST(SaturationKernel, ElementsAreIndependentRelationsModuloTheBasis)
{
    const uint32_t p = 1073741827;
    const std::vector<std::string> vars = {"x", "y", "z", "w"};
    struct kernel_case {
        std::vector<std::string> polys;  // the ideal, then φ
        deg_t deg;
    };
    // Each φ has a multiple in its ideal, so the kernel cannot be empty: x·(y - z), y·x, and
    // x·(y^2 + y·w - z·y - z·w). The last needs multipliers of degree 2, hence the larger bound.
    const std::vector<kernel_case> cases = {
        {{"x*y-x*z", "x*w^2+y", "x"}, 2},
        {{"x*y", "x*z", "y^2-w^2", "y"}, 2},
        {{"x*y^2+x*y*w-x*z*y-x*z*w", "z^3-w", "x"}, 3},
    };
    for (const auto &c : cases) {
        for (int threads : {1, 8}) {
            const flat_system sys = system_of(vars, p, c.polys);
            engine_run e(sys, 1, threads);
            core_gba(&e.bs, &e.bht, &e.st);
            const std::vector<naive_poly> gb = listed_to_naive(e.bs, e.bht);
            bs_t *satc = initialize_basis(e.st);
            const int32_t n = (int32_t)sys.lens.size();
            // The range n - 1 to n imports only the last polynomial, φ.
            import_input_data_nf_ff_32(satc, e.bht, e.st, n - 1, n, sys.lens.data(), sys.exps.data(), sys.cfs.data());
            satc->ld = 1;
            const naive_poly phi = row_to_naive(satc->hm[0], satc->cf_32[0], e.bht);
            sat_run_t run;
            start_saturation_run(&run, e.bs, satc, e.bht, e.st);
            // The order matters: multipliers give the rows, preprocessing adds the reducers, and
            // only then are all columns known. The maps hcm and hcmm made here are needed again
            // below to read the kernel and undo the numbering.
            update_multipliers(&run.qb, &run.qdim, &run.bht, &run.sht, run.sat, e.st, e.bs, c.deg);
            select_saturation(run.sat, run.mat, e.st, run.sht, run.bht);
            symbolic_preprocessing(run.mat, e.bs, e.st, run.sht, NULL, run.bht);
            convert_hashes_to_columns_sat(&run.hcm, run.mat, run.sat, e.st, run.sht);
            convert_multipliers_to_columns(&run.hcmm, run.sat, e.st, run.bht);
            qsort(run.mat->rr, run.mat->nru, sizeof(hm_t *), matrix_row_cmp_decreasing);
            const len_t nm = run.sat->ld;
            testing::internal::CaptureStdout();
            compute_kernel_sat_ff_32(run.sat, run.mat, run.kernel, e.bs, e.st);
            testing::internal::GetCapturedStdout();
            ASSERT_GT(run.kernel->ld, 0u) << c.polys[0] << " with " << threads;
            const auto ord = order_drl();
            std::vector<std::vector<uint64_t>> vecs;
            for (bl_t i = 0; i < run.kernel->ld; ++i) {
                const hm_t *k = run.kernel->hm[i];
                const cf32_t *kc = run.kernel->cf_32[k[ROW_COEFFS]];
                // v keeps the element as a dense vector for the rank check, while acc sums its
                // multipliers times φ.
                std::vector<uint64_t> v(nm, 0);
                std::map<monomial, uint64_t> acc;
                for (len_t j = 0; j < k[ROW_LENGTH]; ++j) {
                    const hm_t col = k[ROW_HEADER_WORDS + j];
                    if (j > 0) {
                        // Strictly increasing columns also mean no column repeats, so a plain
                        // assignment to v[col] loses nothing.
                        EXPECT_GT(col, k[ROW_HEADER_WORDS + j - 1]);
                    }
                    v[col] = kc[j];
                    const exp_t *m = run.bht->ev[run.hcmm[col]];
                    for (const auto &t : phi.terms) {
                        monomial mm = t.first;
                        // Variable exponents start at index 1 in the hash table's vector but at 0
                        // in the naive monomial.
                        for (size_t w = 0; w < mm.size(); ++w) mm[w] += m[w + 1];
                        acc[mm] = (acc[mm] + t.second * kc[j]) % p;
                    }
                }
                EXPECT_EQ(kc[0], 1u);
                naive_poly f;
                for (const auto &kv : acc)
                    if (kv.second) f.terms.push_back(kv);
                // The map sorts by its own comparison, so the terms are put into the order that
                // reduce is given.
                std::sort(f.terms.begin(), f.terms.end(), [&](const auto &a, const auto &b) { return ord(a.first, b.first); });
                EXPECT_TRUE(reduce(f, gb, p, ord).terms.empty()) << "kernel element " << i;
                vecs.push_back(v);
            }
            // Rank by elimination modulo p equals the number of elements.
            len_t rank = 0;
            for (len_t col = 0; col < nm && rank < vecs.size(); ++col) {
                size_t piv = rank;
                while (piv < vecs.size() && vecs[piv][col] == 0) ++piv;
                if (piv == vecs.size()) continue;
                std::swap(vecs[piv], vecs[rank]);
                mpz_t inv, a, m;
                mpz_inits(inv, a, m, NULL);
                mpz_set_ui(a, vecs[rank][col]);
                mpz_set_ui(m, p);
                mpz_invert(inv, a, m);
                const uint64_t iv = mpz_get_ui(inv);
                mpz_clears(inv, a, m, NULL);
                for (size_t r2 = rank + 1; r2 < vecs.size(); ++r2) {
                    const uint64_t f = vecs[r2][col] * iv % p;
                    // Adding (p - f) times the pivot row avoids negative unsigned values, and with
                    // p near 2^30 the sum stays near 2^60. With p = 7, pivot 3 and entry 2, iv is
                    // 5, f is 3, and 2 + 4·3 = 14 becomes 0.
                    for (len_t c2 = 0; c2 < nm; ++c2) vecs[r2][c2] = (vecs[r2][c2] + (p - f) * vecs[rank][c2]) % p;
                }
                rank++;
            }
            EXPECT_EQ(rank, run.kernel->ld);
            for (bl_t i = 0; i < run.kernel->ld; ++i) free(run.kernel->hm[i]);
            empty_kernel(run.kernel);
            // Rows go back from column numbers to hashes while both maps still exist.
            saturation_rows_from_columns(run.sat, run.hcm, run.hcmm, nm, run.bht);
            finish_saturation_step(&run);
            // The steps received the address of run.bht and may have replaced the table, so e
            // takes the current pointer before the run ends.
            e.bht = run.bht;
            end_saturation_run(&run);
        }
    }
}
