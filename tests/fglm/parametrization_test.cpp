// Coordinates from a sequence table: the Hankel solve with its two generators, the path
// where the first generator vanishes at 0, the numerator formula with its squares check,
// and the substitution of linear variables.
#include "fglm_test_util.h"

#include <gtest/gtest.h>

namespace {

// A sequence table with s_0 .. s_{2D-1} in column 0, y^(c) in rows 0 .. D-1 and q^(c)
// in rows D .. 2D-1 of column c; the Berlekamp-Massey state of s; elim = its generator.
struct table_t {
    uint64_t p;
    // D is half the length of s, and bs is the width of a table row: one column for s plus one for
    // each vector in ys. Entry k of column c sits at res[k * bs + c].
    int64_t D, bs;
    // The table owns these three objects: the constructor allocates them and the destructor frees
    // them, so a table is used in place and not copied.
    fglm_data_t *data;
    fglm_bms_data_t *bms;
    param_t *param;
    table_t(const u64vec &s, const std::vector<u64vec> &ys, const std::vector<u64vec> &qs, uint64_t p_)
        : p(p_), D((int64_t)s.size() / 2), bs((int64_t)ys.size() + 1)
    {
        data = allocate_fglm_data(0, D, bs);
        for (int64_t k = 0; k < 2 * D; k++) data->res[k * bs] = (CF_t)s[k];
        for (int64_t c = 1; c < bs; c++)
            for (int64_t k = 0; k < D; k++) {
                data->res[k * bs + c] = (CF_t)ys[c - 1][k];
                // Without qs the lower half of these columns keeps the zeros from allocation. That
                // is enough for shape(), while non_shape() needs real squares there to check
                // against.
                if (!qs.empty()) data->res[(k + D) * bs + c] = (CF_t)qs[c - 1][k];
            }
        bms = allocate_fglm_bms_data(D, p);
        // Adding points only queues them; the reduction is what updates V1. V1 is determined up to
        // a scalar, so it is made monic before being copied to elim, and both then hold the same
        // generator.
        nmod_berlekamp_massey_add_points(bms->BMS, s.data(), 2 * D);
        nmod_berlekamp_massey_reduce(bms->BMS);
        nmod_poly_make_monic(bms->BMS->V1, bms->BMS->V1);
        param = allocate_fglm_param(p, bs);
        nmod_poly_set(param->elim, bms->BMS->V1);
    }
    ~table_t()
    {
        free_fglm_data(data);
        free_fglm_bms_data(bms);
        free_fglm_param(param);
    }
    int shape() { return compute_parametrizations(param, data, bms, D, D, bs, 0, nullptr, nullptr, bs); }
    // In these tests the result is bs when every requested check passes, 2 when column 2 of a
    // four-column table is wrong, and 0 when the numerator has no inverse.
    int64_t non_shape(const u64vec &squvars)
    {
        return compute_parametrizations_non_shape_position_case(param, data, bms, D, bs, 0, nullptr,
                                                                nullptr, squvars.data(), bs, p);
    }
    // Column c belongs to x_{n-1-c}.
    u64vec coord(int64_t c) { return coeffs_of(param->coords + (bs - 1 - c)); }
};

u64vec random_vec(std::mt19937_64 &rng, int64_t n, uint64_t p)
{
    u64vec v(n);
    for (auto &x : v) x = rng() % p;
    return v;
}

// Coordinates are stored as -g, so expected values are negated before comparison. Zero stays zero
// thanks to the second reduction, and leading zeros are dropped to match the length of a
// normalised polynomial: modulo 101, {2, 0, 5, 0} becomes {99, 0, 96}.
u64vec negated(u64vec g, uint64_t p)
{
    for (auto &x : g) x = (p - x) % p;
    while (!g.empty() && g.back() == 0) g.pop_back();
    return g;
}

// Computes y_i as the sum of s_{i+j} g_j. g may have fewer than D coefficients, as a trimmed
// polynomial does, but not more than D + 1, or i + j would run past the 2D terms of s.
u64vec hankel_times(const u64vec &s, const u64vec &g, int64_t D, uint64_t p)
{
    u64vec y(D, 0);
    for (int64_t i = 0; i < D; i++)
        for (int64_t j = 0; j < (int64_t)g.size(); j++) y[i] = (y[i] + mulmod(s[i + j], g[j], p)) % p;
    return y;
}

} // namespace

// Solves random systems both ways, with hankel_solve as the reference. The small primes make
// singular matrices frequent enough to exercise the refusal, and the large ones test the
// arithmetic near the limit.
TEST(FglmHankel, SolveMatchesFlintSolveOrReportsSingular)
{
    std::mt19937_64 rng(1);
    const uint64_t primes[] = {5, 101, 65521, 1073741827, 1518500183};
    const int64_t dims[] = {1, 2, 3, 7, 30, 100};
    for (uint64_t p : primes)
        for (int64_t D : dims)
            for (int rep = 0; rep < 3; rep++) {
                const u64vec s = random_vec(rng, 2 * D, p);
                std::vector<u64vec> ys = {random_vec(rng, D, p), random_vec(rng, D, p)};
                table_t t(s, ys, {}, p);
                const u64vec g0 = hankel_solve(s, ys[0], D, p);
                testing::internal::CaptureStderr();
                const int ok = t.shape();
                const std::string err = testing::internal::GetCapturedStderr();
                // Singularity depends on s alone, so one empty reference solution settles both
                // columns and nothing is left to compare.
                if (g0.empty()) {
                    EXPECT_EQ(ok, 0);
                    EXPECT_NE(err.find("Singular matrix\n"), std::string::npos);
                    continue;
                }
                ASSERT_EQ(ok, 1) << "p=" << p << " D=" << D << err;
                EXPECT_EQ(t.coord(1), negated(g0, p)) << "p=" << p << " D=" << D;
                EXPECT_EQ(t.coord(2), negated(hankel_solve(s, ys[1], D, p), p));
                EXPECT_EQ(coeffs_of(t.param->denom), u64vec{1});
            }
}

TEST(FglmHankel, OneByOne)
{
    // For D = 1 the system is 4 g = 8, so g = 2 and -2 = 99 is stored. The second term, 9, is not
    // part of the matrix; it only feeds the generator. With s_0 = 0 the matrix is zero and the
    // solve must refuse.
    const uint64_t p = 101;
    {
        table_t t({4, 9}, {{8}}, {}, p);
        ASSERT_EQ(t.shape(), 1);
        EXPECT_EQ(t.coord(1), (u64vec{p - 2})); // -8/4
    }
    table_t t({0, 9}, {{8}}, {}, p);
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.shape(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Singular matrix\n");
}

// s_1 .. s_{2D-3} of linear complexity D - 2 make the (0, D-1) entry of the inverse zero
// while the Hankel matrix stays invertible: no generators, the numerator formula instead.
TEST(FglmHankel, ZeroCornerOfInverseUsesNumeratorFormula)
{
    std::mt19937_64 rng(4);
    const uint64_t p = 1073741827;
    for (int64_t D : {2, 3, 4, 8, 25}) {
        u64vec s = random_vec(rng, 2 * D, p);
        // The corner of the inverse is, up to sign, the minor made of s_1 .. s_{2D-3} divided by
        // the determinant. A sum of D - 2 geometric sequences gives that minor of size D - 1 a
        // rank of at most D - 2, hence 0. For D = 2 both vectors are empty and s_1 is simply 0.
        const u64vec a = random_vec(rng, D - 2, p), r = random_vec(rng, D - 2, p);
        for (int64_t k = 1; k <= 2 * D - 3; k++) {
            uint64_t v = 0;
            for (int64_t m = 0; m < D - 2; m++) v = (v + mulmod(a[m], powmod(r[m], k, p), p)) % p;
            s[k] = v;
        }
        const std::vector<u64vec> ys = {random_vec(rng, D, p), random_vec(rng, D, p)};
        const u64vec g0 = hankel_solve(s, ys[0], D, p), g1 = hankel_solve(s, ys[1], D, p);
        // s_0 and the last two terms stay random, which leaves room for an invertible matrix. This
        // assertion and the degree check below confirm it for the fixed seed; otherwise the test
        // would end in the singular path.
        ASSERT_FALSE(g0.empty()) << D;
        table_t t(s, ys, {}, p);
        ASSERT_EQ(nmod_poly_degree(t.param->elim), D);

        // The exact warning is the evidence that the fallback ran, since a correct result alone
        // would not tell the two paths apart.
        testing::internal::CaptureStderr();
        const int ok = t.shape();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Warning: this part of the code has not been tested intensively\n"
                  "Something should be checked\n");
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(t.coord(1), negated(g0, p)) << D;
        EXPECT_EQ(t.coord(2), negated(g1, p)) << D;
    }
}

// y = H g and q = H (g^2 mod elim), as for a coordinate x = g(t): the shape formula,
// the numerator formula and its squares check agree; a perturbed entry is detected.
TEST(FglmHankel, NumeratorFormulaAndSquaresCheck)
{
    std::mt19937_64 rng(9);
    int tables = 0;
    for (uint64_t p : {65521ull, 1518500183ull})
        for (int64_t D : {1, 2, 5, 40}) {
            const u64vec s = random_vec(rng, 2 * D, p);
            // Built only for its generator, which is needed to reduce the squares before the real
            // tables can be filled. The vector of ones below is an arbitrary right-hand side: only
            // whether a solution exists matters.
            table_t probe(s, {}, {}, p);
            if (nmod_poly_degree(probe.param->elim) != D || hankel_solve(s, u64vec(D, 1), D, p).empty())
                continue;
            std::vector<u64vec> gs, ys, qs;
            nmod_poly_t g, sq;
            nmod_poly_init(g, p);
            nmod_poly_init(sq, p);
            for (int c = 0; c < 3; c++) {
                gs.push_back(random_vec(rng, D, p));
                set_poly(g, gs.back());
                // elim annihilates the sequence s, so reducing g^2 modulo elim leaves its products
                // with s unchanged while bringing it down to at most D coefficients, which the
                // Hankel product can take.
                nmod_poly_mulmod(sq, g, g, probe.param->elim);
                ys.push_back(hankel_times(s, gs.back(), D, p));
                qs.push_back(hankel_times(s, coeffs_of(sq), D, p));
            }
            nmod_poly_clear(g);
            nmod_poly_clear(sq);
            const u64vec squvars = {1, 1, 1};
            tables++;

            // The two formulas run on separate tables because each call writes its results into
            // the table's param.
            table_t shape(s, ys, qs, p);
            testing::internal::CaptureStderr();
            ASSERT_EQ(shape.shape(), 1);
            testing::internal::GetCapturedStderr();
            table_t other(s, ys, qs, p);
            EXPECT_EQ(other.non_shape(squvars), 4);
            for (int c = 1; c <= 3; c++) {
                EXPECT_EQ(shape.coord(c), negated(gs[c - 1], p)) << "p=" << p << " D=" << D;
                EXPECT_EQ(other.coord(c), negated(gs[c - 1], p)) << "p=" << p << " D=" << D;
            }
            // One entry of y (a wrong parametrization of x_1) or of q.
            for (int which = 0; which < 2; which++) {
                // Column 2 of four belongs to x_1. Adding 1 modulo p always changes the entry, in
                // the upper half (y) for which = 0 and in the lower half (q) for which = 1, so the
                // squares no longer match g^2.
                table_t bad(s, ys, qs, p);
                const int64_t k = (int64_t)(rng() % D);
                CF_t &e = bad.data->res[(which ? k + D : k) * bad.bs + 2];
                e = (CF_t)((e + 1) % p);
                EXPECT_EQ(bad.non_shape(squvars), 2) << "p=" << p << " D=" << D << " which=" << which;
                // An unchecked variable is not reported.
                table_t unchecked(s, ys, qs, p);
                // Puts the same altered value, read through e from the other table, in the same
                // place. Only the flag of x_1 is off now, and the count returns to 4.
                unchecked.data->res[(which ? k + D : k) * unchecked.bs + 2] = e;
                EXPECT_EQ(unchecked.non_shape({1, 0, 1}), 4);
            }
        }
    // Two primes times four sizes: the count fails if the skip above ever drops a table, so the
    // test cannot pass with less coverage.
    EXPECT_EQ(tables, 8);
}

TEST(FglmHankel, NumeratorNotInvertibleGivesZero)
{
    const uint64_t p = 101;
    // A zero sequence: its constant generator replaced by t, numerator 0 modulo t.
    table_t t({0, 0, 0, 0}, {{1, 2}}, {{0, 0}}, p);
    nmod_poly_zero(t.bms->BMS->V1);
    nmod_poly_set_coeff_ui(t.bms->BMS->V1, 1, 1);
    // The constructor copied the old generator into elim, so it has to be copied again to keep the
    // two equal.
    nmod_poly_set(t.param->elim, t.bms->BMS->V1);
    EXPECT_EQ(t.non_shape({1}), 0);
}

TEST(FglmLinearVariables, SubstitutedFromTheirRows)
{
    const uint64_t p = 101;
    // n = 3, t = x_2, x_1 + 3 x_2 + 5 linear.
    {
        param_t *par = allocate_fglm_param(p, 3);
        set_poly(par->elim, {7, 0, 1}); // t^2 + 7
        set_poly(par->coords + 0, {4, 9});
        // linvars[i] is 0 for an ordinary variable, or the row of its equation counted from 1. A
        // row holds the n coefficients and then the constant. Here x_1 = -(3t + 5), and since
        // coordinates are stored negated the result is 3t + 5, written {5, 3}.
        const u64vec linvars = {0, 1, 0};
        const std::vector<uint32_t> lineqs = {0, 1, 3, 5};
        set_param_linear_vars(par, 1, linvars.data(), lineqs.data(), 3);
        EXPECT_EQ(coeffs_of(par->coords + 1), (u64vec{5, 3}));
        EXPECT_EQ(coeffs_of(par->coords + 0), (u64vec{4, 9}));
        free_fglm_param(par);
    }
    // n = 4, t = x_3, x_1 + 2 x_2 + 3 x_3 + 5 with coords[2] = 2t + 1: (p-2)(2t+1) + 3t + 5.
    {
        param_t *par = allocate_fglm_param(p, 4);
        set_poly(par->elim, {1, 0, 0, 1}); // t^3 + 1
        // x_2 must be in place before the call because the equation of x_1 uses it. The stored 2t
        // + 1 stands for x_2 = -(2t + 1), so -x_1 = -2(2t + 1) + 3t + 5 = -t + 3, which is {3,
        // 100} modulo 101.
        set_poly(par->coords + 2, {1, 2});
        const u64vec linvars = {0, 1, 0, 0};
        const std::vector<uint32_t> lineqs = {0, 1, 2, 3, 5};
        set_param_linear_vars(par, 1, linvars.data(), lineqs.data(), 4);
        EXPECT_EQ(coeffs_of(par->coords + 1), (u64vec{(p - 2 + 5) % p, (2 * (p - 2) + 3) % p}));
        free_fglm_param(par);
    }
    // Every variable linear: x_0 - 4 and x_1 - 9, rows (1, 0, p-4) and (0, 1, p-9).
    {
        param_t *par = allocate_fglm_param(p, 2);
        // Even the last variable has an equation here, so elim is not given but produced from row
        // 2 as t - 9. Row 1 does not involve t and leaves the constant -4 for x_0.
        const u64vec linvars = {1, 2};
        const std::vector<uint32_t> lineqs = {1, 0, (uint32_t)(p - 4), 0, 1, (uint32_t)(p - 9)};
        set_param_linear_vars(par, 2, linvars.data(), lineqs.data(), 2);
        EXPECT_EQ(coeffs_of(par->elim), (u64vec{p - 9, 1}));
        EXPECT_EQ(coeffs_of(par->coords + 0), (u64vec{p - 4})); // x_0 = 4
        free_fglm_param(par);
    }
}

TEST(FglmDisplay, PolynomialsAndParametrizations)
{
    auto text = [](auto writer) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        writer(f);
        // The stream must be closed before buf and len are read, as that is when they are final.
        // The buffer comes from malloc and is released once it has been copied into the string.
        fclose(f);
        std::string s(buf, len);
        free(buf);
        return s;
    };
    param_t *par = allocate_fglm_param(101, 3);
    // A polynomial prints as its degree and then its coefficients from the constant up, the zero
    // polynomial as degree -1 with a single 0. coords[0] is left zero to show that case; the
    // parametrization lists coordinates from the last to the first.
    set_poly(par->elim, {3, 1});
    set_poly(par->denom, {1});
    set_poly(par->coords + 1, {5, 7});
    EXPECT_EQ(text([&](FILE *f) { display_nmod_poly(f, par->coords + 0); }), "[-1,\n[0]]");
    EXPECT_EQ(text([&](FILE *f) { display_nmod_poly(f, par->elim); }), "[1,\n[3, 1]]");
    EXPECT_EQ(text([&](FILE *f) { display_fglm_param(f, par); }),
              "101,\n3,\n[1,\n[3, 1]],\n[0,\n[1]],\n[[1,\n[5, 7]]\n[-1,\n[0]]\n]");
    EXPECT_EQ(text([&](FILE *f) { display_fglm_param_maple(f, par); }),
              "[101, \n3, \n[1,\n[3, 1]], \n[0,\n[1]], \n[1,\n[5, 7]], \n[-1,\n[0]]]:\n");
    free_fglm_param(par);
}

// An inverse is returned through the pointer with result 1: 3 * 5 = 15 is 1 modulo 7, and p - 1 is
// its own inverse. Otherwise the result is 0 and the message splits the modulus by the common
// divisor, so 4 modulo 10 reports 2*5 and 0 modulo 7 reports 7*1.
TEST(FglmInverse, ReportsInsteadOfAborting)
{
    mp_limb_t inv = 0;
    ASSERT_EQ(fglm_invert_mod(&inv, 3, 7), 1);
    EXPECT_EQ(inv, 5u);
    ASSERT_EQ(fglm_invert_mod(&inv, 1518500182, 1518500183), 1);
    EXPECT_EQ(inv, 1518500182u);
    struct { mp_limb_t a, p; const char *msg; } bad[] = {
        {4, 10, "Cannot invert modulo 2*5\n"}, {0, 7, "Cannot invert modulo 7*1\n"},
        {1518500210, 1518500212, "Cannot invert modulo 2*759250106\n"}};
    for (auto b : bad) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(fglm_invert_mod(&inv, b.a, b.p), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), b.msg);
    }
}
