// The one-shot prime-field entries and overlapping calls, through libtarvik.so.
#include "tarvik/libtarvik.h"
#include "tarvik/system_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string data_path(const std::string &rel)
{
    return std::string(TARVIK_TEST_DATA) + "/" + rel;
}

// A system record parsed from the text of a system file (owns its arrays).
struct parsed_system {
    // Allocated before the constructor body runs, since parsing fills this record. The destructor
    // frees it, so a parsed_system must not be copied: two objects would free the same pointer.
    data_gens_ff_t *gens = allocate_data_gens();
    explicit parsed_system(const std::string &text)
    {
        system_file_error_t err;
        if (parse_system_text(text.data(), text.size(), gens, &err) != 0)
            throw std::runtime_error("bad system: " + err.err_text);
        gens->change_var_order = -1;
    }
    ~parsed_system() { free_data_gens(&gens); }
};

std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Drops empty lines and lines starting with '#', and keeps the rest in file order, so comparisons
// with exported_lines depend on the order of the elements and of their terms. A path that cannot
// be opened gives an empty list, not an error.
std::vector<std::string> reference_basis(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
}

// Canonical lines ("c*x^e*...") of exported basis arrays.
std::vector<std::string> exported_lines(int32_t bld, const int32_t *blen, const int32_t *bexp, const int32_t *bcf,
                                        const data_gens_ff_t *gens)
{
    std::vector<std::string> out;
    // The terms of all elements lie one after another, so t runs on across elements and is not
    // reset. With nvars = 2 and blen = {2, 1}, the single term of the second element is t = 2 and
    // its exponents are bexp[4] and bexp[5].
    int64_t t = 0;
    for (int32_t i = 0; i < bld; ++i) {
        std::string s;
        for (int32_t j = 0; j < blen[i]; ++j, ++t) {
            if (j) s += "+";
            // Read as unsigned, so a coefficient with the top bit set is not printed as negative.
            s += std::to_string((uint32_t)bcf[t]);
            // Zero exponents are skipped but an exponent of 1 is written out. Coefficients 1 and
            // 65520 with exponents (1,0) and (0,0) in x,y give "1*x^1+65520"; a constant term is
            // just its coefficient.
            for (int32_t v = 0; v < gens->nvars; ++v)
                if (bexp[t * gens->nvars + v] != 0) {
                    s += '*';
                    s += gens->vnames[v];
                    s += '^';
                    s += std::to_string(bexp[t * gens->nvars + v]);
                }
        }
        out.push_back(s);
    }
    return out;
}

struct ff_run {
    int result = 0;
    // A non-null start value that is not meant to be dereferenced: finding nullptr after the call
    // proves that the call itself cleared the pointer.
    param_t *param = reinterpret_cast<param_t *>(1);
    std::string err;
};

ff_run run_tarvik_ff(data_gens_ff_t *gens, int32_t info_level = 0)
{
    ff_run r;
    files_gb files = {NULL, NULL, NULL, NULL};
    // Capturing has to start before the call and end right after it, because the test library
    // allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    r.result = tarvik_ff(&r.param, gens, 12, 1, 0, 0, 0, 2, info_level, &files);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// Adds the exported arrays to the outcome and owns them. They start as NULL, so the destructor's
// free calls do nothing if the call exported nothing, and bld = -1 makes exported_lines return an
// empty list.
struct alloc_run : ff_run {
    int32_t bld = -1;
    int32_t *blen = NULL, *bexp = NULL;
    void *bcf = NULL;
    ~alloc_run()
    {
        free(blen);
        free(bexp);
        free(bcf);
    }
};

// Fills the caller's object in place instead of returning one as run_tarvik_ff does, because a
// copied alloc_run would free its arrays twice.
void run_tarvik_ff_alloc(alloc_run &r, data_gens_ff_t *gens)
{
    files_gb files = {NULL, NULL, NULL, NULL};
    testing::internal::CaptureStderr();
    r.result = tarvik_ff_alloc(&r.param, &r.bld, &r.blen, &r.bexp, &r.bcf, gens, 12, 1, 0, 0, 0, 2, 0, 0, 0, &files);
    r.err = testing::internal::GetCapturedStderr();
}

// Lines without timings, which differ between runs.
std::string without_timings(const std::string &text)
{
    // Drops a whole line if it contains one of the four substrings anywhere, so a line with a word
    // such as "second" is left out of the comparison too. The other lines are kept in order, each
    // ended by a newline.
    std::stringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find("sec") == std::string::npos && line.find("time") == std::string::npos &&
            line.find("Time") == std::string::npos && line.find("TIMING") == std::string::npos)
            out += line + "\n";
    return out;
}

} // namespace

TEST(TarvikFf, ResultsByShapeOfTheIdeal)
{
    {
        // x*y vanishes on both axes, so there are infinitely many solutions.
        parsed_system s("x,y\n65521\nx*y\n");
        const ff_run r = run_tarvik_ff(s.gens);
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.err, "The ideal is not zero-dimensional\n");
        EXPECT_EQ(r.param, nullptr);
    }
    {
        // The single solution is (1, 2). The result is 0, yet no parametrization is handed back,
        // so a caller can't take 0 to mean that param is set.
        parsed_system s("x,y\n65521\nx-1,\ny-2\n");
        const ff_run r = run_tarvik_ff(s.gens);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.param, nullptr);
    }
    {
        // {1} in two variables is the unit ideal, not a positive-dimensional one.
        parsed_system s("x,y\n65521\nx,\nx-1\n");
        const ff_run r = run_tarvik_ff(s.gens);
        EXPECT_EQ(r.result, 3);
        EXPECT_EQ(r.param, nullptr);
    }
}

// The unfinished block variant gives a failure, not the end of the process.
TEST(TarvikFf, ZeroDimensionalSystemReachesTheBlockVariant)
{
    parsed_system s(file_text(data_path("systems/katsura-5.p16.ms")));
    const ff_run r = run_tarvik_ff(s.gens, 1);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.param, nullptr);
    EXPECT_NE(r.err.find("Dimension of quotient ring = 32\n"), std::string::npos) << r.err;
    // The text searched for stops just before the elapsed time, which changes from run to run.
    EXPECT_NE(r.err.find("Starts computation of matrix sequence\nMatrix sequence computed\nElapsed time : "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Implementation to be completed\n"), std::string::npos) << r.err;
}

TEST(TarvikFfAlloc, ExportsTheReducedBasis)
{
    parsed_system s(file_text(data_path("systems/katsura-5.p16.ms")));
    alloc_run r;
    run_tarvik_ff_alloc(r, s.gens);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.param, nullptr);
    // The basis is exported even though the result is -1, so the arrays are checked in spite of
    // the failure. bcf is untyped and is read here as 32-bit coefficients.
    EXPECT_EQ(exported_lines(r.bld, r.blen, r.bexp, (const int32_t *)r.bcf, s.gens),
              reference_basis(data_path("gb/katsura-5.p16.gb")));
}

TEST(TarvikFfAlloc, UnitIdealInTwoVariables)
{
    parsed_system s("x,y\n65521\nx,\nx-1\n");
    alloc_run r;
    run_tarvik_ff_alloc(r, s.gens);
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(r.err, "\nGrobner basis is [1]\n");
    EXPECT_EQ(r.param, nullptr);
    // The one element is a constant: all its exponents are zero, so no variable is printed.
    EXPECT_EQ(exported_lines(r.bld, r.blen, r.bexp, (const int32_t *)r.bcf, s.gens), std::vector<std::string>{"1"});
}

// Rational coefficients are taken as num / den modulo p: the run equals the one on the
// system reduced by hand (1/2 = 32761, 2/3 = 21841, 1/5 = 52417 modulo 65521).
TEST(ModularRunTarvik, MatchesTheSystemReducedModuloP)
{
    // The hand reduction can be checked by multiplying back: 2*32761 = 65522 = 65521 + 1, and
    // 3*21841 = 65523 = 65521 + 2. In the first case x would have to equal both 1/2 and 1, hence
    // the unit ideal and result 3. The last case has no reduced twin, so its log is not compared.
    const struct {
        const char *rational, *reduced;
        int result;
    } cases[] = {
        {"x,y\n0\nx-1/2,\nx-1\n", "x,y\n65521\nx-32761,\nx-1\n", 3},
        {"x,y\n0\nx^2-2/3,\ny-1/5*x\n", "x,y\n65521\nx^2-21841,\ny-52417*x\n", -1},
        {"x,y,z\n0\nx^2-1/2,\ny^2-1/3*z+x,\nz^2-2/5*x*y+1/7\n", nullptr, -1},
    };
    for (const auto &c : cases) {
        parsed_system q(c.rational);
        // Kept to compare the pointer, not the numbers: after the call the record must again hold
        // its own rational coefficient array and characteristic 0.
        const int32_t *cfs_before = q.gens->cfs;
        files_gb files = {NULL, NULL, NULL, NULL};
        param_t *param = reinterpret_cast<param_t *>(1);
        testing::internal::CaptureStderr();
        const int r = modular_run_tarvik(&param, q.gens, 12, 1, 0, 0, 0, 2, 1, &files, 65521);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result) << c.rational << err;
        EXPECT_EQ(param, nullptr);
        EXPECT_EQ(q.gens->field_char, 0);
        EXPECT_EQ(q.gens->cfs, cfs_before);
        if (c.reduced == nullptr) continue;
        parsed_system p(c.reduced);
        // Info level 1, as in the modular call above, since the two logs are compared line by
        // line.
        const ff_run direct = run_tarvik_ff(p.gens, 1);
        EXPECT_EQ(direct.result, r) << c.rational;
        EXPECT_EQ(without_timings(direct.err), without_timings(err)) << c.rational;
    }
}

TEST(ModularRunTarvik, RefusesAPrimeDividingADenominator)
{
    parsed_system q("x,y\n0\nx^2-2/3,\ny-1/5*x\n");
    files_gb files = {NULL, NULL, NULL, NULL};
    param_t *param = reinterpret_cast<param_t *>(1);
    testing::internal::CaptureStderr();
    // The last argument is the prime. 5 divides the denominator of 1/5, so that coefficient has no
    // value modulo 5.
    const int r = modular_run_tarvik(&param, q.gens, 12, 1, 0, 0, 0, 2, 0, &files, 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Prime 5 divides a denominator of the input.\n");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(param, nullptr);
    // The refusal too must leave the record marked as rational.
    EXPECT_EQ(q.gens->field_char, 0);
}

// The table of engine operations is process-wide: calls from two threads with bases of
// different coefficient widths must not disturb each other.
TEST(LibraryEntries, OverlappingCallsGiveTheirOwnBases)
{
    const char *names[2] = {"katsura-5.p8", "katsura-5.p30"};
    std::vector<std::string> reference[2];
    // Both systems are parsed before the threads start and deleted after the joins, so the workers
    // can share them without a lock.
    parsed_system *systems[2];
    for (int k = 0; k < 2; ++k) {
        reference[k] = reference_basis(data_path(std::string("gb/") + names[k] + ".gb"));
        systems[k] = new parsed_system(file_text(data_path(std::string("systems/") + names[k] + ".ms")));
    }
    // Worker k writes to row k alone, so the results need no lock either. They are compared on the
    // main thread after both joins.
    std::vector<std::string> got[2][4];
    auto worker = [&](int k) {
        const data_gens_ff_t *g = systems[k]->gens;
        // Repeating the call makes it more likely that the two threads are inside the library at
        // the same moment.
        for (int rep = 0; rep < 4; ++rep) {
            int32_t bld = 0, *blen = NULL, *bexp = NULL;
            void *bcf = NULL;
            f4_julia(malloc, &bld, &blen, &bexp, &bcf, g->lens, g->exps, g->cfs, (uint32_t)g->field_char, 0, 0,
                     g->nvars, g->ngens, 12, 2, 0, 0, 2, 1, 0, 0);
            got[k][rep] = exported_lines(bld, blen, bexp, (const int32_t *)bcf, g);
            // The arrays came from the malloc passed above, so the matching free is passed here.
            // The lines were copied into strings first, as the arrays are gone afterwards.
            free_f4_julia_result_data(free, &blen, &bexp, &bcf, bld, g->field_char);
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    for (int k = 0; k < 2; ++k) {
        for (int rep = 0; rep < 4; ++rep) EXPECT_EQ(got[k][rep], reference[k]) << names[k] << " run " << rep;
        delete systems[k];
    }
}

// In small characteristics the probabilistic options are run as the exact one.
TEST(LibraryEntries, ProbabilisticOptionsInSmallCharacteristic)
{
    parsed_system s(file_text(data_path("systems/katsura-5.p8.ms")));
    const data_gens_ff_t *g = s.gens;
    // Both options must announce the switch to 2 on stderr and still give the reference basis.
    for (int32_t la_option : {42, 44}) {
        int32_t bld = 0, *blen = NULL, *bexp = NULL;
        void *bcf = NULL;
        testing::internal::CaptureStderr();
        f4_julia(malloc, &bld, &blen, &bexp, &bcf, g->lens, g->exps, g->cfs, (uint32_t)g->field_char, 0, 0, g->nvars,
                 g->ngens, 12, 1, 0, 0, la_option, 1, 0, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("linear algebra option set to 2"), std::string::npos) << err;
        EXPECT_EQ(exported_lines(bld, blen, bexp, (const int32_t *)bcf, g),
                  reference_basis(data_path("gb/katsura-5.p8.gb")))
            << la_option;
        free_f4_julia_result_data(free, &blen, &bexp, &bcf, bld, g->field_char);
    }
}

// An absurd thread count is bounded as on the command line instead of exhausting the host.
TEST(LibraryEntries, ThreadCountIsBounded)
{
    parsed_system s(file_text(data_path("systems/katsura-5.p16.ms")));
    const data_gens_ff_t *g = s.gens;
    int32_t bld = 0, *blen = NULL, *bexp = NULL;
    void *bcf = NULL;
    testing::internal::CaptureStderr();
    // One billion still fits in a 32-bit signed integer, so the count reaches the library
    // unchanged.
    f4_julia(malloc, &bld, &blen, &bexp, &bcf, g->lens, g->exps, g->cfs, (uint32_t)g->field_char, 0, 0, g->nvars,
             g->ngens, 12, 1000000000, 0, 0, 2, 1, 0, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix: the warning must be the first thing printed. The
    // number after "using " is left out of the comparison.
    EXPECT_EQ(err.rfind("Warning: 1000000000 threads requested, using ", 0), 0u) << err;
    EXPECT_EQ(exported_lines(bld, blen, bexp, (const int32_t *)bcf, g), reference_basis(data_path("gb/katsura-5.p16.gb")));
    free_f4_julia_result_data(free, &blen, &bexp, &bcf, bld, g->field_char);
}
