/*
 * Checks the reader on short inputs with known answers, and the copying of a parsed system. One
 * table pairs accepted text with the exact terms expected, another pairs rejected text with its
 * output and parts of its error message. Further tests cover very large input, files on disk, and
 * read_system_file, which ends the process on a fault where load_system_file and parse_text report
 * it in a system_file_error_t. Each test frees the struct it obtained, also after a failed parse.
 */
#include "system_file_util.h"

#include "tarvik/genericity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

struct well_formed_case_t {
    // Shown as the trace when a check in this case fails.
    const char *what;
    std::string text;
    int32_t fc;
    std::vector<std::string> names;
    // One list per generator, in stored order. Each term has one exponent per name and its
    // coefficient as text: a residue such as "65518" over a prime field, or
    // "numerator/denominator" over the rationals.
    system_view_t gens;
};

// Negative coefficients modulo p appear as their residue from 0 to p-1: -3 modulo 65521 is 65518.
// Fractions are turned into residues too: modulo 7 the inverse of 2 is 4, so 1/2 becomes 4, and
// 3/5 becomes 3*3 = 9, which is 2.
const std::vector<well_formed_case_t> &well_formed_cases()
{
    // Over the rationals a single term keeps its fraction unreduced, so 4/6 stays and 2*3/4
    // becomes 6/4, but merging reduces: 1/2-1/3+1/6 gives 1/3. A merged monomial stays where it
    // first occurred. In y+x+3*x-y*1+2*x*y-x the y terms cancel, leaving 3*x and then 2*x*y.
    static const std::vector<well_formed_case_t> cases = {
        {"two generators over a prime field", "x,y\n65521\nx^2-3*y+1,\n-y^3+x\n", 65521, {"x", "y"},
         {{{{2, 0}, "1"}, {{0, 1}, "65518"}, {{0, 0}, "1"}}, {{{0, 3}, "65520"}, {{1, 0}, "1"}}}},
        {"same list over the rationals", "x,y\n0\nx^2-3*y+1,\n-y^3+x\n", 0, {"x", "y"},
         {{{{2, 0}, "1/1"}, {{0, 1}, "-3/1"}, {{0, 0}, "1/1"}}, {{{0, 3}, "-1/1"}, {{1, 0}, "1/1"}}}},
        {"names trimmed, comma at line end", "x, y ,z ,\n7\nx+y+z\n", 7, {"x", "y", "z"},
         {{{{1, 0, 0}, "1"}, {{0, 1, 0}, "1"}, {{0, 0, 1}, "1"}}}},
        {"windows line endings", "x,y\r\n65521\r\nx^2+y,\r\nx*y-1\r\n", 65521, {"x", "y"},
         {{{{2, 0}, "1"}, {{0, 1}, "1"}}, {{{1, 1}, "1"}, {{0, 0}, "65520"}}}},
        {"windows line endings, comma after last name", "x,y,\r\n0\r\nx-y\r\n", 0, {"x", "y"},
         {{{{1, 0}, "1/1"}, {{0, 1}, "-1/1"}}}},
        {"tabs and blanks anywhere", "x,\ty\n\t65521 \nx\t^2 +\t3 * y ,\n\ty\t\n", 65521, {"x", "y"},
         {{{{2, 0}, "1"}, {{0, 1}, "3"}}, {{{0, 1}, "1"}}}},
        {"line breaks inside a polynomial", "x,y\n101\nx^2+\ny\n-\n1\n", 101, {"x", "y"},
         {{{{2, 0}, "1"}, {{0, 1}, "1"}, {{0, 0}, "100"}}}},
        {"long integers reduced modulo p",
         "x\n65521\n123456789012345678901234567890*x-98765432109876543210\n", 65521, {"x"},
         {{{{1}, "16977"}, {{0}, "2181"}}}},
        {"long integers modulo the largest characteristic",
         "x\n2147483647\n123456789012345678901234567890*x-98765432109876543210-x\n", 2147483647, {"x"},
         {{{{1}, "281742485"}, {{0}, "1703863950"}}}},
        {"long integers kept over the rationals",
         "x\n0\n-123456789012345678901234567890/98765432109876543210*x\n", 0, {"x"},
         {{{{1}, "-123456789012345678901234567890/98765432109876543210"}}}},
        {"fractions kept as written over the rationals", "x,y\n0\n4/6*x-1/3*y+7/1\n", 0, {"x", "y"},
         {{{{1, 0}, "4/6"}, {{0, 1}, "-1/3"}, {{0, 0}, "7/1"}}}},
        {"fraction over a prime field", "x\n7\n1/2*x+3/5\n", 7, {"x"}, {{{{1}, "4"}, {{0}, "2"}}}},
        {"numbers after factors multiply", "x\n0\nx*2*3/4\n", 0, {"x"},
         {{{{1}, "6/4"}}}},
        {"repeated factors add exponents", "x,y\n101\nx*y*x+y^2*y+x^0\n", 101, {"x", "y"},
         {{{{2, 1}, "1"}, {{0, 3}, "1"}, {{0, 0}, "1"}}}},
        {"x and x1 are matched exactly", "x,x1\n101\nx1*x+x1^2+x+x*x1*x1\n", 101, {"x", "x1"},
         {{{{1, 1}, "1"}, {{0, 2}, "1"}, {{1, 0}, "1"}, {{1, 2}, "1"}}}},
        {"a name inside a longer name", "x,yx\n101\nyx^2\n", 101, {"x", "yx"}, {{{{0, 2}, "1"}}}},
        {"largest exponent", "x,y\n0\nx^65535,\ny^00012\n", 0, {"x", "y"},
         {{{{65535, 0}, "1/1"}}, {{{0, 12}, "1/1"}}}},
        {"leading plus is a sign", "x\n11\n+x-2,+3\n", 11, {"x"}, {{{{1}, "1"}, {{0}, "9"}}, {{{0}, "3"}}}},
        {"pieces of white space only are skipped", "x,y\n11\nx,, \t,y,\r\n", 11, {"x", "y"},
         {{{{1, 0}, "1"}}, {{{0, 1}, "1"}}}},
        {"coefficient at least p is reduced", "x\n7\n9*x+16\n", 7, {"x"}, {{{{1}, "2"}, {{0}, "2"}}}},
        {"zero terms are dropped", "x,y\n7\n0*x+y-7*x^2\n", 7, {"x", "y"}, {{{{0, 1}, "1"}}}},
        {"repeated monomials are merged in place", "x,y\n7\ny+x+3*x-y*1+2*x*y-x\n", 7, {"x", "y"},
         {{{{1, 0}, "3"}, {{1, 1}, "2"}}}},
        {"merged rationals are reduced", "x\n0\n1/2*x+1-1/3*x+1/6*x\n", 0, {"x"},
         {{{{1}, "1/3"}, {{0}, "1/1"}}}},
        {"a zero generator keeps one zero term", "x,y\n5\nx-x,\ny\n", 5, {"x", "y"},
         {{{{0, 0}, "0"}}, {{{0, 1}, "1"}}}},
        {"a zero generator over the rationals", "x\n0\n1/2*x-2/4*x,x\n", 0, {"x"},
         {{{{0}, "0/1"}}, {{{1}, "1/1"}}}},
        {"signed characteristic and byte order mark", "\xEF\xBB\xBFx\n+7\nx\n", 7, {"x"}, {{{{1}, "1"}}}},
        {"minus zero characteristic", "x\n-0\nx\n", 0, {"x"}, {{{{1}, "1/1"}}}},
        {"the constant polynomial", "a,b\n13\n-5\n", 13, {"a", "b"}, {{{{0, 0}, "8"}}}},
        {"characteristic 2", "x\n2\nx+1+1+1\n", 2, {"x"}, {{{{1}, "1"}, {{0}, "1"}}}},
        {"names with other characters", "x_1,y.2,Z'\n0\nx_1*y.2-Z'^3\n", 0, {"x_1", "y.2", "Z'"},
         {{{{1, 1, 0}, "1/1"}, {{0, 0, 3}, "-1/1"}}}},
    };
    return cases;
}

TEST(SystemFileWellFormed, TermByTerm)
{
    for (const auto &c : well_formed_cases()) {
        SCOPED_TRACE(c.what);
        system_file_error_t err;
        data_gens_ff_t *g = parse_text(c.text, &err);
        ASSERT_EQ(err.status, 0) << err.out_text << err.err_text;
        // Accepted input must produce no message on either channel, not even a warning.
        EXPECT_EQ(err.out_text + err.err_text, "");
        EXPECT_EQ(g->field_char, c.fc);
        EXPECT_EQ(names_of(g), c.names);
        EXPECT_EQ(g->nvars, int32_t(c.names.size()));
        ASSERT_EQ(g->ngens, int32_t(c.gens.size()));
        // The view splits the flat arrays by generator. Its sizes are asserted before the inner
        // loop, since indexing the expected terms past their end would be undefined.
        const system_view_t v = view_of(g);
        int32_t nterms = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(g->lens[i], int32_t(c.gens[i].size())) << "generator " << i;
            nterms += g->lens[i];
            ASSERT_EQ(v[i].size(), c.gens[i].size()) << "generator " << i;
            for (size_t j = 0; j < v[i].size(); ++j) {
                EXPECT_EQ(v[i][j].exps, c.gens[i][j].exps) << "generator " << i << " term " << j;
                EXPECT_EQ(v[i][j].cf, c.gens[i][j].cf) << "generator " << i << " term " << j;
            }
        }
        // The total must equal the sum of the lengths, because it bounds walks over the flat
        // arrays.
        EXPECT_EQ(g->nterms, nterms);
        // A plain parse must leave these fields at their neutral values, with -1 and not 0 for the
        // variable order, since 0 is itself a valid variable index.
        EXPECT_EQ(g->change_var_order, -1);
        EXPECT_EQ(g->linear_form_base_coef, 0);
        EXPECT_EQ(g->rand_linear, 0);
        EXPECT_EQ(g->elim, 0);
        // The characteristic decides which array holds the coefficients. Over the rationals cfs
        // still exists but is all zero, and over a prime field mpz_cfs stays null.
        if (c.fc == 0) {
            ASSERT_NE(g->cfs, nullptr);
            for (int32_t t = 0; t < nterms; ++t) EXPECT_EQ(g->cfs[t], 0);
        } else {
            EXPECT_EQ(g->mpz_cfs, nullptr);
        }
        free_data_gens(&g);
        // free_data_gens takes the address of the pointer and sets it to null.
        EXPECT_EQ(g, nullptr);
    }
}

struct malformed_case_t {
    std::string text;
    std::string out_text;             // exact
    // An empty list means that err_text must be empty, so a case with no expected fragment is
    // still checked.
    std::vector<std::string> err_has; // each must occur in the single error line
};

// This one is compared as the whole of out_text, while the next two are looked for in err_text.
// The cases depend on that split between the two channels.
const char *const NAMES_MSG = "Bad file format (variable names).\n";
const char *const CHAR_MSG = "Bad file format (characteristic)\n";
const char *const RANGE_MSG = "Warning: characteristic must be 0 or < 2^31\n";

TEST(SystemFileMalformed, EachGivesItsError)
{
    // Limits are tested on both sides of the edge: 2147483648 is 2^31, the first characteristic
    // out of range, and 65536 is one above the largest exponent. The limit also holds for sums:
    // 40000+30000 = 70000 is too large for one variable and, spread over two, as a degree, with
    // different messages. A large negative characteristic counts as malformed, not as out of
    // range. 1/14 fails modulo 7 because 14 is 0 there, while 1/0 fails over both kinds of field.
    const std::vector<malformed_case_t> cases = {
        {"", "Bad file format.\nBad file format (variable names).\n", {}},
        {"\n7\nx\n", NAMES_MSG, {"Bad variable name \"\" (variable 1)"}},
        {"x,,y\n7\nx\n", NAMES_MSG, {"\"\" (variable 2)"}},
        {"x, ,\n7\nx\n", NAMES_MSG, {"\"\" (variable 2)"}},
        {"x y\n7\nx\n", NAMES_MSG, {"\"x y\""}},
        {"x\ty\n7\nx\n", NAMES_MSG, {"\"x?y\""}},
        {"2x\n7\nx\n", NAMES_MSG, {"\"2x\""}},
        {"x,a-b\n7\nx\n", NAMES_MSG, {"\"a-b\""}},
        {"x,a+b\n7\nx\n", NAMES_MSG, {"\"a+b\""}},
        {"a*b\n7\nx\n", NAMES_MSG, {"\"a*b\""}},
        {"x^2\n7\nx\n", NAMES_MSG, {"\"x^2\""}},
        {"a/b\n7\nx\n", NAMES_MSG, {"\"a/b\""}},
        {"x,y,x\n7\nx\n", "", {"Duplicate variable name x in input file.\n"}},
        // The rationals are written 0: an empty or missing line is no characteristic.
        {"x\n\nx-1\n", "", {CHAR_MSG}},
        {"x\n \t\r\nx-1\n", "", {CHAR_MSG}},
        {"x\n", "", {CHAR_MSG}},
        {"x\n-5\nx\n", "", {CHAR_MSG}},
        {"x\n-99999999999999999999\nx\n", "", {CHAR_MSG}},
        {"x\n1\nx\n", "", {CHAR_MSG}},
        {"x\n 0001 \nx\n", "", {CHAR_MSG}},
        {"x\n65521x\nx\n", "", {CHAR_MSG}},
        {"x\n6 5\nx\n", "", {CHAR_MSG}},
        {"x\n-\nx\n", "", {CHAR_MSG}},
        {"x\n0x11\nx\n", "", {CHAR_MSG}},
        {"x\n2147483648\nx\n", "", {RANGE_MSG}},
        {"x\n99999999999999999999999\nx\n", "", {RANGE_MSG}},
        {"x,y\n7\ny,\nx+2x\n", "", {"(polynomial 2)", "bad number \"2x\""}},
        {"x\n0\n3.5*x\n", "", {"(polynomial 1)", "bad number \"3.5\""}},
        {"x\n0\nx-1/0*x\n", "", {"zero denominator \"1/0\""}},
        {"x\n7\nx-1/0*x\n", "", {"zero denominator \"1/0\""}},
        {"x\n7\n1/14*x\n", "", {"not invertible", "\"1/14\""}},
        {"x\n0\n1/-2*x\n", "", {"bad number \"1/-2\""}},
        {"x\n0\n1/2/3*x\n", "", {"bad number \"1/2/3\""}},
        {"x\n0\n1e5*x\n", "", {"bad number \"1e5\""}},
        {"x\n7\nx^-2+1\n", "", {"negative exponent \"x^-2\""}},
        {"x\n7\nx^65536\n", "", {"exponent too large \"x^65536\""}},
        {"x\n7\nx^99999999999999999999999\n", "", {"exponent too large"}},
        {"x\n7\nx^40000*x^30000\n", "", {"exponent too large", "x^40000*x^30000"}},
        {"x,y\n7\nx^40000*y^30000\n", "", {"degree too large", "x^40000*y^30000"}},
        {"x\n7\nx^\n", "", {"missing exponent \"x^\""}},
        {"x\n7\nx^2^3\n", "", {"bad exponent \"x^2^3\""}},
        {"x\n7\nx^a\n", "", {"bad exponent \"x^a\""}},
        {"x\n7\nx^+2\n", "", {"bad exponent \"x^+2\""}},
        {"x,y\n7\nx+z\n", "", {"(polynomial 1)", "unknown variable \"z\""}},
        {"x,y\n7\nx,\ny+x1\n", "", {"(polynomial 2)", "unknown variable \"x1\""}},
        {"x,yx\n7\nxy\n", "", {"unknown variable \"xy\""}},
        {"x\n7\nx+\n", "", {"empty term \"x+\""}},
        {"x\n7\nx+-1\n", "", {"empty term \"x+-1\""}},
        {"x,y\n7\nx,,y++x\n", "", {"(polynomial 2)", "empty term \"y++x\""}},
        {"x,y\n7\nx**y\n", "", {"empty factor", "\"x**y\""}},
        {"x\n7\n*x\n", "", {"empty factor", "\"*x\""}},
        {"x\n7\n2*x*\n", "", {"empty factor", "\"2*x*\""}},
        {"x\n7\n-\n", "", {"empty term \"-\""}},
        {"x\n7\n", "", {"Bad file format (no polynomial).\n"}},
        {"x", "", {CHAR_MSG}},
        {"x\n7\n , ,\r\n", "", {"Bad file format (no polynomial).\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        system_file_error_t err;
        data_gens_ff_t *g = parse_text(c.text, &err);
        EXPECT_EQ(err.status, 1);
        EXPECT_EQ(err.out_text, c.out_text);
        if (c.err_has.empty()) {
            EXPECT_EQ(err.err_text, "");
        } else {
            // One line feed, at the very end, means that the message is a single line even when
            // the input has several.
            EXPECT_EQ(std::count(err.err_text.begin(), err.err_text.end(), '\n'), 1) << err.err_text;
            EXPECT_EQ(err.err_text.back(), '\n');
        }
        for (const auto &s : c.err_has) EXPECT_NE(err.err_text.find(s), std::string::npos) << err.err_text;
        // A failed parse must leave no array behind, whatever stage it reached. The struct itself
        // still exists and is released by the caller.
        EXPECT_EQ(g->vnames, nullptr);
        EXPECT_EQ(g->lens, nullptr);
        EXPECT_EQ(g->exps, nullptr);
        EXPECT_EQ(g->cfs, nullptr);
        EXPECT_EQ(g->mpz_cfs, nullptr);
        free_data_gens(&g);
    }
}

TEST(SystemFileMalformed, LongOffendingTextIsShortened)
{
    // The unknown name has 100000 characters, while the message must stay below 300 and still show
    // how the name begins.
    const std::string text = "x\n7\nx+" + std::string(100000, 'y') + "\n";
    system_file_error_t err;
    data_gens_ff_t *g = parse_text(text, &err);
    EXPECT_EQ(err.status, 1);
    EXPECT_LT(err.err_text.size(), 300u);
    EXPECT_NE(err.err_text.find("unknown variable \"yyy"), std::string::npos);
    free_data_gens(&g);
}

// No fixed limits: long names, many names, long terms and long integers.
TEST(SystemFileWellFormed, NoLengthLimits)
{
    const std::string long_name = "v" + std::string(100000, 'a');
    std::string names = long_name;
    // The long name has index 0, so wk has index k+1, and x, added last, has index 3001. That
    // makes 3002 variables.
    for (int k = 0; k < 3000; ++k) names += ",w" + std::to_string(k);
    std::string factors = "x";
    // With the first x this makes 60000 factors, whose exponents add up to 60000, still below the
    // limit of 65535.
    for (int k = 1; k < 60000; ++k) factors += "*x";
    const std::string digits = "9" + std::string(100000, '0');
    // Two generators with three terms in all: x^60000, then minus the long name squared times
    // w2999, then the long integer times w7.
    const std::string body = factors + "-" + long_name + "^2*w2999," + digits + "*w7";
    for (int32_t fc : {0, 65521}) {
        SCOPED_TRACE(fc);
        const std::string text = names + ",x\n" + std::to_string(fc) + "\n" + body + "\n";
        system_file_error_t err;
        data_gens_ff_t *g = parse_text(text, &err);
        ASSERT_EQ(err.status, 0) << err.err_text;
        ASSERT_EQ(g->nvars, 3002);
        EXPECT_EQ(std::string(g->vnames[0]), long_name);
        ASSERT_EQ(g->ngens, 2);
        EXPECT_EQ(g->lens[0], 2);
        EXPECT_EQ(g->exps[3001], 60000);
        EXPECT_EQ(g->exps[3002 + 0], 2);
        // Term t starts at t*3002 in exps. The second term therefore has w2999 at 3002+3000, and
        // the third has w7 at 2*3002+8.
        EXPECT_EQ(g->exps[3002 + 3000], 1);
        EXPECT_EQ(g->exps[2 * 3002 + 8], 1);
        mpz_t z;
        mpz_init_set_str(z, digits.c_str(), 10);
        if (fc == 0) {
            // The long integer belongs to term 2, so its numerator is at index 4 and its
            // denominator at index 5.
            EXPECT_EQ(mpz_cmp(*g->mpz_cfs[4], z), 0);
            EXPECT_EQ(mpz_cmp_ui(*g->mpz_cfs[5], 1), 0);
        } else {
            // The expected residue comes from GMP, taken from the same digits. The coefficient -1
            // of the second term is stored as 65520.
            EXPECT_EQ(uint64_t(g->cfs[2]), mpz_fdiv_ui(z, 65521));
            EXPECT_EQ(g->cfs[1], 65520);
        }
        mpz_clear(z);
        free_data_gens(&g);
    }
}

std::string write_temp(const std::string &name, const std::string &text)
{
    const std::string path = testing::TempDir() + name;
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its path is returned. Binary mode keeps "\r\n" from being changed. The name is
    // appended directly, relying on TempDir ending in a separator.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(SystemFileLoad, ReadsFileFromDisk)
{
    const std::string path = write_temp("sysfile_load.ms", "x,y\r\n65521\r\nx^2+y,\r\nx*y-1\r\n");
    data_gens_ff_t *g = allocate_data_gens();
    system_file_error_t err;
    ASSERT_EQ(load_system_file(path.c_str(), g, &err), 0) << err.err_text;
    EXPECT_EQ(g->ngens, 2);
    EXPECT_EQ(g->field_char, 65521);
    free_data_gens(&g);
    std::remove(path.c_str());

    // The pointer is null after the release above, so a new struct is needed. The same err is used
    // again and must then hold only the message of this second call.
    g = allocate_data_gens();
    EXPECT_EQ(load_system_file((testing::TempDir() + "no/such/file.ms").c_str(), g, &err), 1);
    EXPECT_EQ(err.err_text, "Input file not found.\n");
    free_data_gens(&g);
}

TEST(SystemFileDeathTest, FatalFaultsEndWithStatusOne)
{
    // In this style the child process starts the test program anew and runs this test up to its
    // own EXPECT_EXIT. It therefore writes the input files again itself, and the loop must do the
    // same steps in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The patterns are anchored at both ends, so extra output on standard error fails the case.
    // Only that stream is matched: empty input expects nothing there, because its messages go to
    // the other channel.
    const struct {
        const char *name, *text, *stderr_re;
    } cases[] = {
        {"sysfile_d1.ms", "x\n-3\nx\n", "^Bad file format \\(characteristic\\)\n$"},
        {"sysfile_d2.ms", "x\n4294967296\nx\n", "^Warning: characteristic must be 0 or < 2\\^31\n$"},
        {"sysfile_d3.ms", "x,x\n7\nx\n", "^Duplicate variable name x in input file\\.\n$"},
        {"sysfile_d4.ms", "x\n7\nx+2y\n", "^Bad file format \\(polynomial 1\\): bad number \"2y\"[^\n]*\n$"},
        {"sysfile_d5.ms", "", "^$"},
        {"sysfile_d6.ms", "x y\n7\nx\n", "^Bad variable name \"x y\" \\(variable 1\\)\\.\n$"},
    };
    for (const auto &c : cases) {
        const std::string path = write_temp(c.name, c.text);
        // The read happens in the child, which exits, so the parent's struct stays empty and has
        // nothing to release.
        data_gens_ff_t gens = {};
        EXPECT_EXIT(read_system_file(path.c_str(), &gens), testing::ExitedWithCode(1), c.stderr_re) << c.text;
        std::remove(path.c_str());
    }
}

TEST(SystemFileLoad, ReadSystemFileReturnsOnSuccess)
{
    const std::string path = write_temp("sysfile_ok.ms", "x\n0\n1/2*x-1\n");
    data_gens_ff_t *g = allocate_data_gens();
    read_system_file(path.c_str(), g);
    // The inner parentheses keep the commas of the braced list from being taken as separate macro
    // arguments.
    EXPECT_EQ(view_of(g), (system_view_t{{{{1}, "1/2"}, {{0}, "-1/1"}}}));
    free_data_gens(&g);
    std::remove(path.c_str());
}

} // namespace

// A copy shares no array with its source: the genericity steps change the copy (an
// exchange of variables, then an added form with a new variable and new terms) and leave
// the source as it was, a copy of the changed copy equals it, and all are released on their
// own.
TEST(SystemFileWellFormed, CopyOfASystemIsIndependent)
{
    // One system is over the rationals and one over a prime field, so both ways of storing
    // coefficients are copied.
    for (const char *text : {"x,y,z\n0\n2/3*x^2-y+1,\ny*z-5/7,\nz^2-x\n", "x,y,z\n65521\nx^2-3*y+1,\ny*z-5,\nz^2-x\n"}) {
        data_gens_ff_t *g = allocate_data_gens();
        system_file_error_t err;
        ASSERT_EQ(parse_system_text(text, strlen(text), g, &err), 0) << err.err_text;
        const std::string before = system_text(g);
        data_gens_ff_t *c = copy_data_gens(g);
        EXPECT_EQ(system_text(c), before);
        // The order matters for the count below: the exchange keeps three variables, and the added
        // form brings the fourth.
        ASSERT_EQ(change_variable_order_in_input_system(c, 0), 1);
        ASSERT_EQ(add_linear_form_to_input_system(c, 0), 1);
        EXPECT_EQ(c->nvars, 4);
        EXPECT_EQ(system_text(g), before);
        // A copy of the grown system (over the rationals its unused residue array did not grow).
        data_gens_ff_t *cc = copy_data_gens(c);
        EXPECT_EQ(system_text(cc), system_text(c));
        free_data_gens(&cc);
        free_data_gens(&c);
        // This reads g after both copies are released, so an array shared with either of them
        // would already be gone.
        EXPECT_EQ(system_text(g), before);
        free_data_gens(&g);
    }
}
