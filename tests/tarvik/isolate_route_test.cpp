// The -I route end to end: list files in decimal and raw form written by the tests, the
// answer text parsed back and checked against known roots, and every malformed or unfit
// list refused with its message and status 1.
#include "param_test_util.h"
#include "run_tarvik.h"

#include <gtest/gtest.h>

#include <gmp.h>

#include <cstdio>

using namespace ptest;

namespace {

// Runs the program on lists of parametrizations and checks the real root boxes it prints. Lists
// are built from decimal strings, written as text or in GMP's raw format, and passed by -f or -F;
// the answer is parsed back into boxes of coordinates, whose two ends are integers over powers of
// two. Valid answers are compared with known roots by interval overlap, or with each other byte
// for byte. Refused lists are checked for the exact message, the status and empty output.
struct parsed_coord {
    std::string lo, hi;
    long klo = 0, khi = 0;
};
typedef std::vector<parsed_coord> parsed_box;
typedef std::vector<std::vector<parsed_box>> parsed_answer;

// A strict parser of the -I answer: "[" box lists joined by ", \n" "];\n", a box list
// being "[1,\n[" boxes joined by ", " "]\n]".
struct answer_parser {
    // Held by reference, so the text must outlive the parser.
    const std::string &s;
    size_t p = 0;
    // Once false it stays false: eat then matches nothing, which ends every list loop, and p stays
    // near the first mismatch for the failure message.
    bool ok = true;
    explicit answer_parser(const std::string &text) : s(text) {}
    // Moves p only on a full match, so p never passes the end of the text and a failed attempt
    // leaves the position free for another alternative.
    bool eat(const std::string &lit)
    {
        if (ok && s.compare(p, lit.size(), lit) == 0) {
            p += lit.size();
            return true;
        }
        return false;
    }
    // For text that has to be there; eat alone is for text that may be there.
    void expect(const std::string &lit)
    {
        if (!eat(lit)) ok = false;
    }
    std::string integer()
    {
        const size_t b = p;
        if (p < s.size() && s[p] == '-') p++;
        while (p < s.size() && isdigit((unsigned char)s[p])) p++;
        // Rejects both an empty number and a lone minus sign.
        if (p == b || (p == b + 1 && s[b] == '-')) ok = false;
        return s.substr(b, p - b);
    }
    parsed_coord coord()
    {
        parsed_coord c;
        expect("[");
        c.lo = integer();
        expect(" / 2^");
        // The leading 0 keeps stol from throwing when integer found no digits. A negative exponent
        // such as -5 becomes 0-5 and is read as 0.
        c.klo = std::stol("0" + integer());
        expect(", ");
        c.hi = integer();
        expect(" / 2^");
        c.khi = std::stol("0" + integer());
        expect("]");
        return c;
    }
    parsed_box box()
    {
        parsed_box b;
        expect("[");
        // At least one coordinate is required; a box without any is malformed.
        do b.push_back(coord());
        while (ok && eat(", "));
        expect("]");
        return b;
    }
    std::vector<parsed_box> box_list()
    {
        std::vector<parsed_box> l;
        expect("[1,\n[");
        // A closing bracket right here means a parametrization without real roots, which gives an
        // empty list of boxes.
        if (!eat("]")) {
            do l.push_back(box());
            while (ok && eat(", "));
            expect("]");
        }
        expect("\n]");
        return l;
    }
    parsed_answer answer()
    {
        parsed_answer a;
        expect("[");
        // The answer for no parametrizations is [ followed directly by this text. A box list
        // starts with [, so the two cases cannot be confused.
        if (!eat("];\n")) {
            do a.push_back(box_list());
            while (ok && eat(", \n"));
            expect("];\n");
        }
        // Anything after the final newline makes the answer malformed.
        if (p != s.size()) ok = false;
        return a;
    }
};

// Reports a malformed text as a test failure but still returns what was parsed, so callers check
// sizes before indexing.
parsed_answer parse_answer(const std::string &text)
{
    answer_parser ap(text);
    parsed_answer a = ap.answer();
    EXPECT_TRUE(ap.ok) << "malformed answer at " << ap.p << ": " << text.substr(0, 400);
    return a;
}

// Does [lo/2^klo, hi/2^khi] meet [v - ulp, v + ulp]?
bool meets(const parsed_coord &c, const std::string &decimal)
{
    coord_t co;
    mpz_init_set_str(co->val_do, c.lo.c_str(), 10);
    mpz_init_set_str(co->val_up, c.hi.c_str(), 10);
    // Each end has its own exponent, so 7 over 2^2 and 15 over 2^3 would be the interval from 1.75
    // to 1.875.
    co->k_do = c.klo;
    co->k_up = c.khi;
    const bool r = coord_meets(co, decimal);
    mpz_clear(co->val_do);
    mpz_clear(co->val_up);
    return r;
}

// One parametrization of a list, integers as decimal strings.
struct list_param {
    // Coefficients are stored from the constant term up: -3, -2, 2 is 2t^2 - 2t - 3.
    std::vector<std::string> w, denom;
    // Coordinate j is -coords[j](t) / (cfs[j] * denom(t)), so coords and cfs need equal lengths.
    // The last variable is t itself and has no entry.
    std::vector<std::vector<std::string>> coords;
    std::vector<std::string> cfs;
};

// Writes the number of parametrizations, then for each one w, denom, the number of variables and
// the coordinates, each followed by its cfs. A polynomial is a count line and a coefficient line.
// For circles alone the lines are 1; 3; -3 -2 2; 2; -2 4; 2; 2; 8 -2; 1.
std::string decimal_list(const std::vector<list_param> &ps)
{
    std::string t = std::to_string(ps.size()) + "\n";
    auto poly = [&](const std::vector<std::string> &c) {
        t += std::to_string(c.size()) + "\n";
        for (size_t i = 0; i < c.size(); i++) t += (i ? " " : "") + c[i];
        t += "\n";
    };
    for (const auto &p : ps) {
        poly(p.w);
        poly(p.denom);
        // One more than the listed coordinates, because t counts as a variable.
        t += std::to_string(p.coords.size() + 1) + "\n";
        for (size_t j = 0; j < p.coords.size(); j++) {
            poly(p.coords[j]);
            t += p.cfs[j] + "\n";
        }
    }
    return t;
}

// The same list with the integers in GMP's raw format, written by GMP itself.
std::string raw_list(const std::vector<list_param> &ps, const std::string &name)
{
    const std::string path = temp_path(name);
    FILE *f = fopen(path.c_str(), "wb");
    mpz_t z;
    mpz_init(z);
    auto integer = [&](const std::string &s) {
        mpz_set_str(z, s.c_str(), 10);
        // Writes a four-byte size and then the magnitude bytes, with no separator. Only the counts
        // are decimal text, so a count directly follows the last byte of the integer before it.
        mpz_out_raw(f, z);
    };
    auto poly = [&](const std::vector<std::string> &c) {
        fprintf(f, "%zu\n", c.size());
        for (const auto &s : c) integer(s);
    };
    fprintf(f, "%zu\n", ps.size());
    for (const auto &p : ps) {
        poly(p.w);
        poly(p.denom);
        fprintf(f, "%zu\n", p.coords.size() + 1);
        for (size_t j = 0; j < p.coords.size(); j++) {
            poly(p.coords[j]);
            integer(p.cfs[j]);
        }
    }
    mpz_clear(z);
    // The file must be closed, and so flushed, before the program opens it by the returned path.
    fclose(f);
    return path;
}

std::string file_with(const std::string &name, const std::string &text)
{
    const std::string path = temp_path(name);
    write_text_file(path, text);
    return path;
}

// tiny-circles: w = 2t^2 - 2t - 3, x = -(8 - 2t)/w'(t)
const list_param circles = {{"-3", "-2", "2"}, {"-2", "4"}, {{"8", "-2"}}, {"1"}};

// One row per root t of w, in increasing order, holding x and then t. At t = -0.8229 the numerator
// 8 - 2t is 9.6458 and w' is -5.2915, so x is 1.8229.
const char *const circles_sols[2][2] = {{"1.82287565553229529525080787682e+0", "-8.22875655532295295250807876820e-1"},
                                        {"-8.22875655532295295250807876820e-1", "1.82287565553229529525080787682e+0"}};

void expect_circles(const std::vector<parsed_box> &boxes)
{
    // The size assertions guard the indexing below, but they leave only this helper, not the
    // calling test.
    ASSERT_EQ(boxes.size(), 2u);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(boxes[(size_t)i].size(), 2u);
        for (int j = 0; j < 2; j++) EXPECT_TRUE(meets(boxes[(size_t)i][(size_t)j], circles_sols[i][j])) << i << j;
    }
}

// Expected at the start of standard error in successful and refused runs alike.
const std::string header = "Real root isolation\n";

}  // namespace

// Univariate fixtures: one box per root, in increasing order, each around its root.
TEST(IsolateRoute, FixtureListsOfUnivariatePolynomials)
{
    for (const std::string name : {"wilkinson-20", "wilkinson-50", "mignotte-50", "cluster-10", "cheb-100", "rand1000-100"}) {
        SCOPED_TRACE(name);
        const run_result r = run_tarvik({"-I", "1", "-f", data_path("roots/" + name + ".I.txt")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, header);
        const parsed_answer a = parse_answer(r.out);
        ASSERT_EQ(a.size(), 1u);
        const auto roots = read_solutions(data_path("roots/" + name + ".roots"), true);
        ASSERT_EQ(a[0].size(), roots.size());
        for (size_t i = 0; i < roots.size(); i++) {
            // With a single variable a box has just the coordinate t.
            ASSERT_EQ(a[0][i].size(), 1u);
            EXPECT_TRUE(meets(a[0][i][0], roots[i][0])) << i << " " << roots[i][0];
        }
    }
}

TEST(IsolateRoute, DecimalAndRawListsGiveTheSameAnswer)
{
    // the example of a list: count 3 and the integers 1, 0, -1 give w = 1 - t^2
    const list_param one = {{"1", "0", "-1"}, {"0", "-2"}, {}, {}};
    // a coefficient 0 in w is written by GMP with byte count 0
    const list_param big = {{"-2", "0", "1"}, {"0", "2"}, {{"123456789012345678901234567890"}}, {"-987654321987654321"}};
    const std::vector<list_param> ps = {circles, one, big};
    const std::string dec = file_with("list.txt", decimal_list(ps));
    const std::string raw = raw_list(ps, "list.bin");
    const run_result rd = run_tarvik({"-I", "1", "-f", dec});
    const run_result rr = run_tarvik({"-I", "1", "-F", raw});
    ASSERT_EQ(rd.status, 0) << rd.err;
    ASSERT_EQ(rr.status, 0) << rr.err;
    // Byte equality, so the input format may not influence even the chosen interval ends.
    EXPECT_EQ(rd.out, rr.out);
    const parsed_answer a = parse_answer(rd.out);
    ASSERT_EQ(a.size(), 3u);
    expect_circles(a[0]);
    ASSERT_EQ(a[1].size(), 2u);
    EXPECT_TRUE(meets(a[1][0][0], "-1.0e+0"));
    EXPECT_TRUE(meets(a[1][1][0], "1.0e+0"));
    // x = -c/(cfs * 2t) at t = -sqrt(2) and sqrt(2), cfs negative in the file
    ASSERT_EQ(a[2].size(), 2u);
    EXPECT_TRUE(meets(a[2][0][0], "-4.41941733816650552683567380838e+10"));
    EXPECT_TRUE(meets(a[2][1][0], "4.41941733816650552683567380838e+10"));
    // -f wins over -F; -F is read when -f does not open
    const std::string other = file_with("other.txt", decimal_list({one}));
    // The -f list has one parametrization and the raw list three, so the size of the answer tells
    // which file was read.
    const run_result both = run_tarvik({"-I", "1", "-f", other, "-F", raw});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(parse_answer(both.out).size(), 1u);
    const run_result fallback = run_tarvik({"-I", "1", "-f", temp_path("missing.txt"), "-F", raw});
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    EXPECT_EQ(fallback.out, rr.out);
}

// A negative cfs is negated with its coordinate; one thread or several, the same answer.
TEST(IsolateRoute, NegativeCfsAndThreadCount)
{
    list_param neg = circles;
    // Both signs change together: (-8 + 2t) / -1 equals (8 - 2t) / 1, so x stays the same and the
    // answers can be compared as text.
    neg.coords[0] = {"-8", "2"};
    neg.cfs[0] = "-1";
    const run_result a = run_tarvik({"-I", "1", "-f", file_with("pos.txt", decimal_list({circles}))});
    const run_result b = run_tarvik({"-I", "1", "-t", "4", "-f", file_with("neg.txt", decimal_list({neg}))});
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    expect_circles(parse_answer(a.out)[0]);
}

TEST(IsolateRoute, EmptyListAndOutputFile)
{
    const run_result r = run_tarvik({"-I", "1", "-f", file_with("empty.txt", "0\n")});
    EXPECT_EQ(r.status, 0);
    // An empty list is a valid input with status 0, unlike an empty file, which is refused below.
    EXPECT_EQ(r.out, "[];\n");
    const std::string out = temp_path("answer.txt");
    // Existing content must be gone after the run; the comparison with the standard output of the
    // same input would reveal a remainder.
    write_text_file(out, "old content");
    const run_result f = run_tarvik({"-I", "1", "-o", out, "-f", file_with("c.txt", decimal_list({circles, circles}))});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, "");
    const std::string text = read_text_file(out);
    const run_result s = run_tarvik({"-I", "1", "-f", file_with("c.txt", decimal_list({circles, circles}))});
    EXPECT_EQ(text, s.out);
    const parsed_answer a = parse_answer(text);
    ASSERT_EQ(a.size(), 2u);
    // The end of one box list, the separator and the start of the next, checked literally because
    // two parametrizations are the smallest case that has a separator.
    EXPECT_NE(text.find("]\n], \n[1,\n["), std::string::npos);
}

TEST(IsolateRoute, PrecisionAndVerbosity)
{
    const std::string f = file_with("p.txt", decimal_list({circles}));
    for (const char *p : {"10", "64", "200"}) {
        const run_result r = run_tarvik({"-I", "1", "-p", p, "-f", f});
        ASSERT_EQ(r.status, 0);
        const parsed_answer a = parse_answer(r.out);
        expect_circles(a[0]);
        // The computed coordinate x uses exactly the requested precision as its exponent.
        EXPECT_EQ(a[0][0][0].klo, std::stol(p));
        // The second coordinate is t, whose exponent is at least 128: for -p 10 and 64 the bound
        // is 128, for 200 it is 200.
        EXPECT_GE(a[0][0][1].klo, std::max(128L, std::stol(p)));
    }
    const run_result quiet = run_tarvik({"-I", "1", "-v", "0", "-f", f});
    EXPECT_EQ(quiet.err, header);
    for (const char *v : {"1", "-1", "2"}) {
        const run_result loud = run_tarvik({"-I", "1", "-v", v, "-f", f});
        EXPECT_EQ(loud.status, 0);
        // Searching backwards from position 0 can match only at the start, so the header has to
        // come first even when more is printed.
        EXPECT_EQ(loud.err.rfind(header, 0), 0u) << v;
        EXPECT_NE(loud.err.find("Total elapsed time = "), std::string::npos) << v;
        EXPECT_EQ(loud.out, quiet.out);
    }
}

// Malformed and unfit lists: the message on standard error after the first line,
// nothing on standard output or in the -o file, status 1.
TEST(IsolateRoute, MalformedListsAreRefused)
{
    // The size bytes announce 2147483647 bytes of magnitude, but only two follow, so reading
    // coefficient 0 has to fail.
    const std::string huge_raw = std::string("1\n1\n") + std::string("\x7f\xff\xff\xff", 4) + "ab";
    // The explicit length is needed because the bytes contain zeros, which would end a C string.
    // The first integer is 5; the second breaks off within its size field, hence i=1.
    const std::string cut_raw = std::string("1\n2\n") + std::string("\0\0\0\1\5\0\0\0", 8);
    // Complete up to the coordinate: w is 5, the denominator is a zero integer of size 0, there
    // are two variables and the coordinate is 7. Only its cfs is absent.
    const std::string no_cfs_raw = std::string("1\n1\n") + std::string("\0\0\0\1\5", 5) + "1\n" +
                                   std::string("\0\0\0\0", 4) + "2\n1\n" + std::string("\0\0\0\1\7", 5);
    // Messages are compared literally, including their two spellings: one reports a missing
    // coefficient i, the other a missing cfs of coordinate i. A count too large for int is
    // reported as 2147483647, and counts the short file cannot hold are refused too. Among the
    // readable lists, 1 -2 1 is (t-1)^2 and so not square-free, while -1 0 1 and -1 1 share the
    // root 1, where the denominator vanishes.
    const struct {
        std::string text;
        bool raw;
        std::string message;
    } cases[] = {
        {"", false, "Issue when reading binary file (nb = 0)\n"},
        {"x", false, "Issue when reading binary file (nb = 0)\n"},
        {"-1\n", false, "Issue when reading binary file (nb = -1)\n"},
        {"99999999999\n", false, "Issue when reading binary file (nb = 2147483647)\n"},
        {"1000\n1\n1\n", false, "Issue when reading binary file (nb = 1000)\n"},
        {"1\n", false, "Issue when reading binary file (alloc = 0)\n"},
        {"1\n-3\n", false, "Issue when reading binary file (alloc = -3)\n"},
        {"1\n1000000\n1 2\n", false, "Issue when reading binary file (alloc = 1000000)\n"},
        {"1\n0\n0\n1\n", false, "Issue when reading binary file (zero eliminating polynomial)\n"},
        {"1\n3\n0 0 0\n1\n1\n1\n", false, "Issue when reading binary file (zero eliminating polynomial)\n"},
        {"1\n2\n-1 x\n", false, "An error occurred when reading file (i=1)\n"},
        {"1\n2\n-1 1\n-1\n", false, "Issue when reading binary file (alloc = -1)\n"},
        {"1\n2\n-1 1\n1\n1\n", false, "Issue when reading binary file (nvars)\n"},
        {"1\n2\n-1 1\n1\n1\n0\n", false, "Issue when reading binary file (nvars)\n"},
        {"1\n2\n-1 1\n1\n1\n9999\n1\n", false, "Issue when reading binary file (nvars)\n"},
        {"1\n2\n-1 1\n1\n1\n2\nx\n", false, "Issue when reading binary file (alloc = 0)\n"},
        {"1\n2\n-1 1\n1\n1\n2\n", false, "Issue when reading binary file (nvars)\n"},
        {"1\n2\n-1 1\n1\n1\n3\n1\n5\n7\n1\n", false, "Issue when reading binary file (alloc = 1)\n"},
        {"1\n2\n-1 1\n1\n1\n3\n1\n5\n7\n1\nx\n", false, "An error occurred when reading file (i=0)\n"},
        {"1\n2\n-1 1\n1\n1\n2\n1\n5\n", false, "An error occured when reading file (i=0)\n"},
        {"1\n2\n-1 1\n1\n1\n3\n1\n5\n7\n1\n5\n", false, "An error occured when reading file (i=1)\n"},
        {huge_raw, true, "An error occurred when reading file (i=0)\n"},
        {cut_raw, true, "An error occurred when reading file (i=1)\n"},
        {no_cfs_raw, true, "An error occured when reading file (lcm coord i=0)\n"},
        {"1\n3\n1 -2 1\n2\n-2 2\n1\n", false, "Input polynomial is not square-free\n"},
        {"1\n3\n-1 0 1\n2\n-1 1\n2\n1\n1\n1\n", false,
         "The denominator of parametrization 0 vanishes at a root of its eliminating polynomial.\n"},
        {"1\n3\n-1 0 1\n0\n2\n1\n1\n1\n", false,
         "The denominator of parametrization 0 vanishes at a root of its eliminating polynomial.\n"},
        {"1\n3\n-3 -2 2\n2\n-2 4\n2\n2\n8 -2\n0\n", false, "Coordinate 0 of parametrization 0 has the denominator 0.\n"},
    };
    const std::string out = temp_path("refused.txt");
    for (const auto &c : cases) {
        const std::string f = file_with("bad.list", c.text);
        const run_result r = run_tarvik({"-I", "1", "-o", out, c.raw ? "-F" : "-f", f});
        EXPECT_EQ(r.status, 1) << c.message;
        // Equality rather than a search, so a refused list may print nothing beyond the header and
        // its one message.
        EXPECT_EQ(r.err, header + c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_text_file(out), "");
    }
}
