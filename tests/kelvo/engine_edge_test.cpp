// Small inputs whose bases are known by hand, and the input faults the engine mends.
#include "engine_util.h"

#include "kelvo/basis.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"

#include <gtest/gtest.h>

static flat_system sys_of(std::vector<std::string> vars, uint32_t p, std::vector<int32_t> lens,
                          std::vector<int32_t> exps, std::vector<int32_t> cfs)
{
    flat_system s;
    s.vars = vars;
    s.field_char = p;
    s.lens = lens;
    s.exps = exps;
    s.cfs = cfs;
    return s;
}

TEST(EngineInputs, HandComputedBases)
{
    const struct {
        const char *what;
        flat_system sys;
        std::vector<std::string> want;
    } cases[] = {
        // {x*y - 1, x^2 - y}: x^2 - y, x*y - 1, y^2 - x ... reduced basis in DRL.
        {"xy-1, x^2-y", sys_of({"x", "y"}, 7, {2, 2}, {1, 1, 0, 0, 2, 0, 0, 1}, {1, -1, 1, -1}),
         {"1*y^2+6*x^1", "1*x^1*y^1+6", "1*x^2+6*y^1"}},
        // The unit ideal: {x, x + 1} gives {1}.
        {"unit", sys_of({"x", "y"}, 65521, {1, 2}, {1, 0, 1, 0, 0, 0}, {1, 1, 1}), {"1"}},
        // Normalisation: 3x + 5 mod 7 is x + 4.
        {"monic", sys_of({"x"}, 7, {2}, {1, 0}, {3, 5}), {"1*x^1+4"}},
        // A zero coefficient drops its term only: {x + 0*y} is {x}.
        {"zero term", sys_of({"x", "y"}, 251, {2}, {1, 0, 0, 1}, {1, 0}), {"1*x^1"}},
        // Coefficients of p or more and below -p are reduced: 253x + 257 mod 251 is x + 6.
        {"out of range", sys_of({"x"}, 251, {2}, {1, 0}, {253, 257}), {"1*x^1+3"}},
        {"large negative", sys_of({"x"}, 251, {2}, {1, 0}, {1, -504}), {"1*x^1+249"}},
        // Repeated monomials are merged: x + 2x + y is 3x + y, monic x + 5y mod 7.
        {"repeated", sys_of({"x", "y"}, 7, {3}, {1, 0, 1, 0, 0, 1}, {1, 2, 1}), {"1*x^1+5*y^1"}},
        // x - x + y cancels to y.
        {"cancelling", sys_of({"x", "y"}, 7, {3}, {1, 0, 1, 0, 0, 1}, {1, -1, 1}), {"1*y^1"}},
        // Only generator is zero after merging: the zero ideal.
        {"all cancel", sys_of({"x"}, 7, {2}, {1, 1}, {3, 4}), {"0"}},
        // A generator with no terms is the zero polynomial and is skipped.
        {"empty generator", sys_of({"x"}, 7, {0, 1}, {2}, {2}), {"1*x^2"}},
        // 32-bit class above 2^31: p = 4294967291.
        {"32-bit prime", sys_of({"x", "y"}, 4294967291u, {2, 2}, {1, 1, 0, 0, 2, 0, 0, 1}, {1, -1, 1, -1}),
         {"1*y^2+4294967290*x^1", "1*x^1*y^1+4294967290", "1*x^2+4294967290*y^1"}},
    };
    for (auto &c : cases) {
        for (int threads : {1, 2}) {
            gb_options opt;
            opt.threads = threads;
            EXPECT_EQ(compute_basis(c.sys, opt), c.want) << c.what;
        }
    }
}

static int init_result(const flat_system &s, int elim = 0)
{
    bs_t *bs = NULL;
    ht_t *bht = NULL;
    stat_t *st = NULL;
    std::vector<int32_t> cfs = s.cfs;
    const int r = initialize_gba_input_data(&bs, &bht, &st, s.lens.data(), s.exps.data(), cfs.data(),
                                            s.field_char, 0, elim, (int32_t)s.vars.size(),
                                            (int32_t)s.lens.size(), 0, 12, 1, 0, 0, 2, 0, 1, 0, 0);
    if (r == 1) {
        free_shared_hash_data(bht);
        free_hash_table(&bht);
        free_basis(&bs);
        free(st);
    }
    return r;
}

TEST(EngineInputs, InvalidInputsAreRefused)
{
    const struct {
        const char *what;
        flat_system sys;
        int result;
    } cases[] = {
        {"composite characteristic", sys_of({"x"}, 65535, {1}, {1}, {1}), 0},
        {"characteristic 1", sys_of({"x"}, 1, {1}, {1}, {1}), 0},
        {"negative term count", sys_of({"x"}, 7, {-1}, {}, {}), 0},
        {"exponent 2^16", sys_of({"x"}, 7, {1}, {65536}, {1}), 0},
        {"negative exponent", sys_of({"x"}, 7, {1}, {-1}, {1}), 0},
        {"degree 2^16", sys_of({"x", "y"}, 7, {1}, {40000, 30000}, {1}), 0},
        {"all zero", sys_of({"x"}, 7, {1, 2}, {1, 2, 0}, {0, 7, 14}), -1},
        {"fine", sys_of({"x"}, 7, {1}, {65535}, {1}), 1},
    };
    testing::internal::CaptureStderr();
    for (auto &c : cases) EXPECT_EQ(init_result(c.sys), c.result) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Field characteristic not valid.\n"), std::string::npos);
}

TEST(EngineInputs, DegreeOverflowDuringF4EndsTheRun)
{
    // x^40000*y - 1 and x*y^40000 - 1: their lcm has degree 80001.
    const flat_system s = sys_of({"x", "y"}, 7, {2, 2}, {40000, 1, 0, 0, 1, 40000, 0, 0}, {1, -1, 1, -1});
    EXPECT_EXIT(compute_basis(s, gb_options()), ::testing::ExitedWithCode(1), "Degree overflow");
}

// Random combinations vanish with probability about 1/p: small fields get option 2.
TEST(EngineInputs, SmallCharacteristicLowersProbabilisticOptions)
{
    const std::string warning = "Warning: characteristic is too low for choosing \nprobabilistic linear algebra\n"
                                "\t linear algebra option set to 2\n";
    for (const uint32_t p : {7u, 32003u, 32749u, 32771u}) {
        const flat_system s = sys_of({"x", "y", "z"}, p, {3, 3, 2}, 
                                     {1, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0},
                                     {1, -1, 2, 1, 3, -1, 1, -5});
        const std::vector<std::string> want = compute_basis(s, gb_options());
        for (const int la : {42, 44}) {
            gb_options opt;
            opt.la_option = la;
            ::testing::internal::CaptureStderr();
            const std::vector<std::string> got = compute_basis(s, opt);
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(got, want) << p;
            EXPECT_EQ(err, p <= 32767 ? warning : "") << p << " -l " << la;
        }
    }
}
