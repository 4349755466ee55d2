// The Groebner basis over the rationals by multi-modular lifting: reduced modulo primes it
// matches independently computed bases, it equals direct F4 over Q, and the answer texts.
#include "run_tarvik.h"

#include "kelvo/export.h"
#include "tarvik/answer_basis_qq.h"
#include "tarvik/gbtrace_qq.h"
#include "tarvik/system_file.h"

#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

// Tests the lifted rational basis from two sides: its store is compared in memory with other
// computations, and the program's answer texts are compared literally. A system text is parsed and
// lifted into a store, whose elements are then either reduced modulo a prime to monic lines, to
// match prime-field bases, or scaled to primitive integer polynomials, to match direct F4 over the
// rationals. Both forms print the leading term first and then the tail slots from the highest
// down, so elements can be compared as plain strings. The lifted object owns the parsed input and
// the store, and both must outlive the strings' construction.
static const std::string DATA = TARVIK_TEST_DATA;

// A system and its lifted basis.
struct lifted {
    data_gens_ff_t *gens = nullptr;
    gb_modpoly_t store;
    // Stays at this value until tarvik_gbtrace_qq returns, so a failed parse also fails the
    // callers' check for 0. The destructor clears the store only for code 0.
    int code = -100;
    // Zeroes the store so that its fields are defined even if the lift is never reached.
    lifted() { memset(store, 0, sizeof(gb_modpoly_struct)); }
    ~lifted()
    {
        if (code == 0) gb_modpoly_clear(store);
        free_data_gens(&gens);
    }
};

// Fills the lifted object in place. The ASSERT inside ends only this helper and not the test that
// called it, which is why each caller checks L.code before it reads the store.
static void run_lift(lifted &L, const std::string &text, int threads = 1, int elim = 0, int print_gb = 2)
{
    L.gens = allocate_data_gens();
    system_file_error_t err;
    ASSERT_EQ(parse_system_text(text.data(), text.size(), L.gens, &err), 0) << err.err_text;
    tkflags_t flags;
    flags->dim = -2;
    flags->dquot = -1;
    flags->ht_size = 12;
    flags->nr_threads = threads;
    flags->max_nr_pairs = 0;
    // The number of leading variables to eliminate; 0 keeps the whole basis.
    flags->elim_block_len = elim;
    flags->reset_ht = 0;
    flags->la_option = 2;
    flags->use_signatures = 0;
    flags->info_level = 0;
    // With 2 the full basis is lifted; the test with 1 expects a store made from a single prime.
    flags->print_gb = print_gb;
    flags->pbm_file = 0;
    flags->files = nullptr;
    L.code = tarvik_gbtrace_qq(L.store, L.gens, flags);
}

// Gives the factors after the coefficient, as in *x^2*y^1, and an empty string for the constant
// monomial. The store's exponent vectors have nv entries, which stand for the last nv input
// variables: with nvars 3 and nv 2, entry 0 belongs to vnames[1].
static std::string monomial_text(const int32_t *m, const lifted &L)
{
    std::string s;
    const int nv = L.store->nv;
    for (int j = 0; j < nv; ++j)
        if (m[j] > 0) s += "*" + std::string(L.gens->vnames[L.gens->nvars - nv + j]) + "^" + std::to_string(m[j]);
    return s;
}

// Each element made monic and reduced modulo p, in the reference files' syntax; false when
// p divides a denominator.
static bool lines_mod_p(const lifted &L, const uint32_t p, std::vector<std::string> &out)
{
    mpz_t inv, q, c;
    mpz_inits(inv, q, c, NULL);
    mpz_set_ui(q, p);
    bool ok = true;
    for (uint32_t i = 0; i < L.store->ld && ok; ++i) {
        const modpolys_struct *e = L.store->modpolys[i];
        // The inverse exists exactly when p does not divide the leading coefficient. Leaving by
        // break still reaches the mpz_clears below.
        if (mpz_invert(inv, e->lm, q) == 0) {
            ok = false;
            break;
        }
        std::string line = "1" + monomial_text(L.store->ldm + (size_t)i * L.store->nv, L);
        // Counts the unsigned index down without wrapping, so an element with len 0 simply has no
        // tail. Going from the highest slot to slot 0 gives decreasing monomials, the order of the
        // reference lines.
        for (uint32_t j = e->len; j-- > 0;) {
            // Slot j keeps its numerator at index 2j, and in a lifted store the coefficient of the
            // monic element is that numerator over lm. For lm 2, numerator -3 and p 251 the
            // inverse is 126, the product is -378 and the residue is 124; indeed 2*124 = 248 = -3
            // modulo 251.
            mpz_mul(c, e->cf_qq[2 * j], inv);
            // The floor remainder lies in 0..p-1 for negative products too, whereas a truncating
            // one would keep the sign.
            mpz_fdiv_r(c, c, q);
            // A coefficient divisible by p has no term in the reduced basis, so it must not be
            // printed as +0.
            if (mpz_sgn(c) == 0) continue;
            line += "+" + std::to_string(mpz_get_ui(c)) + monomial_text(L.store->mb + (size_t)j * L.store->nv, L);
        }
        out.push_back(line);
    }
    mpz_clears(inv, q, c, NULL);
    return ok;
}

// Tells whether p took part in the lift. Agreement modulo such a prime would be no independent
// evidence, so the reference comparison skips it.
static bool used_prime(const lifted &L, uint32_t p)
{
    for (uint32_t k = 0; k < L.store->nprimes; ++k)
        if (L.store->primes[k] == p) return true;
    return false;
}

static bool file_exists(const std::string &p) { return std::ifstream(p).good(); }

TEST(GroebnerOverQ, ReducedModuloPrimesEqualsReferenceBases)
{
    const char *names[] = {"katsura-5", "katsura-6", "katsura-7", "cyclic-5",     "cyclic-6",    "eco-8",
                           "noon-5",    "rand-n3-d2", "rand-n3-d3", "tiny-circles", "tiny-nonshape", "tiny-nosol",
                           "tiny-posdim", "tiny-univ"};
    const struct { const char *tag; uint32_t p; } fields[] = {{"p30", 1073741827u}, {"p16", 65521u}, {"p8", 251u}};
    for (const char *name : names) {
        lifted L;
        run_lift(L, read_text_file(DATA + "/systems/" + name + ".q.ms"));
        ASSERT_EQ(L.code, 0) << name;
        // Counts the fields really compared. Each one may be skipped for a missing reference, a
        // used prime or a bad denominator, and without the count a system with no comparison at
        // all would pass.
        int compared = 0;
        for (const auto &f : fields) {
            const std::string ref = DATA + "/gb/" + name + "." + f.tag + ".gb";
            if (!file_exists(ref) || used_prime(L, f.p)) continue;
            std::vector<std::string> got;
            if (!lines_mod_p(L, f.p, got)) continue;
            EXPECT_EQ(got, reference_lines(ref)) << name << " modulo " << f.p;
            compared++;
        }
        EXPECT_GT(compared, 0) << name;
    }
}

// Integer form of a polynomial as text, made primitive with a positive leading coefficient.
static std::string primitive_polynomial(std::vector<std::pair<std::string, mpz_t *>> terms)
{
    mpz_t g, c;
    mpz_inits(g, c, NULL);
    // g starts at 0 and gcd(0, a) is |a|, so the first term needs no special case.
    for (auto &t : terms) mpz_gcd(g, g, *t.second);
    // The first term must be the leading one, because its sign decides the sign of the whole
    // polynomial. Terms -2*x and 4*y have gcd 2 and become 1 and -2.
    const int neg = mpz_sgn(*terms[0].second) < 0;
    std::string s;
    for (auto &t : terms) {
        // Also keeps the division below away from g = 0, which occurs only when every term is
        // zero.
        if (mpz_sgn(*t.second) == 0) continue;
        mpz_divexact(c, *t.second, g);
        if (neg) mpz_neg(c, c);
        // With a NULL buffer GMP allocates the string, by default with malloc, hence the free
        // below.
        char *txt = mpz_get_str(NULL, 10, c);
        s += std::string(txt) + t.first + " ";
        free(txt);
    }
    mpz_clears(g, c, NULL);
    return s;
}

// Clears denominators implicitly: lm and the even entries of cf_qq are already integers over one
// common scale, so only their common content has to be divided out.
static std::vector<std::string> primitive_lifted(const lifted &L)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < L.store->ld; ++i) {
        const modpolys_struct *e = L.store->modpolys[i];
        std::vector<std::pair<std::string, mpz_t *>> terms;
        // The cast only drops const; the term points into the store and is read, not changed.
        terms.push_back({monomial_text(L.store->ldm + (size_t)i * L.store->nv, L), (mpz_t *)&e->lm});
        for (uint32_t j = e->len; j-- > 0;)
            terms.push_back({monomial_text(L.store->mb + (size_t)j * L.store->nv, L), (mpz_t *)&e->cf_qq[2 * j]});
        out.push_back(primitive_polynomial(terms));
    }
    return out;
}

// Computes the same basis without the lift, from the integer coefficients in mpz_cfs, and brings
// it to the text form of primitive_lifted.
static std::vector<std::string> primitive_direct_f4(const data_gens_ff_t *g, int threads)
{
    int32_t bld = 0, *blen = nullptr, *bexp = nullptr;
    void *bcf = nullptr;
    const int64_t nterms = f4_julia(malloc, &bld, &blen, &bexp, &bcf, g->lens, g->exps, g->mpz_cfs, 0, 0, 0, g->nvars,
                                    g->ngens, 12, threads, 0, 0, 2, 1, 0, 0);
    mpz_t *cf = (mpz_t *)bcf;
    std::vector<std::string> out;
    // Runs over the terms of all elements without being reset, since the result arrays hold the
    // elements one after another, blen[i] terms each, with nvars exponents per term.
    int64_t k = 0;
    for (int32_t i = 0; i < bld; ++i) {
        std::vector<std::pair<std::string, mpz_t *>> terms;
        for (int32_t j = 0; j < blen[i]; ++j, ++k) {
            std::string m;
            for (int32_t v = 0; v < g->nvars; ++v)
                if (bexp[k * g->nvars + v] > 0)
                    m += "*" + std::string(g->vnames[v]) + "^" + std::to_string(bexp[k * g->nvars + v]);
            terms.push_back({m, &cf[k]});
        }
        out.push_back(primitive_polynomial(terms));
    }
    // Must follow the loop above, whose term lists point into cf.
    for (int64_t t = 0; t < nterms; ++t) mpz_clear(cf[t]);
    // The integers are the caller's to clear; the release function takes the arrays.
    free_f4_julia_result_data(free, &blen, &bexp, &bcf, bld, 0);
    return out;
}

TEST(GroebnerOverQ, DirectF4OverQEqualsMultiModularBasis)
{
    const char *names[] = {"tiny-circles", "tiny-nonshape", "tiny-nosol", "tiny-posdim", "tiny-univ",
                           "katsura-5",    "cyclic-5",      "rand-n3-d2", "noon-5"};
    for (const char *name : names) {
        lifted L;
        run_lift(L, read_text_file(DATA + "/systems/" + name + ".q.ms"));
        ASSERT_EQ(L.code, 0) << name;
        const std::vector<std::string> mm = primitive_lifted(L);
        // The thread count must not influence the direct result, so both runs are held against the
        // same lifted text.
        for (int threads : {1, 8}) EXPECT_EQ(primitive_direct_f4(L.gens, threads), mm) << name << " threads " << threads;
        // Batches of three primes fold in increasing order: the same basis.
        lifted L8;
        run_lift(L8, read_text_file(DATA + "/systems/" + name + ".q.ms"), 3);
        ASSERT_EQ(L8.code, 0) << name;
        EXPECT_EQ(primitive_lifted(L8), mm) << name;
    }
}

TEST(GroebnerOverQ, DirectF4OverQOfZeroGeneratorsIsZero)
{
    data_gens_ff_t *g = allocate_data_gens();
    const std::string text = "x,y\n0\n0,\n0\n";
    system_file_error_t err;
    ASSERT_EQ(parse_system_text(text.data(), text.size(), g, &err), 0) << err.err_text;
    int32_t bld = 0, *blen = nullptr, *bexp = nullptr;
    void *bcf = nullptr;
    f4_julia(malloc, &bld, &blen, &bexp, &bcf, g->lens, g->exps, g->mpz_cfs, 0, 0, 0, g->nvars, g->ngens, 12, 1, 0, 0,
             2, 1, 0, 0);
    // The result for zero input is one element with one term of coefficient 0, not an empty basis.
    // The size is asserted first because the lines below index the arrays.
    ASSERT_EQ(bld, 1);
    EXPECT_EQ(blen[0], 1);
    EXPECT_EQ(mpz_sgn(((mpz_t *)bcf)[0]), 0);
    mpz_clear(((mpz_t *)bcf)[0]);
    free_f4_julia_result_data(free, &blen, &bexp, &bcf, 1, 0);
    free_data_gens(&g);
}

// A random rational with about 100 digits in numerator and denominator.
static std::string big_rational(std::mt19937_64 &rng)
{
    auto digits = [&rng](int n) {
        // A first digit of 1 to 9 gives exactly n digits and keeps the denominator from being
        // zero.
        std::string s(1, char('1' + rng() % 9));
        for (int i = 1; i < n; ++i) s += char('0' + rng() % 10);
        return s;
    };
    return digits(100) + "/" + digits(100);
}

// Maps a/b to a times the inverse of b modulo p, so p must not divide b. For 3/4 modulo 7 the
// inverse of 4 is 2, and the result is 6.
static std::string reduce_rational_mod(const std::string &q, uint32_t p)
{
    mpq_t r;
    mpq_init(r);
    mpq_set_str(r, q.c_str(), 10);
    mpz_t m, inv;
    mpz_init_set_ui(m, p);
    mpz_init(inv);
    mpz_invert(inv, mpq_denref(r), m);
    mpz_mul(inv, inv, mpq_numref(r));
    mpz_fdiv_r(inv, inv, m);
    const std::string s = std::to_string(mpz_get_ui(inv));
    mpz_clears(m, inv, NULL);
    mpq_clear(r);
    return s;
}

TEST(GroebnerOverQ, ManyPrimesForHundredDigitCoefficients)
{
    // The fixed seed makes the coefficients, and with them the number of primes, repeatable.
    std::mt19937_64 rng(20261226);
    std::vector<std::string> c;
    for (int i = 0; i < 6; ++i) c.push_back(big_rational(rng));
    // One template serves both runs: with field 0 it takes the fractions, with field p their
    // residues, so the two systems correspond term by term.
    auto system = [&](const std::vector<std::string> &k, const std::string &field) {
        return "x,y,z\n" + field + "\nx^2+" + k[0] + "*y*z-" + k[1] + ",\ny^2-" + k[2] + "*x+" + k[3] +
               ",\nz^2+" + k[4] + "*x*y-" + k[5] + "\n";
    };
    lifted L;
    run_lift(L, system(c, "0"));
    ASSERT_EQ(L.code, 0);
    // A 100-digit number has about 332 bits, so a lift that stopped after a few primes could not
    // have recovered these coefficients.
    EXPECT_GT(L.store->nprimes, 40u);
    const uint32_t p = 1073741789u; // below 2^30: never a prime of the route
    std::vector<std::string> kp;
    for (auto &q : c) kp.push_back(reduce_rational_mod(q, p));
    const std::string ff = temp_path("big_ff.ms");
    write_text_file(ff, system(kp, std::to_string(p)));
    // The reference is the program's own prime-field basis of the reduced system, computed without
    // any lifting.
    const run_result r = run_tarvik({"-f", ff, "-g", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    ASSERT_TRUE(lines_mod_p(L, p, got));
    EXPECT_EQ(got, answer_elements(r.out));
}

TEST(GroebnerOverQ, TailTermInTheLastSlotIsChecked)
{
    // x - a*y: its only tail term y is the last of its slots {1, y}.
    std::mt19937_64 rng(7);
    const std::string a = big_rational(rng), b = big_rational(rng);
    lifted L;
    run_lift(L, "x,y\n0\nx-" + a + "*y,\ny^2-" + b + "\n");
    ASSERT_EQ(L.code, 0);
    ASSERT_EQ(L.store->ld, 2u);
    mpq_t expect, got;
    mpq_inits(expect, got, NULL);
    // Increasing leading monomials: x comes before y^2.
    ASSERT_EQ(L.store->ldm[0], 1);
    const modpolys_struct *e = L.store->modpolys[0];
    ASSERT_EQ(e->len, 2u);
    mpq_set_str(expect, a.c_str(), 10);
    // mpq_equal requires canonical operands, and the random numerator and denominator may share a
    // factor.
    mpq_canonicalize(expect);
    mpq_neg(expect, expect);
    // Index 2 is the numerator of slot 1, the monomial y; over lm it must equal -a.
    mpz_set(mpq_numref(got), e->cf_qq[2]);
    mpz_set(mpq_denref(got), e->lm);
    mpq_canonicalize(got);
    EXPECT_TRUE(mpq_equal(expect, got));
    mpq_clears(expect, got, NULL);
}

TEST(GroebnerOverQ, PrimeDividingAnInputCoefficientIsNeverUsed)
{
    lifted L;
    // The coefficient of y is the prime itself, so modulo that prime the term would vanish and a
    // different system would be solved.
    run_lift(L, "x,y\n0\nx^2-1073741833*y+1/3,\ny^2-2/7*x\n");
    ASSERT_EQ(L.code, 0);
    EXPECT_FALSE(used_prime(L, 1073741833u));
    // Shows that the lift went on past its first prime, so the absence checked above is not merely
    // due to a short run.
    EXPECT_GT(L.store->nprimes, 1u);
}

TEST(GroebnerOverQ, LeadIdealUsesTheLearningPrimeOnly)
{
    lifted L;
    run_lift(L, read_text_file(DATA + "/systems/katsura-6.q.ms"), 1, 0, 1);
    ASSERT_EQ(L.code, 0);
    EXPECT_EQ(L.store->nprimes, 1u);
}

TEST(GroebnerOverQ, EliminationKeepsTheBlockFreeElements)
{
    write_text_file(temp_path("tcurve.ms"), "t,x,y\n0\nx-t^2,\ny-t^3\n");
    // The curve x = t^2, y = t^3 satisfies x^3 = y^2, the one relation left without t. Leaving out
    // -g or adding -v 1 must not change the text.
    for (auto &args : std::vector<std::vector<std::string>>{{"-e", "1", "-g", "2"}, {"-e", "1"}, {"-e", "1", "-v", "1"}}) {
        std::vector<std::string> a = {"-f", temp_path("tcurve.ms")};
        a.insert(a.end(), args.begin(), args.end());
        const run_result s = run_tarvik(a);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.out, "[x^3-1*y^2\n]:\n");
    }
    // Modulo p, the block-free part of the prime-field basis of the same order.
    for (int threads : {1, 8}) {
        lifted L;
        run_lift(L, read_text_file(DATA + "/systems/katsura-5.q.ms"), threads, 2);
        ASSERT_EQ(L.code, 0);
        const run_result m = run_tarvik({"-f", DATA + "/systems/katsura-5.p30.ms", "-e", "2", "-g", "2"});
        ASSERT_EQ(m.status, 0);
        std::vector<std::string> expect;
        // The prime-field run returns the whole basis, so the elements that contain a block
        // variable are dropped here. The test is a substring search: a kept variable named x10
        // would be dropped as well.
        for (auto &line : answer_elements(m.out))
            if (line.find("x0") == std::string::npos && line.find("x1") == std::string::npos) expect.push_back(line);
        std::vector<std::string> got;
        ASSERT_TRUE(lines_mod_p(L, 1073741827u, got));
        EXPECT_EQ(got, expect);
    }
}

TEST(GroebnerOverQ, AnswerTexts)
{
    // In the circles case the difference of the inputs is 2x+2y-2, giving x+y-1; putting x = 1-y
    // into the first circle gives 2y^2-2y-3. In the last case x = 3y turns x^2 = 1/2 into 18y^2 =
    // 1.
    const struct { const char *text; const char *g; const char *out; } cases[] = {
        {"x,y\n0\nx-1,\nx-2\n", "2", "[1\n]:\n"},
        {"x,y\n0\nx-1,\nx-2\n", "1", "[1\n]:\n"},
        {"x,y\n0\nx^2+y^2-4,\nx^2+y^2-2*x-2*y-2\n", "2", "[x+y-1, \n2*y^2-2*y-3\n]:\n"},
        {"x,y\n0\nx^2+y^2-4,\nx^2+y^2-2*x-2*y-2\n", "1", "[x, \ny^2\n]:\n"},
        {"x,y\n0\n2*x*y\n", "2", "[x*y\n]:\n"},
        {"x,y\n0\nx^2-1/2,\n3*y-x\n", "2", "[x-3*y, \n18*y^2-1\n]:\n"},
    };
    for (const auto &c : cases) {
        const std::string f = temp_path("answer_q.ms");
        write_text_file(f, c.text);
        const run_result r = run_tarvik({"-f", f, "-g", c.g, "-v", "0"});
        EXPECT_EQ(r.status, 0) << c.text;
        EXPECT_EQ(r.out, c.out) << c.text;
        const std::string o = temp_path("answer_q.out");
        // Longer than some of the answers, so text left over from an unreplaced file would show in
        // the comparison.
        write_text_file(o, "stale text that the answer replaces\n");
        EXPECT_EQ(run_tarvik({"-f", f, "-g", c.g, "-o", o}).status, 0);
        EXPECT_EQ(read_text_file(o), c.out);
    }
}

TEST(GroebnerOverQ, RefusedInputEndsWithStatusOne)
{
    const std::string f = temp_path("zero_q.ms");
    // The only generator is zero. The program refuses it, while the direct F4 call above answers
    // zero generators with a zero element.
    write_text_file(f, "x,y\n0\n0\n");
    const run_result r = run_tarvik({"-f", f, "-g", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST(GroebnerOverQ, WriterOfAStore)
{
    data_gens_ff_t *g = allocate_data_gens();
    const std::string text = "x,y\n0\nx^2-y\n";
    system_file_error_t err;
    ASSERT_EQ(parse_system_text(text.data(), text.size(), g, &err), 0);
    // Staircase 1, y, x, y^2 (two variables); elements 3x^2 + 1/2 y - 5 and x^2*y alone.
    int32_t *mb = (int32_t *)malloc(8 * sizeof(int32_t));
    const int32_t stair[] = {0, 0, 0, 1, 1, 0, 0, 2};
    memcpy(mb, stair, sizeof(stair));
    // Exponent pairs of the leading monomials, x^2 and x^2*y. The matching lens entries 2 and 0
    // give the first element two tail slots and the second none.
    const int32_t lms[] = {2, 0, 2, 1};
    const uint32_t lens[] = {2, 0};
    gb_modpoly_t s;
    gb_modpoly_init(s, 2, lens, 2, 2, lms, mb);
    mpz_set_ui(s->modpolys[0]->lm, 3);
    // Here the odd entries matter: slot 0 is the pair -5 and 1, slot 1 the pair 1 and 2. The
    // writer prints them as -5 and 1/2*y and leaves out a denominator of 1.
    mpz_set_si(s->modpolys[0]->cf_qq[0], -5);
    mpz_set_ui(s->modpolys[0]->cf_qq[1], 1);
    mpz_set_ui(s->modpolys[0]->cf_qq[2], 1);
    mpz_set_ui(s->modpolys[0]->cf_qq[3], 2);
    const std::string out = temp_path("writer.txt");
    FILE *f = fopen(out.c_str(), "w");
    display_modpoly(f, s, 0, g);
    fputc('|', f);
    display_modpoly(f, s, 1, g);
    fputc('|', f);
    display_lm_gbmodpoly_cf_qq(f, s, g);
    // Closing flushes the buffered text, which must be on disk before it is read back.
    fclose(f);
    EXPECT_EQ(read_text_file(out), "3*x^2+1/2*y-5|x^2*y|[x^2, \nx^2*y\n]:\n");
    gb_modpoly_clear(s);
    free_data_gens(&g);
}
