// The linear-algebra options of the engine against the reference bases: the probabilistic
// options must give exactly the exact basis for many seeds of the run's generator (a chance
// miss has probability below 1e-5 per run at this prime, so any failure is a fault).
#include "engine_util.h"
#include "kelvo/engine_ops.h"
#include "kelvo/la.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const char *const reference_systems[] = {"katsura-5", "katsura-6", "katsura-7", "cyclic-5",
                                         "cyclic-6",  "eco-8",     "noon-5",    "rand-n3-d3"};

bool exists(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (f) fclose(f);
    return f != NULL;
}

// Seeds 1 .. seeds with one thread, the first seeds / 3 also with eight.
void expect_reference_for_seeds(const int la_option, const int seeds, const char *width = "p30")
{
    for (const char *name : reference_systems) {
        const std::string base = std::string(name) + "." + width;
        if (!exists(test_data("gb/" + base + ".gb"))) continue;
        const flat_system sys = read_flat_system(test_data("systems/" + base + ".ms"));
        const std::vector<std::string> want = read_reference_basis(test_data("gb/" + base + ".gb"));
        for (const int threads : {1, 8})
            for (int seed = 1; seed <= (threads == 1 ? seeds : (seeds + 2) / 3); ++seed) {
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

TEST(LaOptions, ProbabilisticSparseDenseGivesTheReferenceBases)
{
    expect_reference_for_seeds(42, 24);
}

TEST(LaOptions, ExactSparseDenseGivesTheReferenceBasesAtEveryWidth)
{
    for (const char *width : {"p8", "p16", "p30"}) expect_reference_for_seeds(1, 1, width);
}

// Near and above p² = 2^63: options 1 and 42 fall back to 2 there (validation), 44 keeps its
// 32-bit known-pivot kernel with mod2 = p(p + 1)/2; every option gives the same basis.
TEST(LaOptions, LargePrimesGiveTheExactBasis)
{
    for (const char *name : {"katsura-5", "cyclic-5", "noon-5"}) {
        flat_system sys = read_flat_system(test_data(std::string("systems/") + name + ".p30.ms"));
        for (const uint32_t p : {2147483659u, 3037000493u, 3037000507u, 4294967291u}) {
            sys.field_char = p;
            gb_options opt;
            const std::vector<std::string> want = compute_basis(sys, opt);
            for (const int la : {1, 42, 44})
                for (const int threads : {1, 8}) {
                    opt.la_option = la;
                    opt.threads = threads;
                    ::testing::internal::CaptureStderr();
                    const std::vector<std::string> got = compute_basis(sys, opt);
                    ::testing::internal::GetCapturedStderr();
                    EXPECT_EQ(got, want) << name << " p=" << p << " -l " << la << " -t " << threads;
                }
        }
    }
}

// The slot linear_algebra by width, option and prime: 43 still selects its members, anything
// unknown the exact sparse form, and the sparse-dense options fall back to it where their
// 31-bit dense kernels would overflow.
TEST(LaOptions, SlotRuleByWidthOptionAndPrime)
{
    typedef void (*la_fn)(mat_t *, const bs_t *, stat_t *);
    const struct {
        uint32_t fc;
        int32_t laopt;
        la_fn want;
    } cases[] = {
        {251, 1, exact_sparse_dense_linear_algebra_ff_8},
        {251, 42, probabilistic_sparse_dense_linear_algebra_ff_8},
        {251, 43, probabilistic_sparse_dense_linear_algebra_ff_8_2},
        {251, 44, probabilistic_sparse_linear_algebra_ff_8},
        {251, 2, exact_sparse_linear_algebra_ff_8},
        {65521, 1, exact_sparse_dense_linear_algebra_ff_16},
        {65521, 42, probabilistic_sparse_dense_linear_algebra_ff_16},
        {65521, 43, probabilistic_sparse_dense_linear_algebra_ff_16_2},
        {65521, 44, probabilistic_sparse_linear_algebra_ff_16},
        {65521, 45, exact_sparse_linear_algebra_ff_16},
        {1073741827, 1, exact_sparse_dense_linear_algebra_ff_32},
        {1073741827, 42, probabilistic_sparse_dense_linear_algebra_ff_32},
        {1073741827, 43, probabilistic_sparse_dense_linear_algebra_ff_32_2},
        {1073741827, 44, probabilistic_sparse_linear_algebra_ff_32},
        {1073741827, 2, exact_sparse_linear_algebra_ff_32},
        {3037000493u, 42, probabilistic_sparse_dense_linear_algebra_ff_32},
        {3037000507u, 1, exact_sparse_linear_algebra_ff_32},
        {4294967291u, 42, exact_sparse_linear_algebra_ff_32},
        {4294967291u, 43, exact_sparse_linear_algebra_ff_32},
        {4294967291u, 44, probabilistic_sparse_linear_algebra_ff_32},
    };
    for (const auto &c : cases) {
        stat_t st{};
        st.fc = c.fc;
        st.ff_bits = c.fc <= 255 ? 8 : c.fc <= 65535 ? 16 : 32;
        st.laopt = c.laopt;
        set_function_pointers(&st);
        EXPECT_EQ(linear_algebra, c.want) << c.fc << " -l " << c.laopt;
        linear_algebra = NULL;
        reset_function_pointers(c.fc, (uint32_t)c.laopt);
        EXPECT_EQ(linear_algebra, c.want) << "per prime: " << c.fc << " -l " << c.laopt;
    }
}
