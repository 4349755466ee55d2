// The linear-algebra options of the engine against the reference bases: the probabilistic
// options must give exactly the exact basis for many seeds of the run's generator (a chance
// miss has probability below 1e-5 per run at this prime, so any failure is a fault).
#include "engine_util.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const char *const reference_systems[] = {"katsura-5", "katsura-6", "katsura-7", "cyclic-5",
                                         "cyclic-6",  "eco-8",     "noon-5",    "rand-n3-d3"};

void expect_reference_for_seeds(const int la_option, const int seeds)
{
    for (const char *name : reference_systems) {
        const std::string base = std::string(name) + ".p30";
        const flat_system sys = read_flat_system(test_data("systems/" + base + ".ms"));
        const std::vector<std::string> want = read_reference_basis(test_data("gb/" + base + ".gb"));
        for (const int threads : {1, 8})
            for (int seed = 1; seed <= seeds; ++seed) {
                srand((unsigned)seed);
                gb_options opt;
                opt.threads = threads;
                opt.la_option = la_option;
                ASSERT_EQ(compute_basis(sys, opt), want)
                    << base << " -l " << la_option << " -t " << threads << " seed " << seed;
            }
    }
}

} // namespace

TEST(LaOptions, ProbabilisticSparseGivesTheReferenceBases)
{
    expect_reference_for_seeds(44, 24);
}
