// Signature-based bases against F4 on homogeneous systems.
#include "special_util.h"

#include "kelvo/gba.h"

#include <gtest/gtest.h>

namespace {

// Holds copies only, so a result outlives the engine_run it came from, whose destructor frees the
// basis and the statistics.
struct sba_result {
    std::vector<std::string> basis;
    int64_t syz = 0, rew = 0;
    std::string out;
};

sba_result signature_basis(const flat_system &sys, int threads)
{
    // The last argument turns signatures on; f4_basis passes 0 there and is otherwise set up alike
    // for one thread.
    engine_run e(sys, 0, threads, 1);
    sba_result r;
    testing::internal::CaptureStdout();
    core_gba(&e.bs, &e.bht, &e.st);
    r.out = testing::internal::GetCapturedStdout();
    r.basis = sorted_lines(e.bs, e.bht, sys.vars);
    r.syz = e.st->num_syz_crit;
    r.rew = e.st->num_rew_crit;
    return r;
}

std::vector<std::string> f4_basis(const flat_system &sys)
{
    engine_run e(sys, 0, 1, 0);
    core_gba(&e.bs, &e.bht, &e.st);
    return sorted_lines(e.bs, e.bht, sys.vars);
}

} // namespace

TEST(Signatures, SameReducedBasisAsF4OnHomogeneousSystems)
{
    std::vector<std::pair<std::string, flat_system>> cases;
    // Four systems at two primes give eight cases, one prime just below 2^16 and one just above
    // 2^30.
    for (const char *name : {"katsura-5", "katsura-6", "cyclic-5", "cyclic-6"})
        for (uint32_t p : {65521u, 1073741827u})
            cases.push_back({std::string(name) + " mod " + std::to_string(p), homogenise(system_mod(std::string(name) + ".p30.ms", p))});
    flat_system dense = system_of({"x", "y", "z", "w"}, 32003, {});
    for (unsigned i = 0; i < 4; ++i) append_random_polynomial(dense, 40 + i, 12, 3);
    cases.push_back({"random dense", homogenise(dense)});
    // {x, y^3}: nothing new in degree 2, yet the generator of degree 3 must enter.
    cases.push_back({"x, y^3", system_of({"x", "y"}, 65521, {"x", "y^3"})});
    // Dependent generators of one degree reduce to zero and become syzygies.
    cases.push_back({"dependent", system_of({"x", "y", "z"}, 65521, {"x^2+y*z", "2*x^2+2*y*z", "y^2-z^2", "x^2+y^2+y*z-z^2"})});
    for (const auto &c : cases) {
        const sba_result one = signature_basis(c.second, 1);
        EXPECT_EQ(one.basis, f4_basis(c.second)) << c.first;
        const sba_result eight = signature_basis(c.second, 8);
        EXPECT_EQ(eight.basis, one.basis) << c.first;
        // The counters must agree too: a thread count that changed which pairs the criteria
        // discard could still end in the same basis.
        EXPECT_EQ(eight.syz, one.syz) << c.first;
        EXPECT_EQ(eight.rew, one.rew) << c.first;
    }
}

TEST(Signatures, PrintsItsThreeClosingLinesAtVerbosityZero)
{
    const sba_result r = signature_basis(system_of({"x", "y"}, 65521, {"x", "y^3"}), 1);
    // The newline inside the searched text also pins the order, with the syzygy line directly
    // after the size line.
    EXPECT_NE(r.out.find("size of basis           2\n#syzygy criteria  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("#rewrite criteria "), std::string::npos);
    EXPECT_EQ(r.basis, (std::vector<std::string>{"1*x^1", "1*y^3"}));
}
