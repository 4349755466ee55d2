// The colon parametrization on quotients k[t]/(f) of points in shape position: the
// form N = g(t) that vanishes at all points but a few gives the parametrization of those
// points, after about 2T matrix steps.
#include "fglm_test_util.h"
#include "fglm/fglm_internal.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The algebra k[x, t]/(f(t), x - c(t)) of D points: staircase 1, t, ..., t^(D-1), one
// dense row (t^D mod f) and the forms of g, x*g and x^2*g for g = the product of (t - t_j)
// over the points left out of keep.
struct colon_case {
    uint64_t p;
    int64_t D;
    sp_matfglmcol_t mat{};
    std::vector<CF_t> dense, triv_idx, triv_pos, dense_idx, dst;
    std::vector<CF_t> leftvec;
    std::vector<std::vector<CF_t>> forms;
    std::vector<CF_t *> formp;
    std::vector<u64vec> kept;

    colon_case(std::mt19937_64 &rng, int64_t D_, int64_t keep, uint64_t p_) : p(p_), D(D_)
    {
        const std::vector<u64vec> pts = random_points(rng, D, 2, p);
        kept.assign(pts.begin(), pts.begin() + keep);
        nmod_poly_t f, g, c, h;
        nmod_poly_init(f, p);
        nmod_poly_init(g, p);
        nmod_poly_init(c, p);
        nmod_poly_init(h, p);
        u64vec ts, xs, out;
        for (const auto &pt : pts) {
            ts.push_back(pt[1]);
            xs.push_back(pt[0]);
        }
        for (int64_t j = keep; j < D; j++) out.push_back(ts[j]);
        nmod_poly_product_roots_nmod_vec(f, ts.data(), (slong)D);
        nmod_poly_product_roots_nmod_vec(g, out.data(), (slong)out.size());
        nmod_poly_interpolate_nmod_vec(c, ts.data(), xs.data(), (slong)D);
        // t^D mod f = -(f - t^D).
        dense.assign((size_t)D, 0);
        for (int64_t i = 0; i < D; i++) dense[i] = (CF_t)((p - nmod_poly_get_coeff_ui(f, i)) % p);
        for (int64_t i = 0; i + 1 < D; i++) {
            triv_idx.push_back((CF_t)i);
            triv_pos.push_back((CF_t)(i + 1));
        }
        dense_idx.push_back((CF_t)(D - 1));
        int64_t z = 0;
        while (z < D && dense[D - 1 - z] == 0) z++;
        dst.push_back((CF_t)z);
        mat.charac = (CF_t)p;
        mat.ncols = (szmat_t)D;
        mat.nrows = 1;
        mat.dense_mat = dense.data();
        mat.triv_idx = triv_idx.data();
        mat.triv_pos = triv_pos.data();
        mat.dense_idx = dense_idx.data();
        mat.dst = dst.data();
        leftvec = coefficients(g);
        nmod_poly_mulmod(h, c, g, f);
        forms.push_back(coefficients(h));
        nmod_poly_mulmod(h, c, h, f);
        forms.push_back(coefficients(h));
        for (auto &v : forms) formp.push_back(v.data());
        nmod_poly_clear(f);
        nmod_poly_clear(g);
        nmod_poly_clear(c);
        nmod_poly_clear(h);
    }
    std::vector<CF_t> coefficients(const nmod_poly_t a) const
    {
        std::vector<CF_t> v((size_t)D, 0);
        for (int64_t i = 0; i < D; i++) v[i] = (CF_t)nmod_poly_get_coeff_ui(a, i);
        return v;
    }
    param_t *guess(uint64_t *steps, const u64vec &squvars = {0})
    {
        u64vec linvars(2, 0);
        std::vector<uint32_t> lineqs(2, 0);
        stat_t st = make_stat(1);
        return nmod_fglm_guess_colon_counted(&mat, (mod_t)p, leftvec.data(), formp.data(), 2, 0, linvars.data(),
                                             lineqs.data(), squvars.data(), 0, &st, steps);
    }
};

TEST(GuessColon, ParametrizesTheKeptPointsWithEarlyStopping)
{
    std::mt19937_64 rng(7);
    struct row {
        int64_t D, keep;
        std::vector<uint64_t> steps; // matrix steps the guess may take
    };
    // T = 4, 12, 36, ... capped at D: 2T - 1 steps at the last check.
    const std::vector<row> cases = {
        {20, 2, {7}},       // degree 2 < T = 4 at once
        {20, 5, {23, 29}},  // degree 4 or 5 seen at T = 4, then 2T terms with T = 12 or 15
        {20, 20, {39}},     // every point: T grows to D
        {3, 3, {5}},        // T = D = 3 from the start
        {1, 1, {1}},        // one point: t - m from two terms
        {200, 3, {7, 23}},  // a large space and a small colon
    };
    for (const auto &c : cases)
        for (uint64_t p : {65537ull, 1073741827ull}) {
            colon_case cc(rng, c.D, c.keep, p);
            uint64_t steps = 0;
            param_t *param = cc.guess(&steps);
            ASSERT_NE(param, nullptr) << c.D << " " << c.keep;
            const expected_param_t want = expected_from_points(cc.kept, 2, p);
            EXPECT_EQ(coeffs_of(param->elim), want.elim) << c.D << " " << c.keep;
            EXPECT_EQ(coeffs_of(param->coords + 0), want.coords[0]) << c.D << " " << c.keep;
            EXPECT_EQ(coeffs_of(param->denom), u64vec{1});
            EXPECT_TRUE(std::count(c.steps.begin(), c.steps.end(), steps) == 1) << c.D << " " << c.keep << ": " << steps;
            free_fglm_param(param);
        }
}

TEST(GuessColon, ReportsOnlyChecksThatRan)
{
    std::mt19937_64 rng(9);
    colon_case cc(rng, 12, 4, 65537);
    uint64_t steps = 0;
    testing::internal::CaptureStderr();
    param_t *unchecked = cc.guess(&steps);
    const std::string none = testing::internal::GetCapturedStderr();
    EXPECT_EQ(none, "No coordinate of the parametrization was checked\n");
    testing::internal::CaptureStderr();
    // With two variables every check passed says "all" (r >= n is tested first).
    param_t *checked = cc.guess(&steps, {1});
    const std::string all = testing::internal::GetCapturedStderr();
    EXPECT_EQ(all, "All the parametrizations of the ideal seem correct\n");
    ASSERT_NE(unchecked, nullptr);
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(coeffs_of(unchecked->coords), coeffs_of(checked->coords));
    free_fglm_param(unchecked);
    free_fglm_param(checked);
}

TEST(GuessColon, ZeroFormsAndRefusedPrimesGiveNoParametrization)
{
    std::mt19937_64 rng(11);
    colon_case cc(rng, 6, 2, 65537);
    std::fill(cc.leftvec.begin(), cc.leftvec.end(), 0);
    uint64_t steps = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cc.guess(&steps), nullptr);
    cc.p = 1518500249; // above the kernel's bound
    EXPECT_EQ(cc.guess(&steps), nullptr);
    cc.p = 65535; // not prime
    EXPECT_EQ(cc.guess(&steps), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Prime 1518500249 is too large.\n"), std::string::npos) << err;
}

} // namespace
