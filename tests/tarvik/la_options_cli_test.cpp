// The linear-algebra options on the command line print the same answers as the default.
#include "run_tarvik.h"

#include <gtest/gtest.h>

namespace {

std::string system_path(const std::string &name)
{
    return std::string(TARVIK_TEST_DATA) + "/systems/" + name + ".ms";
}

} // namespace

TEST(CommandLineLinearAlgebra, GroebnerBasesEqualTheDefault)
{
    // Four systems, two thread counts, and one default run plus three -l values make 32 runs of
    // the program.
    for (const char *name : {"katsura-6.p30", "cyclic-5.p16", "eco-8.p16", "katsura-5.p8"})
        for (const char *threads : {"1", "4"}) {
            // The reference is taken again for each thread count, so a mismatch can only come from
            // -l; outputs for 1 and 4 threads are not compared with each other.
            const run_result want = run_tarvik({"-f", system_path(name), "-g", "2", "-t", threads});
            // Without a reference there is nothing to compare, so this ends the test, while a
            // mismatch below lets the remaining options run.
            ASSERT_EQ(want.status, 0) << name;
            for (const char *la : {"44", "42", "1"}) {
                const run_result got = run_tarvik({"-f", system_path(name), "-g", "2", "-l", la, "-t", threads});
                EXPECT_EQ(got.status, 0) << name << " -l " << la;
                EXPECT_EQ(got.out, want.out) << name << " -l " << la << " -t " << threads;
            }
        }
}

TEST(CommandLineLinearAlgebra, RationalSolvingWithProbabilisticOptionEqualsTheDefault)
{
    for (const char *name : {"katsura-5.q", "cyclic-5.q"})
        for (const char *threads : {"1", "3"}) {
            const run_result want = run_tarvik({"-f", system_path(name), "-t", threads});
            ASSERT_EQ(want.status, 0) << name;
            const run_result got = run_tarvik({"-f", system_path(name), "-l", "44", "-t", threads});
            EXPECT_EQ(got.status, 0) << name;
            EXPECT_EQ(got.out, want.out) << name << " -t " << threads;
        }
}
