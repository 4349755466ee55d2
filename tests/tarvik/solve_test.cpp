// Solving zero-dimensional systems end to end, checked against answers known exactly and
// against independently computed eliminating polynomials and real solutions.
#include "run_tarvik.h"

#include <gtest/gtest.h>

#include <gmp.h>

#include <fstream>
#include <regex>
#include <sstream>

static const std::string DATA = TARVIK_TEST_DATA;

static std::string system_file(const std::string &name, const std::string &text)
{
    const std::string p = temp_path(name);
    write_text_file(p, text);
    return p;
}

static const std::string HEAD_XY = "2, \n['x', 'y'],\n[0, 1],\n[1,\n[";

TEST(Solve, GoldenAnswersModuloPrimes)
{
    const struct { const char *text; const char *out; } cases[] = {
        {"x,y\n65521\nx-y,\ny^2-2\n",
         "[0, [65521, \n2, \n2, \n['x', 'y'],\n[0, 1],\n[1,\n[[2,\n[65519, 0, 1]],\n[0,\n[1]],\n[\n[[1,\n[0, "
         "65520]]]\n]]]]]:\n"},
        {"x,y\n251\nx-y,\ny^2-2\n",
         "[0, [251, \n2, \n2, \n['x', 'y'],\n[0, 1],\n[1,\n[[2,\n[249, 0, 1]],\n[0,\n[1]],\n[\n[[1,\n[0, 250]]]\n]]]]]:\n"},
        {"x,y\n1073741827\nx-y,\ny^2-2\n",
         "[0, [1073741827, \n2, \n2, \n['x', 'y'],\n[0, 1],\n[1,\n[[2,\n[1073741825, 0, 1]],\n[0,\n[1]],\n[\n[[1,\n[0, "
         "1073741826]]]\n]]]]]:\n"},
        {"t\n65521\nt^3-1\n", "[0, [65521, \n1, \n3, \n['t'],\n[1],\n[1,\n[[3,\n[65520, 0, 0, 1]],\n[0,\n[1]],\n[\n]]]]]:\n"},
        {"x,y,z\n65521\nx-2*z,\ny+z-1,\nz^2-3\n",
         "[0, [65521, \n3, \n2, \n['x', 'y', 'z'],\n[0, 0, 1],\n[1,\n[[2,\n[65518, 0, 1]],\n[0,\n[1]],\n[\n[[1,\n[0, "
         "65519]]],\n[[1,\n[65520, 1]]]\n]]]]]:\n"},
        {"x,y\n65521\nx,\nx+1\n", "[-1]:\n"},
        {"x,y\n65521\nx*y\n", "[1, 2, -1, []]:\n"},
        {"x,y,z\n251\nx*y-z,\ny-1\n", "[1, 3, -1, []]:\n"},
    };
    for (auto &c : cases) {
        const std::string f = system_file("s.ms", c.text);
        const run_result r = run_tarvik({"-f", f});
        EXPECT_EQ(r.status, 0) << c.text;
        EXPECT_EQ(r.out, c.out) << c.text;
        EXPECT_EQ(r.err, "") << c.text;
        const std::string o = temp_path("s.out");
        EXPECT_EQ(run_tarvik({"-f", f, "-o", o, "-t", "3"}).out, "");
        EXPECT_EQ(read_text_file(o), c.out);
    }
}

TEST(Solve, GoldenParametrizationsOverTheRationals)
{
    const std::string f = system_file("q.ms", "x,y\n0\nx-y,\ny^2-2\n");
    const std::string param = "[0, [0, \n2, \n2, \n['x', 'y'],\n[0, 1],\n[1,\n[[2, [-2, 0, 1]],\n[1, [0, 2]],\n[\n[[0, "
                              "[-4]],\n1]\n]]]]";
    run_result r = run_tarvik({"-f", f, "-P", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, param + "]:\n");
    EXPECT_EQ(r.err, "");
    r = run_tarvik({"-f", f, "-P", "1"});
    EXPECT_EQ(r.out.substr(0, param.size() + 2), param + ",[");
    r = run_tarvik({"-f", f});
    EXPECT_EQ(r.out.substr(0, 7), "[0, [1,");
    EXPECT_EQ(run_tarvik({"-f", system_file("n.ms", "x,y\n0\nx^2+1,\nx-y,\ny^2+1,\nx+y\n")}).out, "[-1]:\n");
    EXPECT_EQ(run_tarvik({"-f", system_file("d.ms", "x,y,z\n0\nx-y\n")}).out, "[1, 3, -1, []]:\n");
}

// Boxes of an answer: per box, per coordinate, the two end points as exact rationals.
typedef std::vector<std::vector<std::pair<std::string, std::string>>> boxes_t;

static boxes_t parse_boxes(const std::string &out)
{
    boxes_t boxes;
    const size_t start = out.rfind("[1,\n[");
    if (start == std::string::npos) return boxes;
    const std::string body = out.substr(start + 5);
    std::regex coord("\\[(-?\\d+) / 2\\^(-?\\d+), (-?\\d+) / 2\\^(-?\\d+)\\]");
    size_t pos = 0;
    int depth = 0;
    std::vector<std::pair<std::string, std::string>> box;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '[') {
            if (++depth == 2) {
                std::smatch m;
                const std::string rest = body.substr(i);
                if (std::regex_search(rest, m, coord) && m.position(0) == 0) {
                    box.push_back({m[1].str() + "/" + m[2].str(), m[3].str() + "/" + m[4].str()});
                    i += m.length(0) - 1;
                    depth--;
                }
            }
        } else if (body[i] == ']') {
            if (--depth == 0 && !box.empty()) {
                boxes.push_back(box);
                box.clear();
            }
            if (depth < 0) break;
        }
    }
    (void)pos;
    return boxes;
}

// value in [num_do/2^k_do, num_up/2^k_up], value a decimal string, in 256-bit floats.
static bool contains(const std::pair<std::string, std::string> &iv, const std::string &value)
{
    auto to_mpf = [](mpf_t out, const std::string &frac) {
        const size_t slash = frac.find('/');
        mpz_t n;
        mpz_init_set_str(n, frac.substr(0, slash).c_str(), 10);
        const long k = std::stol(frac.substr(slash + 1));
        mpf_set_z(out, n);
        if (k >= 0)
            mpf_div_2exp(out, out, k);
        else
            mpf_mul_2exp(out, out, -k);
        mpz_clear(n);
    };
    mpf_t lo, hi, v, eps;
    mpf_init2(lo, 512), mpf_init2(hi, 512), mpf_init2(v, 512), mpf_init2(eps, 512);
    to_mpf(lo, iv.first);
    to_mpf(hi, iv.second);
    mpf_set_str(v, value.c_str(), 10);
    // The reference values carry 30 digits.
    mpf_set_str(eps, "1e-27", 10);
    mpf_sub(lo, lo, eps);
    mpf_add(hi, hi, eps);
    const bool in = mpf_cmp(lo, v) <= 0 && mpf_cmp(v, hi) <= 0;
    mpf_clear(lo), mpf_clear(hi), mpf_clear(v), mpf_clear(eps);
    return in;
}

static std::vector<std::vector<std::string>> read_real_solutions(const std::string &path)
{
    std::vector<std::vector<std::string>> sols;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::vector<std::string> v;
        std::string x;
        while (ss >> x) v.push_back(x);
        if (!v.empty()) sols.push_back(v);
    }
    return sols;
}

static std::vector<std::string> coefficients_after(const std::string &text, const std::string &anchor)
{
    const size_t a = text.find(anchor);
    const size_t open = text.find('[', text.find(',', a + anchor.size()));
    const size_t close = text.find(']', open);
    std::vector<std::string> out;
    std::stringstream ss(text.substr(open + 1, close - open - 1));
    std::string c;
    while (std::getline(ss, c, ',')) out.push_back(c.substr(c.find_first_not_of(' ')));
    return out;
}

// a = lambda * b for some rational lambda, coefficient by coefficient.
static bool proportional(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    if (a.size() != b.size() || a.empty()) return false;
    mpz_t x, y, l, r;
    mpz_init_set_str(x, a.back().c_str(), 10);
    mpz_init_set_str(y, b.back().c_str(), 10);
    mpz_inits(l, r, NULL);
    bool ok = true;
    for (size_t i = 0; i < a.size() && ok; ++i) {
        mpz_set_str(l, a[i].c_str(), 10);
        mpz_set_str(r, b[i].c_str(), 10);
        mpz_mul(l, l, y);
        mpz_mul(r, r, x);
        ok = mpz_cmp(l, r) == 0;
    }
    mpz_clears(x, y, l, r, NULL);
    return ok;
}

// Modulo 1073741831, the first prime after the learning one, the y term of the basis element
// y^2 + 1073741831y + 2 vanishes: that prime's basis has fewer terms than the learning
// prime's, so its matrices differ from the recorded ones. The answer is still the exact one:
// w = y^2 + 1073741831y + 2 and x = y + 1, i.e. -v/w' with v = 1073741829y - 1073741827.
TEST(Solve, PrimeWhoseBasisLosesATermGivesTheExactParametrization)
{
    const std::string f = system_file("vanish.q.ms", "x,y\n0\nx^2+1073741829*y+1,\nx-y-1\n");
    const std::string want = "[0, [0, \n2, \n2, \n['x', 'y'],\n[0, 1],\n[1,\n[[2, [2, 1073741831, 1]],\n"
                             "[1, [1073741831, 2]],\n[\n[[1, [-1073741827, 1073741829]],\n1]\n]]]]]:\n";
    for (const char *t : {"1", "3"}) {
        const run_result r = run_tarvik({"-f", f, "-P", "2", "-t", t});
        EXPECT_EQ(r.status, 0) << t;
        EXPECT_EQ(r.out, want) << t;
    }
}

TEST(Solve, RealSolutionsAndEliminatingPolynomialsMatchReferences)
{
    // Systems in shape position: the eliminating polynomial of the last variable is known.
    for (const char *name : {"katsura-5", "cyclic-5", "rand-n3-d2", "tiny-circles", "tiny-univ", "tiny-nonshape",
                             "tiny-double", "tiny-univ-mult"}) {
        const run_result r = run_tarvik({"-f", DATA + "/systems/" + name + ".q.ms", "-P", "1", "-t", "4"});
        ASSERT_EQ(r.status, 0) << name << r.err;
        const std::string ref_elim = read_text_file(DATA + "/q/" + name + ".elim");
        const bool linear_form = r.out.find("'A']") != std::string::npos;
        if (!linear_form && std::string(name) != "tiny-univ-mult") {
            EXPECT_TRUE(proportional(coefficients_after(r.out, "[1,\n["), coefficients_after(ref_elim, "")))
                << name;
        }
        const boxes_t boxes = parse_boxes(r.out);
        const auto sols = read_real_solutions(DATA + "/q/" + name + ".real");
        EXPECT_EQ(boxes.size(), sols.size()) << name;
        for (auto &sol : sols) {
            int inside = 0;
            for (auto &box : boxes) {
                ASSERT_EQ(box.size(), sol.size()) << name;
                bool all = true;
                for (size_t k = 0; k < sol.size(); ++k) all = all && contains(box[k], sol[k]);
                inside += all;
            }
            EXPECT_EQ(inside, 1) << name << " solution " << sol[0];
        }
    }
}

// End point "num/k" of a printed coordinate, num / 2^k, as an exact rational.
static void end_point(mpq_t q, const std::string &frac)
{
    const size_t slash = frac.find('/');
    mpz_set_str(mpq_numref(q), frac.substr(0, slash).c_str(), 10);
    mpz_set_ui(mpq_denref(q), 1);
    const long k = std::stol(frac.substr(slash + 1));
    if (k >= 0)
        mpq_div_2exp(q, q, (mp_bitcnt_t)k);
    else
        mpq_mul_2exp(q, q, (mp_bitcnt_t)-k);
}

// Close real solutions (two 10^-20 apart in the last coordinate, a cluster of three
// within 10^-20) where no coordinate alone separates them, so that a linear form is added
// and its coordinate is not printed; the eliminating polynomial's derivative is tiny at
// the close roots. The true points come exactly from the data's maker (tests/data/q).
// At the default precision the boxes are pairwise disjoint, each holds exactly one true
// point, and none is wider than two steps of 2^-128 relative to max(1, |x|).
TEST(Solve, BoxesIsolateCloseSolutions)
{
    std::vector<std::vector<std::string>> points;
    {
        std::ifstream in(DATA + "/q/close-roots.points");
        std::string line;
        while (std::getline(in, line)) {
            std::stringstream ls(line);
            std::vector<std::string> p;
            for (std::string tok; ls >> tok;) p.push_back(tok);
            if (!p.empty()) points.push_back(p);
        }
    }
    ASSERT_EQ(points.size(), 9u);
    const size_t nv = points[0].size();
    std::vector<mpq_t> truth(points.size() * nv);
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t k = 0; k < nv; ++k) {
            mpq_init(truth[i * nv + k]);
            mpq_set_str(truth[i * nv + k], points[i][k].c_str(), 10);
            mpq_canonicalize(truth[i * nv + k]);
        }
    mpq_t lo, hi, lo2, hi2, w, bound;
    mpq_inits(lo, hi, lo2, hi2, w, bound, NULL);
    for (const char *threads : {"1", "3"}) {
        const run_result r = run_tarvik({"-f", DATA + "/systems/close-roots.q.ms", "-t", threads});
        ASSERT_EQ(r.status, 0) << r.err;
        const boxes_t boxes = parse_boxes(r.out);
        ASSERT_EQ(boxes.size(), points.size()) << r.out;
        for (size_t b = 0; b < boxes.size(); ++b) {
            ASSERT_EQ(boxes[b].size(), nv);
            int held = 0;
            for (size_t i = 0; i < points.size(); ++i) {
                bool in = true;
                for (size_t k = 0; k < nv; ++k) {
                    end_point(lo, boxes[b][k].first);
                    end_point(hi, boxes[b][k].second);
                    in = in && mpq_cmp(lo, truth[i * nv + k]) <= 0 && mpq_cmp(truth[i * nv + k], hi) <= 0;
                }
                held += in;
            }
            EXPECT_EQ(held, 1) << "box " << b << " with -t " << threads;
            for (size_t k = 0; k < nv; ++k) {
                end_point(lo, boxes[b][k].first);
                end_point(hi, boxes[b][k].second);
                mpq_sub(w, hi, lo);
                // bound = 2^(1-128) max(1, |lo|, |hi|)
                mpq_abs(bound, hi);
                mpq_abs(lo2, lo);
                if (mpq_cmp(lo2, bound) > 0) mpq_swap(lo2, bound);
                if (mpq_cmp_ui(bound, 1, 1) < 0) mpq_set_ui(bound, 1, 1);
                mpq_div_2exp(bound, bound, 127);
                EXPECT_LE(mpq_cmp(w, bound), 0) << "box " << b << " coordinate " << k;
            }
            for (size_t c = 0; c < b; ++c) {
                bool apart = false;
                for (size_t k = 0; k < nv; ++k) {
                    end_point(lo, boxes[b][k].first);
                    end_point(hi, boxes[b][k].second);
                    end_point(lo2, boxes[c][k].first);
                    end_point(hi2, boxes[c][k].second);
                    apart = apart || mpq_cmp(hi, lo2) < 0 || mpq_cmp(hi2, lo) < 0;
                }
                EXPECT_TRUE(apart) << "boxes " << c << " and " << b << " meet";
            }
        }
    }
    mpq_clears(lo, hi, lo2, hi2, w, bound, NULL);
    for (auto &q : truth) mpq_clear(q);
}

TEST(Solve, EliminatingPolynomialsModuloPrimesMatchReferences)
{
    for (const char *name : {"katsura-5.p30", "katsura-6.p16", "cyclic-5.p8", "rand-n3-d3.p30", "noon-5.p16",
                             "tiny-circles.p8", "tiny-univ.p16"}) {
        const run_result r = run_tarvik({"-f", DATA + "/systems/" + name + ".ms"});
        // 70 solutions over F_251: the staircase is never generic and a random form separates
        // the solutions only now and then, so a run may end, rarely, with the honest failure.
        if (std::string(name) == "cyclic-5.p8" && r.status == 1) {
            EXPECT_NE(r.err.find("=====> Computation failed <=====\n"), std::string::npos) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
            continue;
        }
        ASSERT_EQ(r.status, 0) << name;
        // After a linear form the eliminated variable is the new one, not the reference's.
        if (r.out.find("'A'") != std::string::npos) continue;
        const std::string ref = read_text_file(DATA + "/modp/" + name + ".elim");
        EXPECT_EQ(coefficients_after(r.out, "[1,\n["), coefficients_after(ref, "")) << name;
    }
}

// From two threads on, the tries after a failed one are judged side by side: cyclic-5
// (over both fields), eco-8 and noon-5 each need several, and must end on the same try.
TEST(Solve, AnswersDoNotDependOnThreadsOrRuns)
{
    for (const char *name : {"katsura-5.q", "cyclic-5.q", "eco-8.q", "noon-5.q", "cyclic-5.p30"}) {
        const std::string f = DATA + "/systems/" + name + ".ms";
        const std::string first = run_tarvik({"-f", f, "-P", "1", "-t", "1"}).out;
        ASSERT_FALSE(first.empty());
        for (const char *t : {"4", "8", "1"}) EXPECT_EQ(run_tarvik({"-f", f, "-P", "1", "-t", t}).out, first) << name;
    }
}

// 1073741831, the first application prime, divides y + z = 1073741831: modulo it x^2 has a
// double root, so the prime is bad and must be skipped, whether the batches run in turn
// (one thread) or their primes are handed out to workers (several).
TEST(Solve, ABadApplicationPrimeIsSkippedAtEveryThreadCount)
{
    const std::string f = system_file("bp.ms", "x,y,z\n0\nx^2-y-z,\ny-1,\nz-1073741830\n");
    std::string first;
    for (const char *t : {"1", "4", "8"}) {
        const run_result r = run_tarvik({"-f", f, "-v", "1", "-t", t});
        ASSERT_EQ(r.status, 0) << "-t " << t;
        EXPECT_NE(r.err.find("<bp: 1073741831>\n"), std::string::npos) << "-t " << t;
        const boxes_t boxes = parse_boxes(r.out);
        ASSERT_EQ(boxes.size(), 2u) << "-t " << t;
        // x = -+sqrt(1073741831).
        int found = 0;
        for (auto &b : boxes)
            found += contains(b[1], "1") && contains(b[2], "1073741830") &&
                     (contains(b[0], "32768.000106811523263417030306221") ||
                      contains(b[0], "-32768.000106811523263417030306221"));
        EXPECT_EQ(found, 2) << r.out;
        if (first.empty()) first = r.out;
        EXPECT_EQ(r.out, first) << "-t " << t;
    }
}

TEST(Solve, BoxesFollowTheInputVariableOrderAfterAnExchange)
{
    // x^2 - 1 and y - 2x: the staircase in y is not generic until x and y are exchanged.
    const std::string f = system_file("ex.ms", "x,y\n0\nx^2-1,\ny^2-4\n,x*y-2\n");
    const run_result r = run_tarvik({"-f", f});
    ASSERT_EQ(r.status, 0);
    const boxes_t boxes = parse_boxes(r.out);
    ASSERT_EQ(boxes.size(), 2u);
    int found = 0;
    for (auto &b : boxes) found += (contains(b[0], "1") && contains(b[1], "2")) + (contains(b[0], "-1") && contains(b[1], "-2"));
    EXPECT_EQ(found, 2);
}

TEST(Solve, GenericityRetries)
{
    const std::string two = system_file("g.ms", "x,y\n0\nx^2-1,\ny^2-2\n");
    run_result r = run_tarvik({"-f", two, "-c", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parse_boxes(r.out).size(), 4u);
    // Without linear forms every try fails, whether the tries are judged one by one or
    // side by side.
    for (const char *c : {"0", "1"})
        for (const char *t : {"1", "4"}) {
            r = run_tarvik({"-f", two, "-c", c, "-t", t});
            EXPECT_EQ(r.status, 1) << "-c " << c << " -t " << t;
            EXPECT_NE(r.err.find("\n=====> Computation failed <=====\n"), std::string::npos);
            EXPECT_EQ(r.out, "");
        }
    const std::string ff = system_file("gf.ms", "x,y\n65521\nx^2-1,\ny^2-2\n");
    r = run_tarvik({"-f", ff, "-c", "0"});
    EXPECT_EQ(r.status, 1);
    r = run_tarvik({"-f", ff});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("'A'"), std::string::npos);
    // A variable named A already: the added one gets a fresh name.
    const std::string named = system_file("ga.ms", "A,y\n0\nA^2-1,\ny^2-2\n");
    r = run_tarvik({"-f", named, "-P", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("['A', 'y', 'A0']"), std::string::npos) << r.out;
}

TEST(Solve, PrimeTooLargeForTheChangeOfOrdering)
{
    const struct { const char *p; int status; } cases[] = {{"1518500183", 0}, {"2147483647", 1}};
    for (auto &c : cases) {
        const std::string f = system_file("big.ms", std::string("x,y\n") + c.p + "\nx-y,\ny^2-2\n");
        const run_result r = run_tarvik({"-f", f});
        EXPECT_EQ(r.status, c.status) << c.p;
        if (c.status) {
            EXPECT_EQ(r.err, std::string("Prime ") + c.p +
                                 " is too large.\nOne needs to use updated linear algebra fglm functions\n");
            EXPECT_EQ(r.out, "");
        }
    }
}
