// The workers of the lifting take the layout of the trace while they run: primes replayed
// through their own hash tables before it comes and through the layout after it must lift
// to the parametrization of one thread, whenever the layout is handed over.
#include "param_test_util.h"
#include "system_file_util.h"
#include "tarvik/prime_pipeline.h"
#include "tarvik/zero_dim_route.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace ptest;

namespace {

struct lifted {
    int code = -1;
    mpz_param_t mp;
    lifted() { mpz_param_init(mp); }
    ~lifted() { mpz_param_clear(mp); }
};

void lift(lifted &r, const std::string &text, const int32_t threads)
{
    system_file_error_t err;
    data_gens_ff_t *g = parse_text(text, &err);
    ASSERT_NE(g, nullptr);
    param_t *np = nullptr;
    int32_t dim = -2;
    int64_t dquot = -1;
    files_gb files = {nullptr, nullptr, nullptr, nullptr};
    r.code = tarvik_trace_qq(r.mp, &np, &dim, &dquot, g, 17, threads, 0, 0, 0, 2, 0, 0, 0, 0, &files, 0);
    free_data_gens(&g);
}

std::string system_text(const std::string &name)
{
    std::ifstream in(std::string(TARVIK_TEST_DATA) + "/systems/" + name + ".q.ms");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Held for 4 primes, at least the first four replay through hash tables and the later ones
// (15 more or so) through the layout; held for 1000, the lifting ends before
// the layout is handed over, every prime through hash tables.
TEST(PrimePipeline, LayoutHandedOverLateLiftsTheSameParametrization)
{
    for (const char *name : {"katsura-6", "katsura-7"}) {
        const std::string text = system_text(name);
        ASSERT_FALSE(text.empty()) << name;
        lifted want;
        lift(want, text, 1);
        ASSERT_EQ(want.code, 0) << name;
        for (const size_t hold : {0, 4, 1000})
            for (const int32_t threads : {2, 4}) {
                prime_pipeline::layout_hold_for_tests = hold;
                lifted got;
                lift(got, text, threads);
                prime_pipeline::layout_hold_for_tests = 0;
                ASSERT_EQ(got.code, 0) << name << " held " << hold << ", " << threads << " threads";
                SCOPED_TRACE(std::string(name) + " held " + std::to_string(hold) + ", " + std::to_string(threads) +
                             " threads");
                expect_same_param(got.mp, want.mp);
            }
    }
}

} // namespace
