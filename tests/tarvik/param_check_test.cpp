// The check that a modular parametrization solves the input, against parametrizations
// interpolated through known points, and the zero-dimensional route on a linear form that
// does not separate the solutions (its lifting never converged, or agreed on a wrong answer).
#include "param_test_util.h"
#include "system_file_util.h"
#include "tarvik/param_check.h"
#include "tarvik/zero_dim_route.h"

#include <gtest/gtest.h>

using namespace ptest;

namespace {

struct gens_holder {
    data_gens_ff_t *g = nullptr;
    explicit gens_holder(const std::string &text)
    {
        system_file_error_t err;
        g = parse_text(text, &err);
    }
    ~gens_holder() { free_data_gens(&g); }
};

struct check_case {
    const char *what;
    const char *system;  // variables x, y, t
    std::vector<std::vector<std::string>> points;  // rows (x, y, t), distinct t
    int solves;
};

// Points of x^2 = 1, y^2 = 1 with t = -(x + 2y): (1,1,-3), (1,-1,1), (-1,1,-1), (-1,-1,3).
const check_case check_cases[] = {
    {"separating form", "x,y,t\n0\nx^2-1,y^2-1,x+2*y+t",
     {{"1", "1", "-3"}, {"1", "-1", "1"}, {"-1", "1", "-1"}, {"-1", "-1", "3"}}, 1},
    {"rational coefficients", "x,y,t\n0\nx^2-1/4,y^2-1,x/3+2*y/3+t/3",
     {{"1/2", "1", "-5/2"}, {"1/2", "-1", "3/2"}, {"-1/2", "1", "-3/2"}, {"-1/2", "-1", "5/2"}}, 1},
    {"two x values exchanged", "x,y,t\n0\nx^2-1,y^2-1,x+2*y+t",
     {{"-1", "1", "-3"}, {"1", "-1", "1"}, {"1", "1", "-1"}, {"-1", "-1", "3"}}, 0},
    // t = y - x takes the value 0 at (1,1) and (-1,-1): the coordinates at t = 0 are some
    // combination of the two points, here their mean.
    {"form that does not separate", "x,y,t\n0\nx^2-1,y^2-1,x-y+t",
     {{"1", "-1", "-2"}, {"-1", "1", "2"}, {"0", "0", "0"}}, 0},
    {"multiple solutions", "x,y,t\n0\nx^2-2*x+1,y^2-1,x+2*y+t", {{"1", "1", "-3"}, {"1", "-1", "1"}}, 1},
    {"prime field", "x,y,t\n65521\nx^2-1,y^2-1,x+2*y+t",
     {{"1", "1", "-3"}, {"1", "-1", "1"}, {"-1", "1", "-1"}, {"-1", "-1", "3"}}, 1},
    {"prime field, not separating", "x,y,t\n65521\nx^2-1,y^2-1,x-y+t",
     {{"1", "-1", "-2"}, {"-1", "1", "2"}, {"0", "0", "0"}}, 0},
};

TEST(ModularParamCheck, AgreesWithInterpolatedParametrizations)
{
    for (const check_case &c : check_cases) {
        gens_holder in(c.system);
        ASSERT_NE(in.g, nullptr);
        known_param kp(3);
        known_from_points(kp, c.points);
        const uint32_t p = in.g->field_char > 0 ? (uint32_t)in.g->field_char : 1073741827u;
        param_t *np = reduce_known(kp, p);
        EXPECT_EQ(modular_param_solves_input(np, in.g), c.solves) << c.what;
        free_param(np);
    }
}

struct route_run {
    int code = 0;
    int64_t dquot = -1;
    mpz_param_t mp;
    route_run() { mpz_param_init(mp); }
    ~route_run() { mpz_param_clear(mp); }
};

void run_route(route_run &r, const std::string &system, int32_t threads, int32_t round)
{
    gens_holder in(system);
    ASSERT_NE(in.g, nullptr);
    param_t *np = nullptr;
    int32_t dim = -2;
    files_gb files = {nullptr, nullptr, nullptr, nullptr};
    r.code = tarvik_trace_qq(r.mp, &np, &dim, &r.dquot, in.g, 17, threads, 0, 0, 0, 2, 0, 0, 0, 0, &files, round);
    EXPECT_EQ(np, nullptr);
}

// After the random forms of a run (round 1 and later) a degree below the quotient's used
// to be accepted as it came: with a form that does not separate, every prime gave other
// coordinates and the lifting never ended. Such a form is now refused and a new one asked
// for, until a fixed number of forms, after which the run reports no generic form.
TEST(ZeroDimRoute, FormThatDoesNotSeparateIsRefused)
{
    const std::string system = "x,y,A\n0\nx^2-1,y^2-1,x-y+A";
    struct {
        int32_t threads, round, code;
    } cases[] = {{1, 1, RESULT_ADD_RANDOM_FORM}, {4, 1, RESULT_ADD_RANDOM_FORM}, {2, 30, RESULT_ADD_RANDOM_FORM},
                 {2, 31, RESULT_NOT_GENERIC}};
    for (const auto &c : cases) {
        route_run r;
        run_route(r, system, c.threads, c.round);
        EXPECT_EQ(r.code, c.code) << c.threads << " threads, round " << c.round;
        EXPECT_EQ(r.dquot, 4);
    }
}

// Multiple solutions: the degree stays below the quotient's for every form, the
// parametrization of the solutions solves the input and is lifted.
TEST(ZeroDimRoute, MultipleSolutionsAreLifted)
{
    for (int32_t threads : {1, 3}) {
        route_run r;
        run_route(r, "x,y,A\n0\nx^2-2*x+1,y^2-1,x+2*y+A", threads, 1);
        ASSERT_EQ(r.code, 0) << threads;
        EXPECT_EQ(r.dquot, 4);
        known_param kp(3), got(3);
        known_from_points(kp, {{"1", "1", "-3"}, {"1", "-1", "1"}});
        mpz_param_t want;
        mpz_param_init(want);
        expected_mpz_param(want, kp);
        expect_same_param(r.mp, want);
        mpz_param_clear(want);
    }
}

} // namespace
