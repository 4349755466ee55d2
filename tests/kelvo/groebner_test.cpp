// Reduced Gröbner bases against independently computed references, and identities that
// need no reference: generators reduce to zero, widths, thread counts and options agree.
#include "engine_util.h"
#include "naive_poly.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

// Lists the fixtures by file name, so adding a .gb file adds a test. A directory that cannot be
// opened gives an empty list.
static std::vector<std::string> reference_cases()
{
    std::vector<std::string> names;
    DIR *d = opendir(test_data("gb").c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 3 && n.substr(n.size() - 3) == ".gb") names.push_back(n.substr(0, n.size() - 3));
    }
    closedir(d);
    // readdir promises no order; sorting keeps the order of the test cases stable between
    // machines.
    std::sort(names.begin(), names.end());
    return names;
}

class GroebnerReference : public ::testing::TestWithParam<std::string> {};

// Name X ties systems/X.ms to gb/X.gb. The text must match exactly, including the order of the
// elements, with one thread and with four.
TEST_P(GroebnerReference, MatchesReferenceBasis)
{
    const std::string name = GetParam();
    const flat_system sys = read_flat_system(test_data("systems/" + name + ".ms"));
    const std::vector<std::string> want = read_reference_basis(test_data("gb/" + name + ".gb"));
    for (int threads : {1, 4}) {
        gb_options opt;
        opt.threads = threads;
        EXPECT_EQ(compute_basis(sys, opt), want) << name << " with " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GroebnerReference, ::testing::ValuesIn(reference_cases()),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "katsura-5.p30" becomes "katsura_5_p30". Two fixtures that differ
                             // only in punctuation would get the same name, which GoogleTest
                             // rejects.
                             std::string s = info.param;
                             for (char &c : s)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return s;
                         });

// Every generator reduces to zero modulo the computed basis, and the basis is reduced:
// no term of an element is divisible by another element's leading monomial.
static void expect_reduced_basis_of(const flat_system &sys, const std::vector<std::string> &basis,
                                    const monomial_order &ord, const std::string &what)
{
    // The basis is parsed back from its text, so the checks below use the naive arithmetic and not
    // the engine's own tables.
    std::vector<naive_poly> g;
    for (auto &l : basis) g.push_back(parse_canonical(l, sys.vars, sys.field_char, ord));
    // A zero remainder shows that the generator lies in the ideal spanned by the basis.
    for (size_t i = 0; i < sys.lens.size(); ++i) {
        naive_poly f = from_flat(sys.lens, sys.exps, sys.cfs, i, sys.vars.size(), sys.field_char, ord);
        EXPECT_TRUE(reduce(f, g, sys.field_char, ord).terms.empty()) << what << ": generator " << i;
    }
    for (size_t i = 0; i < g.size(); ++i) {
        // Must stop the function here, because the next check reads the leading term at index 0.
        ASSERT_FALSE(g[i].terms.empty());
        EXPECT_EQ(g[i].terms[0].second, 1u) << what << ": element " << i << " not monic";
        // The element itself has to be left out, or it would reduce to zero by itself. A remainder
        // with fewer terms betrays a reducible term: x^2 + y against y leaves x^2, one term
        // instead of two.
        std::vector<naive_poly> others = g;
        others.erase(others.begin() + i);
        naive_poly r = reduce(g[i], others, sys.field_char, ord);
        EXPECT_EQ(r.terms.size(), g[i].terms.size()) << what << ": element " << i << " not reduced";
    }
}

// Orders without reference files are checked by their defining properties first; the one-thread
// result then serves as the reference for three threads.
TEST(GroebnerIdentities, LexAndEliminationOrdersGiveReducedBases)
{
    const struct { const char *file; int mo; int elim; } cases[] = {
        {"systems/katsura-5.p30.ms", 1, 0}, {"systems/katsura-5.p16.ms", 0, 2},
        {"systems/cyclic-5.p8.ms", 0, 1},   {"systems/rand-n3-d3.p30.ms", 1, 0},
        {"systems/tiny-posdim.p30.ms", 1, 0}, {"systems/noon-5.p16.ms", 0, 3},
    };
    for (auto c : cases) {
        const flat_system sys = read_flat_system(test_data(c.file));
        gb_options opt;
        opt.mon_order = c.mo;
        opt.elim = c.elim;
        // The naive order has to be the one the engine used, or leading terms would differ. A
        // nonzero elim selects the block order whatever mo says.
        const monomial_order ord = c.elim ? order_block(c.elim) : (c.mo ? order_lex() : order_drl());
        const std::vector<std::string> basis = compute_basis(sys, opt);
        expect_reduced_basis_of(sys, basis, ord, c.file);
        opt.threads = 3;
        EXPECT_EQ(compute_basis(sys, opt), basis) << c.file << " with 3 threads";
    }
}

// Each variant starts from fresh defaults, so a mismatch points to the option named in its
// message. The reduced basis is unique for a given ideal and order, hence exact equality is the
// right test.
TEST(GroebnerIdentities, EngineOptionsDoNotChangeTheBasis)
{
    const flat_system sys = read_flat_system(test_data("systems/katsura-6.p30.ms"));
    gb_options base;
    const std::vector<std::string> want = compute_basis(sys, base);
    gb_options capped;
    capped.max_pairs = 3;
    EXPECT_EQ(compute_basis(sys, capped), want) << "pair cap";
    gb_options reset;
    reset.reset_ht = 1;
    EXPECT_EQ(compute_basis(sys, reset), want) << "hash table rebuilt every round";
    gb_options tiny;
    // Starting far below the default of 12 makes table growth part of the run, here combined with
    // eight threads.
    tiny.ht_size = 2;
    tiny.threads = 8;
    EXPECT_EQ(compute_basis(sys, tiny), want) << "tiny initial hash table, 8 threads";
}

// Without interreduction the tails may differ, so the texts cannot be compared. A minimal basis
// still has one element for each minimal leading monomial, so its size equals that of the reduced
// one.
TEST(GroebnerIdentities, MinimalBasisWithoutInterreduction)
{
    const flat_system sys = read_flat_system(test_data("systems/cyclic-5.p16.ms"));
    gb_options opt;
    opt.reduce_gb = 0;
    const std::vector<std::string> unreduced = compute_basis(sys, opt);
    const std::vector<std::string> reduced = compute_basis(sys, gb_options());
    ASSERT_EQ(unreduced.size(), reduced.size());
    const monomial_order ord = order_drl();
    std::vector<naive_poly> g;
    for (auto &l : unreduced) g.push_back(parse_canonical(l, sys.vars, sys.field_char, ord));
    for (auto &l : reduced) {
        naive_poly f = parse_canonical(l, sys.vars, sys.field_char, ord);
        // Every element of the ideal has remainder zero modulo a Gröbner basis, reduced or not.
        EXPECT_TRUE(reduce(f, g, sys.field_char, ord).terms.empty());
    }
}
