/*
 * Tests the reading and writing of polynomial systems on fixture files and on generated text. The
 * fixture tests list a directory, parse each file and compare the result with a simple count, with
 * a partner file over the rationals, or with the text written back. The random test writes a
 * system as text and sums the same terms in GMP rationals, then compares the parsed arrays with
 * those sums. Terms of all generators lie one after another: nvars exponents per term and, over
 * the rationals, numerator and denominator at 2*t and 2*t+1.
 */
#include "system_file_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path &p)
{
    // Binary mode keeps carriage returns as they are in the file. A file that cannot be opened
    // yields an empty string, not an error.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Directory iteration has no fixed order, so the paths are sorted to keep runs repeatable. Only
// the last suffix is compared, so asking for .ms also returns names ending in .q.ms. A missing
// directory throws.
std::vector<fs::path> files_in(const std::string &dir, const std::string &ext)
{
    std::vector<fs::path> v;
    for (const auto &e : fs::directory_iterator(std::string(TARVIK_TEST_DATA) + "/" + dir))
        if (e.path().extension() == ext) v.push_back(e.path());
    std::sort(v.begin(), v.end());
    return v;
}

// Term count of one polynomial line without repeated monomials or zero coefficients.
int32_t naive_term_count(const std::string &line)
{
    // A leading minus is counted by the loop, so the start value is 0 then and 1 otherwise:
    // "-y^3+x" gives 0+2 and "x^2-3*y+1" gives 1+2. The line must not be empty.
    int32_t n = line[0] == '-' ? 0 : 1;
    for (char c : line) n += c == '+' || c == '-';
    return n;
}

std::vector<std::string> body_lines(const std::string &text, size_t skip)
{
    std::vector<std::string> v;
    std::stringstream ss(text);
    std::string line;
    for (size_t k = 0; std::getline(ss, line); ++k) {
        // Blank lines still advance k, so skip counts physical lines and not only filled ones.
        if (k < skip || line.empty()) continue;
        if (line.back() == ',') line.pop_back();
        v.push_back(line);
    }
    return v;
}

TEST(SystemFileFixtures, SystemsRoundTrip)
{
    const auto files = files_in("systems", ".ms");
    // Without a lower bound, an empty directory would let the loop pass with nothing checked.
    ASSERT_GE(files.size(), 10u);
    for (const auto &p : files) {
        SCOPED_TRACE(p.filename().string());
        data_gens_ff_t *g = allocate_data_gens();
        system_file_error_t err;
        ASSERT_EQ(load_system_file(p.c_str(), g, &err), 0) << err.err_text;
        // The first two lines hold the names and the characteristic. The count that follows relies
        // on the fixtures having one generator per line.
        const auto lines = body_lines(read_all(p), 2);
        ASSERT_EQ(g->ngens, int32_t(lines.size()));
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(g->lens[i], naive_term_count(lines[i])) << lines[i];

        // The second half writes g as text and parses that into a separate struct h, so a mistake
        // in either direction shows up as a difference in names, characteristic or terms.
        data_gens_ff_t *h = parse_text(system_text(g), &err);
        ASSERT_EQ(err.status, 0) << err.err_text;
        EXPECT_EQ(h->field_char, g->field_char);
        EXPECT_EQ(names_of(h), names_of(g));
        EXPECT_EQ(view_of(h), view_of(g));
        free_data_gens(&h);
        free_data_gens(&g);
    }
}

// The same polynomials over the rationals and modulo p agree after reduction.
TEST(SystemFileFixtures, RationalAndModularFilesAgree)
{
    int pairs = 0;
    for (const auto &p : files_in("systems", ".ms")) {
        const std::string name = p.filename().string();
        // The stem ends at the first dot, so a.b.ms is paired with a.q.ms. Several modular files
        // may share one rational partner, and each counts as a pair.
        const size_t dot = name.find('.');
        if (name.substr(dot) == ".q.ms") continue;
        const fs::path q = p.parent_path() / (name.substr(0, dot) + ".q.ms");
        if (!fs::exists(q)) continue;
        SCOPED_TRACE(name);
        data_gens_ff_t *gp = allocate_data_gens(), *gq = allocate_data_gens();
        system_file_error_t err;
        ASSERT_EQ(load_system_file(p.c_str(), gp, &err), 0);
        ASSERT_EQ(load_system_file(q.c_str(), gq, &err), 0);
        ASSERT_GT(gp->field_char, 0);
        ASSERT_EQ(gq->field_char, 0);
        ASSERT_EQ(gp->ngens, gq->ngens);
        int64_t nt = 0;
        for (int32_t i = 0; i < gp->ngens; ++i) {
            // Equal lengths mean that no coefficient vanished modulo p. The term-by-term
            // comparison below needs this, because one dropped term would shift all later indices.
            ASSERT_EQ(gp->lens[i], gq->lens[i]);
            nt += gp->lens[i];
        }
        ASSERT_TRUE(std::equal(gp->exps, gp->exps + nt * gp->nvars, gq->exps));
        mpz_t r, m;
        mpz_inits(r, m, NULL);
        mpz_set_ui(m, uint32_t(gp->field_char));
        for (int64_t t = 0; t < nt; ++t) {
            // The denominator is inverted first, then multiplied by the numerator. For -1/3 modulo
            // 7 the inverse of 3 is 5, the product is -5, and mpz_mod gives the non-negative
            // residue 2.
            ASSERT_NE(mpz_invert(r, *gq->mpz_cfs[2 * t + 1], m), 0);
            mpz_mul(r, r, *gq->mpz_cfs[2 * t]);
            mpz_mod(r, r, m);
            EXPECT_EQ(mpz_get_ui(r), uint32_t(gp->cfs[t])) << "term " << t;
        }
        mpz_clears(r, m, NULL);
        free_data_gens(&gp);
        free_data_gens(&gq);
        ++pairs;
    }
    EXPECT_GE(pairs, 20);
}

std::string header_value(const std::string &text, const std::string &key)
{
    // The value runs from the end of the key to the next blank or line feed, so it cannot contain
    // a blank. At the end of the text the length is cut off by substr, and a missing key gives an
    // empty string.
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t b = at + key.size();
    return text.substr(b, text.find_first_of(" \n", b) - b);
}

// Reference bases: written back in the same canonical form, they reproduce their bodies,
// and their element and term counts match the headers.
TEST(SystemFileFixtures, ReferenceBasesRoundTrip)
{
    auto files = files_in("gb", ".gb");
    const auto lms = files_in("gb", ".lm");
    files.insert(files.end(), lms.begin(), lms.end());
    ASSERT_GE(files.size(), 20u);
    for (const auto &p : files) {
        SCOPED_TRACE(p.filename().string());
        const std::string text = read_all(p);
        std::string body;
        std::stringstream ss(text);
        size_t nlines = 0;
        for (std::string line; std::getline(ss, line);) {
            if (line.empty() || line[0] == '#') continue;
            // The separator goes in front of each line but the first, so lines a and b become
            // "a,\nb" with no comma after the last.
            body += (nlines++ ? ",\n" : "") + line;
        }
        const std::string sys =
            header_value(text, "# vars: ") + "\n" + header_value(text, "field: ") + "\n" + body + "\n";
        system_file_error_t err;
        data_gens_ff_t *g = parse_text(sys, &err);
        ASSERT_EQ(err.status, 0) << err.err_text;
        // Comparing the whole text also fixes the order of terms and the spelling of coefficients,
        // which a comparison of parsed values would not do.
        EXPECT_EQ(system_text(g), sys);
        EXPECT_EQ(std::to_string(g->ngens), header_value(text, "elements: "));
        if (p.extension() == ".gb") {
            EXPECT_EQ(std::to_string(g->nterms), header_value(text, "terms: "));
        }
        // Coefficients must be reduced and nonzero, from 1 to p-1. A basis over the rationals
        // would fail here, since its characteristic is 0.
        for (int32_t t = 0; t < g->nterms; ++t) {
            EXPECT_GT(g->cfs[t], 0);
            EXPECT_LT(g->cfs[t], g->field_char);
        }
        free_data_gens(&g);
    }
}

// Random systems written in many equivalent ways, against a reference built with GMP.
struct random_writer_t {
    // All helpers draw from this one engine, so adding, removing or moving a draw changes
    // everything generated after it from the same seed.
    std::mt19937_64 rng;
    explicit random_writer_t(uint64_t seed) : rng(seed) {}
    uint64_t below(uint64_t n) { return rng() % n; }
    bool chance(int percent) { return int(below(100)) < percent; }

    std::string digits(size_t n)
    {
        // The first digit is 1 to 9, so the number is never zero and can serve as a denominator.
        // The optional extra zero in front makes the text longer without changing the value.
        std::string s(1, char('1' + below(9)));
        while (s.size() < n) s += char('0' + below(10));
        if (chance(10)) s = "0" + s;
        return s;
    }

    std::string blanks()
    {
        static const char *const b[] = {" ", "\t", "\r\n", "\n", "  "};
        return b[below(5)];
    }

    // Inserts white space anywhere; the reader removes all of it.
    std::string scatter(const std::string &s)
    {
        std::string out;
        for (char c : s) {
            // The blank goes before a character, so it can split a number or a name, even with a
            // line break.
            if (chance(8)) out += blanks();
            out += c;
        }
        return out;
    }
};

bool divisible(const std::string &digits, uint32_t p)
{
    mpz_t z;
    // Base 10 is given explicitly because GMP's automatic base would read a leading zero as octal.
    mpz_init_set_str(z, digits.c_str(), 10);
    const bool r = mpz_divisible_ui_p(z, p) != 0;
    mpz_clear(z);
    return r;
}

void add_rational(mpq_t acc, const std::string &num, const std::string &den, bool negative)
{
    mpq_t q;
    mpq_init(q);
    mpz_set_str(mpq_numref(q), num.c_str(), 10);
    mpz_set_str(mpq_denref(q), den.c_str(), 10);
    // GMP arithmetic on rationals needs canonical operands, so 2/4 must become 1/2 before it is
    // added. The denominator must not be zero.
    mpq_canonicalize(q);
    if (negative) mpq_neg(q, q);
    mpq_add(acc, acc, q);
    mpq_clear(q);
}

// Residue of a rational modulo p; the denominators are chosen prime to p.
std::string residue_text(const mpq_t q, uint32_t p)
{
    mpz_t m, r;
    mpz_inits(m, r, NULL);
    mpz_set_ui(m, p);
    // EXPECT is used because a fatal assertion can only return from a void function. Sums keep
    // denominators prime to p, as they divide a product of such denominators.
    EXPECT_NE(mpz_invert(r, mpq_denref(q), m), 0);
    mpz_mul(r, r, mpq_numref(q));
    mpz_mod(r, r, m);
    std::string s = mpz_text(r);
    mpz_clears(m, r, NULL);
    return s;
}

bool is_zero_mod(const mpq_t q, uint32_t p)
{
    // The two tests differ: 7/3 is nonzero over the rationals but zero modulo 7. A modulus of 0
    // must not reach residue_text.
    return p == 0 ? mpq_sgn(q) == 0 : residue_text(q, p) == "0";
}

TEST(SystemFileRandom, AgreesWithReference)
{
    // Zero selects the rationals. With the two largest primes, the sum of two residues can exceed
    // the signed 32-bit range.
    const uint32_t moduli[] = {0, 2, 3, 7, 251, 65521, 1073741827, 2147483647};
    // Several names begin with another one, so matching by prefix alone would pick the wrong
    // variable.
    const std::vector<std::string> pool = {"x", "x1", "x10", "y", "xy", "X_2", "t0"};
    random_writer_t w(20240601);
    for (int round = 0; round < 1500; ++round) {
        const uint32_t p = moduli[w.below(8)];
        std::vector<std::string> names = pool;
        std::shuffle(names.begin(), names.end(), w.rng);
        names.resize(1 + w.below(pool.size()));
        const size_t nv = names.size();

        std::string text;
        for (size_t k = 0; k < nv; ++k) text += (k ? (w.chance(50) ? ", " : ",") : "") + names[k];
        const std::string eol = w.chance(30) ? "\r\n" : "\n";
        text += (w.chance(20) ? "," : "") + eol + (w.chance(20) ? " " : "") + std::to_string(p) + eol;

        // Reference: per generator, monomials in order of first occurrence with their sums.
        std::vector<std::vector<std::vector<int32_t>>> ref_mons;
        // mpq_t is an array type and cannot be a vector element, so the sums are held by pointer.
        std::vector<std::vector<mpq_t *>> ref_cfs;
        const size_t ngens = 1 + w.below(4);
        for (size_t i = 0; i < ngens; ++i) {
            // With at most four monomials for up to twelve terms, repeats and cancellations are
            // frequent.
            std::vector<std::vector<int32_t>> mons_pool(1 + w.below(4), std::vector<int32_t>(nv));
            for (auto &m : mons_pool)
                for (auto &e : m) e = w.chance(40) ? int32_t(w.below(w.chance(5) ? 3000 : 5)) : 0;
            ref_mons.emplace_back();
            ref_cfs.emplace_back();
            std::string poly;
            const size_t nterms = 1 + w.below(12);
            for (size_t j = 0; j < nterms; ++j) {
                const auto &m = mons_pool[w.below(mons_pool.size())];
                const bool negative = w.chance(40);
                std::string num = "1", den = "1";
                bool written = true;
                const int kind = int(w.below(10));
                // Kinds 0 to 2 leave the coefficient 1 unwritten, 3 to 5 draw 0 to 199, 6 and 7
                // draw up to 40 digits, and 8 and 9 draw a fraction. A written integer also turns
                // into a fraction in one case of ten.
                if (kind < 3) written = false;
                else if (kind < 6) num = std::to_string(w.below(200));
                else if (kind < 8) num = w.digits(1 + w.below(40));
                if (kind >= 8 || (written && w.chance(10))) {
                    num = w.digits(1 + w.below(20));
                    // A denominator divisible by p has no inverse, so it is drawn again.
                    do den = w.digits(1 + w.below(20));
                    while (p != 0 && divisible(den, p));
                }
                std::vector<std::string> factors;
                for (size_t k = 0; k < nv; ++k) {
                    int32_t e = m[k];
                    while (e > 0) {
                        // An exponent may be split over several factors, such as x^2*x^3 for 5.
                        // Each part is between 1 and the rest, so the loop ends.
                        const int32_t part = w.chance(30) ? 1 + int32_t(w.below(uint64_t(e))) : e;
                        factors.push_back(part == 1 && w.chance(70) ? names[k] : names[k] + "^" + std::to_string(part));
                        e -= part;
                    }
                    if (m[k] == 0 && w.chance(5)) factors.push_back(names[k] + "^0");
                }
                std::shuffle(factors.begin(), factors.end(), w.rng);
                const std::string cf = den == "1" && w.chance(50) ? num : num + "/" + den;
                // A constant term has no factors, so its coefficient must be written even when it
                // is 1.
                if (written || factors.empty())
                    factors.insert(factors.begin() + ptrdiff_t(w.chance(70) ? 0 : w.below(factors.size() + 1)), cf);
                std::string term;
                for (size_t f = 0; f < factors.size(); ++f) term += (f ? "*" : "") + factors[f];
                poly += (negative ? "-" : (j > 0 || w.chance(10)) ? "+" : "") + term;

                const auto at = std::find(ref_mons.back().begin(), ref_mons.back().end(), m);
                // The index is taken before push_back, which may invalidate the iterator. For a
                // new monomial it equals the old size, which is where the new sum is placed.
                size_t idx = size_t(at - ref_mons.back().begin());
                if (at == ref_mons.back().end()) {
                    ref_mons.back().push_back(m);
                    mpq_t *q = (mpq_t *)malloc(sizeof(mpq_t));
                    mpq_init(*q);
                    ref_cfs.back().push_back(q);
                }
                add_rational(*ref_cfs.back()[idx], num, den, negative);
            }
            text += w.scatter(poly) + (i + 1 < ngens ? "," + eol : (w.chance(20) ? "," : "") + eol);
        }

        SCOPED_TRACE(text);
        system_file_error_t err;
        data_gens_ff_t *g = parse_text(text, &err);
        ASSERT_EQ(err.status, 0) << err.err_text;
        EXPECT_EQ(names_of(g), names);
        ASSERT_EQ(g->ngens, int32_t(ngens));
        const system_view_t v = view_of(g);
        size_t t = 0;
        for (size_t i = 0; i < ngens; ++i) {
            // Monomials whose sum vanishes are dropped, while the others keep the order of first
            // occurrence.
            std::vector<size_t> kept;
            for (size_t k = 0; k < ref_mons[i].size(); ++k)
                if (!is_zero_mod(*ref_cfs[i][k], p)) kept.push_back(k);
            if (kept.empty()) {
                ASSERT_EQ(v[i].size(), 1u);
                EXPECT_EQ(v[i][0].exps, std::vector<int32_t>(nv, 0));
                EXPECT_EQ(v[i][0].cf, p ? "0" : "0/1");
                // A zero generator still occupies one term in the flat arrays, so t must move past
                // it.
                t += 1;
                continue;
            }
            ASSERT_EQ(v[i].size(), kept.size()) << "generator " << i;
            for (size_t j = 0; j < kept.size(); ++j, ++t) {
                const mpq_t &want = *ref_cfs[i][kept[j]];
                EXPECT_EQ(v[i][j].exps, ref_mons[i][kept[j]]);
                if (p != 0) {
                    EXPECT_EQ(v[i][j].cf, residue_text(want, p));
                } else {
                    mpq_t got;
                    mpq_init(got);
                    mpq_set_num(got, *g->mpz_cfs[2 * t]);
                    mpq_set_den(got, *g->mpz_cfs[2 * t + 1]);
                    // The sign is checked first because canonicalizing would move a minus from the
                    // denominator to the numerator. The reader may keep fractions such as 4/6, and
                    // mpq_equal needs both sides canonical.
                    EXPECT_GT(mpz_sgn(*g->mpz_cfs[2 * t + 1]), 0);
                    mpq_canonicalize(got);
                    EXPECT_TRUE(mpq_equal(got, want)) << v[i][j].cf;
                    mpq_clear(got);
                }
            }
        }
        for (auto &cfs : ref_cfs)
            for (mpq_t *q : cfs) {
                mpq_clear(*q);
                free(q);
            }
        free_data_gens(&g);
    }
}

} // namespace
