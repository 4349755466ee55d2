// The special routes through the binary: the colon parametrization against known points,
// normal forms against naive division, saturations with known answers, signature runs,
// the saturation trace over the rationals, refusals and statuses.
#include "run_tarvik.h"

#include "fglm_test_util.h"
#include "naive_poly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

namespace {

// A name used again overwrites the earlier system, so a run on it must have ended before the next
// call with that name.
std::string system_file(const std::string &name, const std::string &text)
{
    const std::string path = temp_path(name);
    write_text_file(path, text);
    return path;
}

// Counts occurrences that do not overlap, as the search resumes behind each match: "aa" is found
// twice in "aaaa". The searched text must not be empty, or the position would never advance.
size_t count_of(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) n++;
    return n;
}

// "c0*v^0+c1*v^1+..." of the coefficient list, lowest first.
std::string univariate_text(const u64vec &c, const std::string &v)
{
    // Zero coefficients are left out and the constant term carries no variable: {65535, 0, 1} in t
    // gives "65535+1*t^2". An empty or all-zero list gives "0", so the text is never blank.
    std::string s;
    for (size_t k = 0; k < c.size(); ++k) {
        if (c[k] == 0) continue;
        s += (s.empty() ? "" : "+") + std::to_string(c[k]) + (k == 0 ? "" : "*" + v + "^" + std::to_string(k));
    }
    return s.empty() ? "0" : s;
}

// The polynomials of a printed parametrization: elim, denom, then the coordinates.
std::vector<u64vec> printed_polynomials(const std::string &out)
{
    // Each match is a degree, a line break and a coefficient list, such as "[2,\n[65536, 0, 1]]",
    // which becomes {65536, 0, 1}. A degree of -1 yields an empty list, so the polynomial still
    // holds its place in the sequence.
    std::vector<u64vec> polys;
    const std::regex poly(R"(\[(-?\d+),\n\[([0-9, ]*)\]\])");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), poly); it != std::sregex_iterator(); ++it) {
        u64vec c;
        if ((*it)[1] != "-1") {
            std::stringstream ss((*it)[2].str());
            std::string n;
            while (std::getline(ss, n, ',')) c.push_back(std::stoull(n));
        }
        polys.push_back(c);
    }
    return polys;
}

// The ideal of points in shape position in x0, ..., x_{n-2}, t, and phi as text.
std::string points_system(const std::vector<u64vec> &pts, int64_t n, uint64_t p, const std::string &phi)
{
    // The generators are elim(t) and one xi + coords[i](t) for each other variable, so coords[i]
    // holds the negated coordinate: on the points xi = -coords[i](t). phi goes last, where the
    // colon run expects the polynomial to divide by.
    const expected_param_t e = expected_from_points(pts, n, p);
    std::string vars, text;
    for (int64_t i = 0; i + 1 < n; ++i) vars += "x" + std::to_string(i) + ",";
    text = vars + "t\n" + std::to_string(p) + "\n" + univariate_text(e.elim, "t") + ",\n";
    for (int64_t i = 0; i + 1 < n; ++i) text += "x" + std::to_string(i) + "+" + univariate_text(e.coords[i], "t") + ",\n";
    return text + phi + "\n";
}

// Plants some points on the zeros of phi and the others off them, then compares the colon's
// parametrization with one computed directly from the points that should survive.
TEST(ColonRoute, ParametrizesThePointsOutsideTheZerosOfPhi)
{
    // The fixed seed gives the same points on each run, so a failure can be repeated.
    std::mt19937_64 rng(5);
    const uint64_t p = 65537;
    struct row {
        int64_t n, D;
        std::vector<uint64_t> roots; // phi = product of (x0 - c)
        int64_t on_each;             // points put on each x0 = c
    };
    // In the third row, points 0 to 2 get x0 = 5, points 3 to 5 get x0 = 9 and the other 10 of the
    // 16 survive. The last row removes a single point.
    for (const row &c : std::vector<row>{{2, 10, {7}, 3}, {3, 12, {5}, 4}, {3, 16, {5, 9}, 3}, {4, 9, {2}, 1}}) {
        std::vector<u64vec> pts = random_points(rng, c.D, c.n, p);
        std::vector<u64vec> rest;
        for (int64_t i = 0; i < c.D; ++i) {
            const int64_t which = i / c.on_each;
            // Points past the planted blocks have x0 redrawn until it is no root of phi, so that
            // phi is nonzero there and the colon keeps them. Only x0 changes; t, the last
            // coordinate, stays as drawn because n is at least 2.
            if (which < (int64_t)c.roots.size()) {
                pts[i][0] = c.roots[which];
            } else {
                while (std::count(c.roots.begin(), c.roots.end(), pts[i][0])) pts[i][0] = rng() % p;
                rest.push_back(pts[i]);
            }
        }
        std::string phi = "1";
        for (uint64_t r : c.roots) phi += "*(x0-" + std::to_string(r) + ")";
        // The reader takes expanded polynomials: expand the product.
        u64vec prod{1};
        // Multiplies by (x0 - r) modulo p, lowest coefficient first: the shifted copy is the x0
        // part and p - r stands for -r. Roots 5 and 9 give {65532, 1} and then {45, 65523, 1},
        // that is x0^2 - 14*x0 + 45.
        for (uint64_t r : c.roots) {
            u64vec next(prod.size() + 1, 0);
            for (size_t k = 0; k < prod.size(); ++k) {
                next[k + 1] = (next[k + 1] + prod[k]) % p;
                next[k] = (next[k] + prod[k] * (p - r)) % p;
            }
            prod = next;
        }
        const std::string sys = system_file("colon.ms", points_system(pts, c.n, p, univariate_text(prod, "x0")));
        const run_result r = run_tarvik({"-C", "-f", sys});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<u64vec> got = printed_polynomials(r.out);
        // Built from the surviving points alone, so a planted point left in the answer would
        // change the eliminating polynomial.
        const expected_param_t want = expected_from_points(rest, c.n, p);
        // One eliminating polynomial, one denominator and n - 1 coordinates, as t itself is not
        // printed; this must hold before the indexing below.
        ASSERT_EQ(got.size(), (size_t)c.n + 1) << r.out;
        EXPECT_EQ(got[0], want.elim) << r.out;
        EXPECT_EQ(got[1], u64vec{1});
        // Coordinates in the order x0, x1, ...
        for (int64_t i = 0; i + 1 < c.n; ++i) EXPECT_EQ(got[2 + i], want.coords[i]) << "x" << i << "\n" << r.out;
    }
}

TEST(ColonRoute, TextOfTheSmallCasesAndPhiInTheIdeal)
{
    // The dimension 4 counts the monomials 1, x, y and xy, which neither x^2 nor y^2 divides. Of
    // the four points (±1, ±1), the colon by x - 1 keeps the two with x = -1.
    const std::string head = "size of basis: 2\nLength of the support of phi: 2\n"
                             "Length of union of support of all normal forms: 2\n"
                             "Maximal degree of the truncated staircase: 2\n"
                             "Subspace of quotient algebra has dimension: 4\n"
                             "Number of extra normal forms for the matrix to compute: 1\n"
                             "Number of extra normal forms for the vectors to compute: 2\n";
    // (x^2 - 1, y^2 - 1) : (x - 1) = (x + 1, y^2 - 1): elim t^2 - 1 and x = -1; non-monic
    // generators give the same text.
    const std::string param = "65537,\n2,\n[2,\n[65536, 0, 1]],\n[0,\n[1]],\n[[0,\n[1]]\n]";
    // The final [1] is the constant polynomial of x, with the sign used in points_system: x + 1 =
    // 0.
    for (const char *text : {"x,y\n65537\nx^2-1,\ny^2-1,\nx-1\n", "x,y\n65537\n3*x^2-3,\n5*y^2-5,\n7*x-7\n"}) {
        const run_result r = run_tarvik({"-C", "-f", system_file("c.ms", text)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, head + param);
        EXPECT_NE(r.err.find("No coordinate of the parametrization was checked\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("seem"), std::string::npos) << r.err;
    }
    // Verbosity adds the timing blocks on standard error only.
    const run_result v = run_tarvik({"-C", "-v", "1", "-f", system_file("c.ms", "x,y\n65537\nx^2-1,\ny^2-1,\nx-1\n")});
    EXPECT_EQ(v.out, head + param);
    for (const char *line : {"INIT   TIMING", "F4     TIMING", "NF     TIMING", "MATRIX TIMING", "FGLM  TIMING",
                             "TOTAL  TIMING", "FGLM   PERCTG"})
        EXPECT_EQ(count_of(v.err, line), 1u) << line;
    // phi in I: I : phi = (1), the answer of a system without solution.
    const run_result in = run_tarvik({"-C", "-f", system_file("c.ms", "x,y\n65537\nx^2-1,\ny^2-1,\nx^2*y-y\n")});
    // x^2*y - y is y*(x^2 - 1), so its normal form is zero and the support of phi has length 0.
    // The run still ends with status 0.
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.out, "size of basis: 2\nLength of the support of phi: 0\n[-1]:\n");
    // Small characteristics keep 32-bit coefficients.
    const run_result small = run_tarvik({"-C", "-f", system_file("c.ms", "x,y\n251\nx^2-1,\ny^2-1,\nx-1\n")});
    EXPECT_EQ(small.status, 0) << small.err;
    // Only the parametrization is searched for here, not the counts before it; 250 is -1 modulo
    // 251.
    EXPECT_NE(small.out.find("251,\n2,\n[2,\n[250, 0, 1]],\n[0,\n[1]],\n[[0,\n[1]]\n]"), std::string::npos) << small.out;
}

// The reduced basis of the first generators as naive polynomials (through -g 2).
std::vector<naive_poly> basis_of(const std::string &vars, uint64_t p, const std::vector<std::string> &gens)
{
    // Every generator but the last ends in a comma, and the names are split from vars in the same
    // order, so that exponent positions agree with the file's variables.
    std::string text = vars + "\n" + std::to_string(p) + "\n";
    for (size_t i = 0; i < gens.size(); ++i) text += gens[i] + (i + 1 < gens.size() ? ",\n" : "\n");
    const run_result r = run_tarvik({"-g", "2", "-f", system_file("gb.ms", text)});
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> names;
    std::stringstream ss(vars);
    for (std::string v; std::getline(ss, v, ',');) names.push_back(v);
    std::vector<naive_poly> g;
    for (const auto &l : answer_elements(r.out)) g.push_back(parse_canonical(l, names, p, order_drl()));
    return g;
}

std::string naive_text(const naive_poly &f, const std::vector<std::string> &vars)
{
    // Mirrors the program's own notation so that whole outputs can be compared as strings:
    // coefficients and exponents of 1 are written out, as in "1*x^3*y^1", and variables with
    // exponent 0 are dropped. The terms keep the order in which f holds them.
    std::string s;
    for (const auto &t : f.terms) {
        s += (s.empty() ? "" : "+") + std::to_string(t.second);
        for (size_t v = 0; v < vars.size(); ++v)
            if (t.first[v] > 0) s += "*" + vars[v] + "^" + std::to_string(t.first[v]);
    }
    return s.empty() ? "0" : s;
}

// The basis comes from a separate run of the same program and only the division is done by the
// naive code, so this test checks the reduction and not the basis itself.
TEST(NormalFormRoute, FormsEqualNaiveDivisionAtSeveralPrimes)
{
    const std::vector<std::string> vars = {"x", "y", "z"};
    const std::vector<std::string> ideal = {"x^2-y*z", "y^2-x+3*z", "z^2-x*y-1"};
    const std::vector<std::string> extra = {"x^3*y+z-7", "x*y*z+2*x^2"};
    // The primes lie below 2^8, below 2^16, just above 2^16 and just above 2^30.
    for (uint64_t p : {251ull, 32003ull, 65537ull, 1073741827ull}) {
        std::string text = "x,y,z\n" + std::to_string(p) + "\n";
        for (const auto &g : ideal) text += g + ",\n";
        text += extra[0] + ",\n" + extra[1] + "\n";
        // With -n 2 the last two polynomials of the file are the ones to reduce and those before
        // them generate the ideal, which is why basis_of gets the ideal alone.
        const run_result r = run_tarvik({"-n", "2", "-f", system_file("nf.ms", text)});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<naive_poly> g = basis_of("x,y,z", p, ideal);
        std::string want = "size of basis " + std::to_string(g.size()) + "\nnormal form:\n[";
        for (size_t k = 0; k < extra.size(); ++k) {
            // The same polynomials in canonical form, -7 as the residue p - 7.
            const naive_poly f = parse_canonical(k == 0 ? "1*x^3*y^1+1*z^1+" + std::to_string(p - 7)
                                                        : "1*x^1*y^1*z^1+2*x^2",
                                                 vars, p, order_drl());
            want += naive_text(reduce(f, g, p, order_drl()), vars) + (k + 1 < extra.size() ? ",\n" : "]:\n");
        }
        EXPECT_EQ(r.out, want) << p;
    }
}

TEST(NormalFormRoute, ZeroFormsAndTheirMatrix)
{
    // x^3 - x*y = x*(x^2 - y) lies in the ideal; with -e 1 the support lines list x, y, z.
    const std::string sys = system_file("nf.ms", "x,y,z\n65537\nx^2-y,\ny^2-z,\nz^3-1,\nx^3-x*y,\n2*x*y+z\n");
    const run_result r = run_tarvik({"-n", "2", "-M", "1", "-e", "1", "-f", sys});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("normal form:\n[0,\n"), std::string::npos) << r.out;
    // Cuts out the support list between its heading and the heading of the matrix; the first
    // getline below then drops the heading line itself.
    const size_t from = r.out.find("sorted by decreasing monomial order:\n"), to = r.out.find("\nMatrix of normal forms (sparse");
    ASSERT_NE(from, std::string::npos);
    std::stringstream ss(r.out.substr(from, to - from));
    std::string line;
    std::getline(ss, line);
    int lines = 0;
    while (std::getline(ss, line)) {
        if (line.empty()) continue;
        lines++;
        // Three exponents, each followed by a space and optionally preceded by one.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(( ?\d+ ){3})"))) << line;
    }
    // 2xy + z is already reduced, as none of x^2, y^2 and z^3 divides its terms, so it brings xy
    // and z; the zero form adds nothing.
    EXPECT_EQ(lines, 2); // 2xy + z
    // Every normal form zero: no column and density 0.
    const run_result z = run_tarvik({"-n", "1", "-M", "1", "-f", system_file("nf0.ms", "x,y\n65537\nx^2-y,\ny^2-1,\nx^2*y-1\n")});
    // x^2*y - 1 becomes y^2 - 1 through x^2 = y, and then 0.
    EXPECT_EQ(z.status, 0);
    EXPECT_NE(z.out.find("[0]:\n"), std::string::npos) << z.out;
    EXPECT_NE(z.out.find("Length of union of support of all normal forms: 0\n"), std::string::npos);
    EXPECT_NE(z.out.find("density of matrix: 0.00%\n"), std::string::npos) << z.out;
}

TEST(SaturationRoute, KnownSaturationsAndRefusals)
{
    struct row {
        const char *text, *basis;
    };
    // (x(y^2 - 1), y(y^2 - 1)) : y^inf = (y^2 - 1); ((x-1)x, (x-1)y) : (x - 1)^inf = (x, y);
    // (x^2 y, x y^2) : (xy)^inf = (1). Scaled generators give the same bases.
    const std::vector<row> cases = {
        {"x,y\n65537\nx*y^2-x,\ny^3-y,\ny\n", "[1*y^2+65536]:\n"},
        {"x,y\n65537\n5*x*y^2-5*x,\n3*y^3-3*y,\n2*y\n", "[1*y^2+65536]:\n"},
        {"x,y\n65537\nx^2-x,\nx*y-y,\nx-1\n", "[1*y^1,\n1*x^1]:\n"},
        {"x,y\n65537\nx^2*y,\nx*y^2,\nx*y\n", "[1]:\n"},
    };
    for (const auto &c : cases) {
        const run_result r = run_tarvik({"-S", "-g", "2", "-f", system_file("s.ms", c.text)});
        EXPECT_EQ(r.status, 0) << r.err;
        // A missing heading makes substr throw, which fails the test. The 10 below is the length
        // of "elements:" and its line break, so that the comparison starts at the basis.
        const std::string body = r.out.substr(r.out.find("#Reduced Groebner basis"));
        EXPECT_EQ(body.substr(body.find("elements:\n") + 10), c.basis) << r.out;
        // Without -g the run must succeed and print no line with a '#', so no basis heading
        // either.
        const run_result quiet = run_tarvik({"-S", "-f", system_file("s.ms", c.text)});
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.out.find('#'), std::string::npos) << quiet.out;
    }
    // The first system again with only the prime lowered from 65537 to 65521, so the refusal can
    // come from nothing but the characteristic.
    const run_result low = run_tarvik({"-S", "-g", "2", "-f", system_file("s.ms", "x,y\n65521\nx*y^2-x,\ny^3-y,\ny\n")});
    EXPECT_EQ(low.status, 1);
    EXPECT_EQ(low.out, "");
    EXPECT_EQ(low.err, "Error: not implemented yet (prime field of too low characteristic\n");
    // Again the first system, now with -i 1: the run succeeds but prints nothing on standard
    // output.
    const run_result given = run_tarvik({"-S", "-i", "1", "-f", system_file("s.ms", "x,y\n65537\nx*y^2-x,\ny^3-y,\ny\n")});
    EXPECT_EQ(given.status, 0);
    EXPECT_EQ(given.out, "");
}

TEST(SaturationRoute, TraceOverTheRationals)
{
    const run_result r = run_tarvik({"-S", "-t", "3", "-f", system_file("sq.ms", "x,y,z\n0\nx*y^2-x+z^2,\ny^3-y*z,\nz^2-3*x*y+1,\ny\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each learning part must be announced exactly once; a repeated or skipped part changes the
    // count.
    EXPECT_EQ(count_of(r.out, "LEARNING PHASE -- PART 1\n"), 1u);
    EXPECT_EQ(count_of(r.out, "LEARNING PHASE -- PART 2\n"), 1u);
    EXPECT_EQ(count_of(r.out, "F4 trace timing "), 3u) << r.out;
    const run_result zero = run_tarvik({"-S", "-t", "3", "-f", system_file("sq0.ms", "x,y\n0\n0,\n0\n")});
    // An exit code of the program's own: a death by signal would be reported as 128 plus its
    // number, and no signal has number 125.
    EXPECT_EQ(zero.status, 253) << zero.err;
}

TEST(SignatureRoute, CountsAgreeForThreadCountsAndPrimes)
{
    for (const char *p : {"32003", "1073741827"}) {
        const std::string sys = system_file("q.ms", std::string("x,y,z\n") + p + "\nx^2-y*z,\ny^2-3*x*z,\nz^3-x*y*z+x^3,\nx*y*z-y^3\n");
        // The two outputs are compared whole further down, so the counts may not depend on how the
        // work is shared among threads.
        const run_result one = run_tarvik({"-q", "1", "-t", "1", "-f", sys});
        const run_result eight = run_tarvik({"-q", "1", "-t", "8", "-f", sys});
        // A signature run ends with status 1 even when it prints its counts, so the status does
        // not tell success from refusal here; the printed text does.
        EXPECT_EQ(one.status, 1);
        EXPECT_EQ(eight.status, 1);
        EXPECT_TRUE(std::regex_search(one.out, std::regex("size of basis +\\d+\n#syzygy criteria +\\d+\n#rewrite criteria +\\d+\n$")))
            << one.out;
        EXPECT_EQ(one.out, eight.out);
    }
    // x^2 - y mixes degrees 2 and 1. The status is the same 1 as above, so the message is what
    // proves the refusal.
    const run_result inh = run_tarvik({"-q", "1", "-f", system_file("q.ms", "x,y\n65537\nx^2-y,\ny^2-1\n")});
    EXPECT_EQ(inh.status, 1);
    EXPECT_EQ(inh.err, "Input system must be homogeneous.\n");
}

} // namespace
