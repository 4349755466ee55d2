// Real solution boxes: every real root gives one box, the known real solutions lie in
// them, the system's polynomials evaluated over them contain 0, and they shrink with the
// precision.
#include "param_test_util.h"
#include "run_tarvik.h"
#include "tarvik/param_list_files.h"
#include "tarvik/real_boxes.h"
#include "rimbel/librimbel.h"
#include "tarvik/system_file.h"

#include <gtest/gtest.h>

using namespace ptest;

namespace {

// A list file of the test data, checked for isolation.
struct list_file {
    mpz_param_array_t list;
    explicit list_file(const std::string &text)
    {
        EXPECT_EQ(read_param_list_buffer((const unsigned char *)text.data(), text.size(), 0, list), 1);
        EXPECT_EQ(check_param_list(list), 1);
    }
    ~list_file() { mpz_param_array_clear(list); }
    mpz_param_struct *param(int i = 0) { return list->params[i]; }
};

struct boxes {
    int64_t n = 0;
    interval *roots = nullptr;
    real_point_t *pts = nullptr;
    boxes(mpz_param_t p, int32_t prec, int threads = 1)
    {
        pts = isolate_real_roots_param(p, &n, &roots, prec, threads, 0);
    }
    ~boxes()
    {
        free_real_points(pts, n);
        free_intervals(roots, (uint64_t)n);
    }
};

// Interval enclosure of generator g of gens over the box.
void eval_generator(qinterval &res, const data_gens_ff_t *gens, int g, const real_point_t pt)
{
    const int nv = gens->nvars;
    std::vector<qinterval> x((size_t)nv);
    for (int i = 0; i < nv; i++) coord_interval(x[(size_t)i], pt->coords[i]);
    int64_t start = 0;
    for (int i = 0; i < g; i++) start += gens->lens[i];
    mpq_set_ui(res.lo, 0, 1);
    mpq_set_ui(res.hi, 0, 1);
    qinterval term, tmp;
    mpq_t c;
    mpq_init(c);
    for (int64_t t = start; t < start + gens->lens[g]; t++) {
        mpq_set_num(c, *gens->mpz_cfs[2 * t]);
        mpq_set_den(c, *gens->mpz_cfs[2 * t + 1]);
        mpq_canonicalize(c);
        mpq_set(term.lo, c);
        mpq_set(term.hi, c);
        for (int i = 0; i < nv; i++) {
            for (int e = 0; e < gens->exps[t * nv + i]; e++) {
                interval_mul(tmp, term, x[(size_t)i]);
                mpq_swap(tmp.lo, term.lo);
                mpq_swap(tmp.hi, term.hi);
            }
        }
        mpq_add(res.lo, res.lo, term.lo);
        mpq_add(res.hi, res.hi, term.hi);
    }
    mpq_clear(c);
}

bool last_coordinates_increase(const boxes &b)
{
    for (int64_t i = 1; i < b.n; i++) {
        qinterval prev, cur;
        const int64_t nv = b.pts[i]->nvars;
        coord_interval(prev, b.pts[i - 1]->coords[nv - 1]);
        coord_interval(cur, b.pts[i]->coords[nv - 1]);
        if (mpq_cmp(prev.hi, cur.lo) > 0) return false;
    }
    return true;
}

// Largest width of a box coordinate, as a power of two (floor of log2 of the width).
long max_width_log2(const boxes &b)
{
    long worst = -1000000;
    mpq_t w;
    mpq_init(w);
    for (int64_t i = 0; i < b.n; i++) {
        for (int64_t j = 0; j < b.pts[i]->nvars; j++) {
            qinterval q;
            coord_interval(q, b.pts[i]->coords[j]);
            mpq_sub(w, q.hi, q.lo);
            if (mpq_sgn(w) == 0) continue;
            const long l = (long)mpz_sizeinbase(mpq_numref(w), 2) - (long)mpz_sizeinbase(mpq_denref(w), 2);
            worst = std::max(worst, l);
        }
    }
    mpq_clear(w);
    return worst;
}

}  // namespace

// Parametrizations of fixture systems: one box per real root, each known solution (30
// digits) in exactly one box, the system's equations contain 0 over every box.
TEST(Boxes, FixtureSystemsSolutionsInsideAndEquationsVanish)
{
    for (const std::string name : {"tiny-circles", "rand-n3-d2"}) {
        SCOPED_TRACE(name);
        list_file lf(read_file(data_path("q/" + name + ".I.txt")));
        const auto sols = read_solutions(data_path("q/" + name + ".real"), false);
        data_gens_ff_t *gens = allocate_data_gens();
        system_file_error_t err;
        ASSERT_EQ(load_system_file(data_path("systems/" + name + ".q.ms").c_str(), gens, &err), 0);
        for (int threads : {1, 3}) {
            boxes b(lf.param(), 128, threads);
            ASSERT_EQ(b.n, (int64_t)sols.size());
            EXPECT_TRUE(last_coordinates_increase(b));
            for (const auto &s : sols) {
                int hits = 0;
                for (int64_t i = 0; i < b.n; i++) hits += box_meets(b.pts[i], s);
                EXPECT_EQ(hits, 1) << s[0];
            }
            for (int64_t i = 0; i < b.n; i++) {
                for (int g = 0; g < gens->ngens; g++) {
                    qinterval v;
                    eval_generator(v, gens, g, b.pts[i]);
                    EXPECT_LE(mpq_sgn(v.lo), 0) << "box " << i << " equation " << g;
                    EXPECT_GE(mpq_sgn(v.hi), 0) << "box " << i << " equation " << g;
                }
            }
        }
        free_data_gens(&gens);
    }
}

TEST(Boxes, WidthsShrinkWithThePrecision)
{
    list_file lf(read_file(data_path("q/rand-n3-d2.I.txt")));
    long previous = 0;
    for (int32_t prec : {16, 64, 128, 300}) {
        boxes b(lf.param(), prec);
        ASSERT_EQ(b.n, 4);
        const long w = max_width_log2(b);
        EXPECT_LE(w, -prec + 8) << prec;
        if (prec != 16) {
            EXPECT_LT(w, previous);
        }
        previous = w;
    }
}

// Roots found exactly: every coordinate is marked exact and is the exact value rounded
// outwards to 2^-prec, degenerate when that value is dyadic.
TEST(Boxes, ExactRoots)
{
    // w = (2t - 1)(t + 3), x = -(t + 1)/(1 * w'(t)) and y = -(-2)/(3 w'(t))
    list_file lf("1\n3\n-3 5 2\n2\n5 4\n3\n2\n1 1\n1\n1\n-2\n3\n");
    boxes b(lf.param(), 64);
    ASSERT_EQ(b.n, 2);
    // at t = -3: w' = -7, x = -(-2)/(-7) = -2/7, y = 2/(3 * -7) = -2/21; at t = 1/2: w' = 7,
    // x = -(3/2)/7 = -3/14, y = 2/21
    const char *values[2][3] = {{"-2/7", "-2/21", "-3"}, {"-3/14", "2/21", "1/2"}};
    for (int64_t i = 0; i < 2; i++) {
        for (int j = 0; j < 3; j++) {
            const coord_struct *c = b.pts[i]->coords[j];
            qinterval q;
            coord_interval(q, c);
            mpq_t v;
            mpq_init(v);
            mpq_set_str(v, values[i][j], 10);
            mpq_canonicalize(v);
            EXPECT_LE(mpq_cmp(q.lo, v), 0) << i << "," << j;
            EXPECT_GE(mpq_cmp(q.hi, v), 0) << i << "," << j;
            if (b.roots[i].isexact) {
                EXPECT_EQ(c->isexact, 1u);
                if (j == 2) {
                    EXPECT_EQ(mpq_cmp(q.lo, q.hi), 0);
                } else {
                    EXPECT_EQ(c->k_do, 64);
                    mpz_t d;
                    mpz_init(d);
                    mpz_sub(d, c->val_up, c->val_do);
                    EXPECT_EQ(mpz_cmp_ui(d, 1), 0);  // none of these values is dyadic
                    mpz_clear(d);
                }
            }
            mpq_clear(v);
        }
    }
    // x = 1/4 at the root 1/2 of 2t - 1: a dyadic value gives a degenerate interval
    list_file dy("1\n2\n-1 2\n1\n2\n2\n1\n-1\n2\n");
    boxes e(dy.param(), 10);
    ASSERT_EQ(e.n, 1);
    if (e.roots[0].isexact) {
        EXPECT_EQ(mpz_cmp(e.pts[0]->coords[0]->val_do, e.pts[0]->coords[0]->val_up), 0);
        EXPECT_EQ(mpz_get_ui(e.pts[0]->coords[0]->val_do), 256u);
    }
    EXPECT_TRUE(coord_meets(e.pts[0]->coords[0], "2.5e-1"));
}

TEST(Boxes, OneVariableAndNoRealRoot)
{
    list_file one("1\n3\n-2 0 1\n2\n0 2\n1\n");
    boxes b(one.param(), 128);
    ASSERT_EQ(b.n, 2);
    EXPECT_EQ(b.pts[0]->nvars, 1);
    EXPECT_TRUE(coord_meets(b.pts[0]->coords[0], "-1.41421356237309504880168872421e+0"));
    EXPECT_TRUE(coord_meets(b.pts[1]->coords[0], "1.41421356237309504880168872421e+0"));
    list_file none("1\n3\n1 0 1\n2\n0 2\n2\n1\n1\n1\n");
    boxes c(none.param(), 128);
    EXPECT_EQ(c.n, 0);
    EXPECT_EQ(c.pts, nullptr);
}

// A coordinate longer than w gives the same boxes as its remainder modulo w.
TEST(Boxes, CoordinateLongerThanTheEliminatingPolynomial)
{
    // tiny-circles: w = 2t^2 - 2t - 3, coords = 8 - 2t; add (t^3 + 5) * w to the coordinate
    list_file lf("1\n3\n-3 -2 2\n2\n-2 4\n2\n6\n-7 -12 10 -3 -2 2\n1\n");
    const auto sols = read_solutions(data_path("q/tiny-circles.real"), false);
    boxes b(lf.param(), 128);
    ASSERT_EQ(b.n, 2);
    for (const auto &s : sols) EXPECT_TRUE(box_meets(b.pts[0], s) || box_meets(b.pts[1], s)) << s[0];
}

// The root is found exactly while refining against a denominator whose root lies
// 2^-300 away: the box is the exact one.
TEST(Boxes, RootBecomesExactWhileSeparatingFromTheDenominator)
{
    mpz_t a, b;
    mpz_inits(a, b, NULL);
    mpz_ui_pow_ui(a, 2, 200);
    mpz_ui_pow_ui(b, 2, 300);
    char *s200 = mpz_get_str(NULL, 10, a), *s300 = mpz_get_str(NULL, 10, b);
    mpz_add_ui(a, a, 1);
    mpz_ui_pow_ui(b, 2, 100);
    mpz_add_ui(b, b, 1);
    mpz_t c;
    mpz_init_set_str(c, s300, 10);
    mpz_add(c, c, b);
    char *r200 = mpz_get_str(NULL, 10, a), *r300 = mpz_get_str(NULL, 10, c);
    // w = 2^200 t - (2^200 + 1), denom = 2^300 t - (2^300 + 2^100 + 1), x = 1/denom(t)
    const std::string text = std::string("1\n2\n-") + r200 + " " + s200 + "\n2\n-" + r300 + " " + s300 + "\n2\n1\n-1\n1\n";
    list_file lf(text);
    boxes bx(lf.param(), 128);
    ASSERT_EQ(bx.n, 1);
    EXPECT_EQ(bx.roots[0].isexact, 1u);
    EXPECT_EQ(bx.pts[0]->coords[0]->isexact, 1u);
    EXPECT_TRUE(coord_meets(bx.pts[0]->coords[0], "-1.0e+0"));
    EXPECT_EQ(mpz_cmp(bx.pts[0]->coords[0]->val_do, bx.pts[0]->coords[0]->val_up), 0);
    free(s200);
    free(s300);
    free(r200);
    free(r300);
    mpz_clears(a, b, c, NULL);
}

// Coordinate polynomials with 3000-bit coefficients that cancel at every root (a huge
// multiple of w added), with coordinates 0 and +-1 among the solutions: the power tables
// round far above what the quotients allow, so the boxes come from the truncated and the
// exact sums in turn. They are the boxes of the exact computation, at every thread count.
TEST(Boxes, CancellingCoefficientsGiveTheExactBoxes)
{
    const std::string want = read_file(data_path("q/cancelling-coords.I.boxes"));
    for (const char *t : {"1", "4"}) {
        const run_result r = run_tarvik({"-I", "1", "-t", t, "-f", data_path("q/cancelling-coords.I.txt")});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want) << "-t " << t;
    }
}

// A denominator far below 2^-corr at the root: its scaled lower bound rounds to 0 until
// the root is refined further.
TEST(Boxes, TinyDenominatorIsRefinedInsteadOfDividedByZero)
{
    // w = 3t - 1, denom = t^1000, x = -1/denom(t) = -3^1000 at t = 1/3
    std::string denom = "1001\n";
    for (int i = 0; i < 1000; i++) denom += "0 ";
    denom += "1\n";
    list_file lf("1\n2\n-1 3\n" + denom + "2\n1\n1\n1\n");
    boxes b(lf.param(), 64);
    ASSERT_EQ(b.n, 1);
    mpz_t x;
    mpz_init(x);
    mpz_ui_pow_ui(x, 3, 1000);
    mpz_neg(x, x);
    char *sx = mpz_get_str(NULL, 10, x);
    EXPECT_TRUE(coord_meets(b.pts[0]->coords[0], std::string(sx) + "e+0"));
    free(sx);
    mpz_clear(x);

    // the same on a coarse root interval given directly: [1/4, 1/2] with denom t^10
    std::string d10 = "11\n0 0 0 0 0 0 0 0 0 0 1\n";
    list_file small("1\n2\n-1 3\n" + d10 + "2\n1\n1\n1\n");
    interval rt;
    mpz_init_set_ui(rt.numer, 1);
    rt.k = 2;
    rt.isexact = 0;
    rt.sign_left = -1;
    real_point_t pt;
    real_point_init(pt, 2);
    extract_real_roots_param(small.param(), &rt, 1, &pt, 32, 1e9, 0);
    EXPECT_TRUE(coord_meets(pt->coords[0], "-59049.0e+0"));
    EXPECT_GT(rt.k, 2);
    real_point_clear(pt);
    mpz_clear(rt.numer);
}

// Power tables against direct evaluation of the powers of the interval's ends.
TEST(Boxes, PowerTablesEncloseThePowers)
{
    for (long numer : {5L, -6L, -1L, 0L}) {
        interval rt;
        mpz_init_set_si(rt.numer, numer);
        rt.k = 3;
        rt.isexact = 0;
        rt.sign_left = 1;
        const int ns = 7;
        const int64_t corr = 10;
        mpz_t xdo[ns], xup[ns], c;
        for (int i = 0; i < ns; i++) mpz_init2(xdo[i], 0), mpz_init(xup[i]);
        mpz_init(c);
        generate_table_values_full(&rt, c, ns, corr, xdo, xup);
        mpq_t lo, hi, v, a;
        mpq_inits(lo, hi, v, a, NULL);
        for (int i = 0; i < ns; i++) {
            mpq_set_z(lo, xdo[i]);
            mpq_set_z(hi, xup[i]);
            EXPECT_LE(mpq_cmp(lo, hi), 0);
            // 2^corr x^i for x at both ends and at the midpoint lies inside
            for (long num2 : {2 * numer, 2 * numer + 1, 2 * numer + 2}) {
                mpq_set_si(a, num2, 16);
                mpq_canonicalize(a);
                mpq_set_ui(v, 1, 1);
                for (int e = 0; e < i; e++) mpq_mul(v, v, a);
                mpz_mul_2exp(mpq_numref(v), mpq_numref(v), corr);
                mpq_canonicalize(v);
                EXPECT_LE(mpq_cmp(lo, v), 0) << numer << " " << i;
                EXPECT_GE(mpq_cmp(hi, v), 0) << numer << " " << i;
            }
        }
        mpq_clears(lo, hi, v, a, NULL);
        for (int i = 0; i < ns; i++) mpz_clear(xdo[i]), mpz_clear(xup[i]);
        mpz_clear(c);
        mpz_clear(rt.numer);
    }
}
