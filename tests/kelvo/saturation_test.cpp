// Saturation I : φ^∞ against its definition by elimination, (I + (1 − s·φ)) ∩ k[x].
#include "special_util.h"

#include <gtest/gtest.h>

TEST(Saturation, SmallIdealsMatchElimination)
{
    const std::vector<std::string> xy = {"x", "y"}, xyz = {"x", "y", "z"};
    struct small_case {
        const char *what;
        std::vector<std::string> vars;
        std::vector<std::string> polys;  // the ideal, then φ
        std::vector<std::string> want;
    };
    // Coefficients are residues modulo 65537, so 65536 stands for -1 and 1*x^1+65536 is x - 1.
    const std::vector<small_case> cases = {
        {"(x^2-x, xy) : x", xy, {"x^2-x", "x*y", "x"}, {"1*y^1", "1*x^1+65536"}},
        // One generator and so no pair: the steps must run all the same.
        {"(xy) : x", xy, {"x*y", "x"}, {"1*y^1"}},
        {"(xy, z) : x", xyz, {"x*y", "z", "x"}, {"1*y^1", "1*z^1"}},
        // x is invertible modulo I: nothing changes.
        {"(x^2-1, y) : x", xy, {"x^2-1", "y", "x"}, {"1*x^2+65536", "1*y^1"}},
    };
    for (const auto &c : cases) {
        const flat_system sys = system_of(c.vars, 65537, c.polys);
        std::vector<std::string> want = c.want;
        // The lists are compared as sorted strings, so the expected ones may be written in any
        // order.
        std::sort(want.begin(), want.end());
        for (int t : {1, 8}) {
            EXPECT_EQ(saturate(sys, t), want) << c.what;
            // The second method must give the same list, so a wrong expectation in the table
            // cannot pass unnoticed.
            EXPECT_EQ(saturate_by_elimination(sys, t), want) << c.what;
        }
    }
}

TEST(Saturation, PhiInTheIdealGivesOne)
{
    // The last polynomial is (x*y + 1)*(x^2 - y), a multiple of the first generator. Since φ lies
    // in the ideal, 1 lies in the saturation and the basis is 1 alone.
    const flat_system sys = system_of({"x", "y"}, 65537, {"x^2-y", "y^2-1", "x^3*y-x*y^2+x^2-y"});
    std::string out;
    EXPECT_EQ(saturate(sys, 1, &out), std::vector<std::string>{"1"});
    EXPECT_NE(out.find("basis is constant"), std::string::npos);
}

struct fixture_case {
    const char *name;
    uint32_t p;
};

class SaturationFixtures : public ::testing::TestWithParam<fixture_case> {};

TEST_P(SaturationFixtures, MatchElimination)
{
    const fixture_case c = GetParam();
    const flat_system base = system_mod(std::string(c.name) + ".p30.ms", c.p);
    const size_t nv = base.vars.size();
    // Three shapes of φ are tried: a single variable, a linear form with a constant term, and the
    // product of all variables, which is built below.
    std::vector<std::string> phis = {base.vars[0], "3*" + base.vars[0] + "+5*" + base.vars[nv - 1] + "+7"};
    std::string prod;
    for (const auto &v : base.vars) {
        if (!prod.empty()) prod += '*';
        prod += v;
    }
    phis.push_back(prod);
    for (const auto &phi : phis) {
        // A fresh copy for each φ, which must be the last and only extra generator.
        flat_system sys = base;
        append_polynomial(sys, phi);
        // Elimination is run once on one thread and serves as the reference for both thread
        // counts.
        const std::vector<std::string> want = saturate_by_elimination(sys, 1);
        for (int t : {1, 8}) EXPECT_EQ(saturate(sys, t), want) << c.name << " mod " << c.p << " by " << phi << ", " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, SaturationFixtures,
                         ::testing::Values(fixture_case{"katsura-5", 65537}, fixture_case{"katsura-5", 1073741827},
                                           fixture_case{"katsura-6", 65537}, fixture_case{"katsura-6", 1073741827},
                                           fixture_case{"cyclic-5", 1073741827}, fixture_case{"cyclic-5", 65537},
                                           fixture_case{"cyclic-6", 1073741827}, fixture_case{"cyclic-6", 65537}),
                         [](const auto &info) {
                             // Test names may not contain a hyphen, so katsura-5 with 65537
                             // becomes katsura_5_65537. The cast to unsigned char is needed
                             // because isalnum is undefined for negative values.
                             std::string s = std::string(info.param.name) + "_" + std::to_string(info.param.p);
                             for (char &ch : s)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return s;
                         });
