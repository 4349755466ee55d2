// Block product D += A * B^T modulo a prime against a naive 64-bit triple loop.
#include "fglm_test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// D is taken by value, so the caller's start matrix stays intact and can be handed to the kernel
// afterwards. B is stored as n rows of length l, that is, already transposed: entry (i, j) of the
// result is row i of A times row j of B.
std::vector<CF_t> naive_addmul_transpose(std::vector<CF_t> D, const std::vector<CF_t> &A,
                                         const std::vector<CF_t> &B, szmat_t m, szmat_t l, szmat_t n,
                                         uint64_t fc)
{
    for (szmat_t i = 0; i < m; i++)
        for (szmat_t j = 0; j < n; j++) {
            uint64_t acc = D[(size_t)i * n + j];
            // The cast widens the product before the multiplication, and the product is reduced
            // before acc is added, so the sum stays below twice the modulus and cannot wrap in 64
            // bits.
            for (szmat_t k = 0; k < l; k++) acc = (acc + (uint64_t)A[(size_t)i * l + k] * B[(size_t)j * l + k] % fc) % fc;
            D[(size_t)i * n + j] = (CF_t)acc;
        }
    return D;
}

} // namespace

// l below 64, a multiple of 64 and neither; the largest entries and random ones.
TEST(BlockProduct, AddmulTransposeMatchesNaiveProduct)
{
    const struct {
        szmat_t m, l, n;
    } shapes[] = {{1, 1, 1}, {3, 17, 5}, {4, 63, 16}, {2, 64, 3}, {5, 128, 16}, {3, 200, 7}, {7, 1000, 4}, {1, 4096, 2}};
    std::mt19937_64 rng(17);
    for (mod_t fc : {3u, 65521u, 1073741827u, 1518500183u}) {
        uint32_t red32, red64;
        fglm_reduction_constants(fc, &red32, &red64);
        // This is the quotient of 2^62 by fc, rounded down; fc = 3 gives 1537228672809129301.
        const uint64_t preinv = ((uint64_t)1 << 62) / fc;
        for (const auto &s : shapes)
            for (int fill = 0; fill < 2; fill++) {
                // With fill 0 each entry is fc - 1, which is -1 modulo fc. Each product is then 1,
                // so an entry of the result is l - 1 modulo fc: l = 17 and fc = 65521 give 16.
                auto entry = [&] { return fill == 0 ? (CF_t)(fc - 1) : (CF_t)(rng() % fc); };
                std::vector<CF_t> A((size_t)s.m * s.l), B((size_t)s.n * s.l), D((size_t)s.m * s.n);
                for (auto &x : A) x = entry();
                for (auto &x : B) x = entry();
                for (auto &x : D) x = entry();
                // The reference has to be computed first, because the kernel adds into D in place.
                const std::vector<CF_t> expected = naive_addmul_transpose(D, A, B, s.m, s.l, s.n, fc);
                _mod_mat_addmul_transpose_op(D.data(), A.data(), B.data(), s.m, s.l, s.n, fc, preinv, red32, red64);
                EXPECT_EQ(D, expected) << "fc " << fc << " m " << s.m << " l " << s.l << " n " << s.n
                                       << " fill " << fill;
            }
    }
}

// The unfinished block variant writes its texts and returns NULL; the caller lives on.
TEST(BlockProduct, BlockVariantReportsAndGivesNoParametrization)
{
    std::mt19937_64 rng(5);
    const mod_t p = 65521;
    fglm_case_t cs;
    ASSERT_TRUE(build_case(cs, evaluations(random_points(rng, 40, 3, p)), 3, p));
    testing::internal::CaptureStderr();
    param_t *param = nmod_fglm_compute(cs.matrix, p, cs.nvars, cs.nlins, cs.linvars.data(), cs.lineqs.data(),
                                       cs.squvars.data(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(param, nullptr);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The text after the last colon is a running time and is left open.
    EXPECT_EQ(err.rfind("Starts computation of matrix sequence\nMatrix sequence computed\nElapsed time : ", 0), 0u)
        << err;
    EXPECT_NE(err.find("\nImplementation to be completed\n"), std::string::npos) << err;

    testing::internal::CaptureStderr();
    // The matrix is still the one for 65521; only the modulus argument changes. The exact
    // comparison below also shows that no computation message comes before the refusal.
    param = nmod_fglm_compute(cs.matrix, 1518500213u, cs.nvars, cs.nlins, cs.linvars.data(), cs.lineqs.data(),
                              cs.squvars.data(), 0);
    EXPECT_EQ(param, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Prime 1518500213 is too large.\nOne needs to use update linear algebra fglm functions\n");
}
