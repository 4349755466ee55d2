/*
 * Builds flat systems from text, fixtures or a seeded generator, runs the engine on them and turns
 * its bases into sorted text or naive polynomials for comparison. A flat system keeps one
 * coefficient per term, one exponent per variable and term, and one length per polynomial, so code
 * that appends must keep the three arrays in step. An engine_run owns the engine's records, and
 * results must be copied out before it goes out of scope. Saturation is computed both directly and
 * by elimination, so one can check the other.
 */
#include "special_util.h"

#include "kelvo/basis.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/nf.h"
#include "kelvo/saturation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

engine_run::engine_run(const flat_system &sys, int nr_nf, int threads, int use_signatures, int reduce_gb)
{
    // The engine gets a mutable pointer to the coefficients, so it is given a copy and the
    // caller's system stays unchanged.
    std::vector<int32_t> cfs = sys.cfs;
    const int r = initialize_gba_input_data(&bs, &bht, &st, sys.lens.data(), sys.exps.data(), cfs.data(),
                                            sys.field_char, 0, 0, (int32_t)sys.vars.size(), (int32_t)sys.lens.size(),
                                            nr_nf, 12, threads, 0, 0, 2, use_signatures, reduce_gb, 0, 0, 1);
    if (r != 1) throw std::runtime_error("engine set-up failed");
}

engine_run::~engine_run()
{
    free_basis(&bs);
    // The shared data is reached through bht, so it has to go before the table itself.
    free_shared_hash_data(bht);
    free_hash_table(&bht);
    free(st);
}

// One term "c*x^e*y" (sign handled by the caller).
static void parse_term(const std::string &t, const std::vector<std::string> &vars, int64_t sign, flat_system &sys)
{
    // With variables x and y, the term 3*x^2*y with sign -1 modulo 7 gives c = 3 and e = (2, 1),
    // and stores the coefficient 4.
    std::vector<int32_t> e(vars.size(), 0);
    int64_t c = 1;
    size_t pos = 0;
    while (pos <= t.size()) {
        size_t end = t.find('*', pos);
        if (end == std::string::npos) end = t.size();
        const std::string f = t.substr(pos, end - pos);
        if (!f.empty() && isdigit((unsigned char)f[0])) {
            c *= std::stoll(f);
        } else if (!f.empty()) {
            const size_t hat = f.find('^');
            const std::string v = f.substr(0, hat);
            const auto it = std::find(vars.begin(), vars.end(), v);
            if (it == vars.end()) throw std::runtime_error("unknown variable " + v);
            // Exponents add up, so x*x gives the same vector as x^2.
            e[it - vars.begin()] += hat == std::string::npos ? 1 : std::stoi(f.substr(hat + 1));
        }
        pos = end + 1;
    }
    const int64_t p = sys.field_char;
    // The remainder of a negative number is negative or zero in C++, hence the added p and the
    // second reduction into 0..p-1.
    sys.cfs.push_back((int32_t)((((sign * c) % p) + p) % p));
    sys.exps.insert(sys.exps.end(), e.begin(), e.end());
}

void append_polynomial(flat_system &sys, const std::string &poly)
{
    int32_t n = 0;
    size_t pos = 0;
    int64_t sign = 1;
    // A leading sign is consumed here, since the loop would otherwise split an empty term off
    // before it.
    if (!poly.empty() && (poly[0] == '-' || poly[0] == '+')) {
        sign = poly[0] == '-' ? -1 : 1;
        pos = 1;
    }
    while (pos < poly.size()) {
        size_t end = poly.find_first_of("+-", pos);
        if (end == std::string::npos) end = poly.size();
        parse_term(poly.substr(pos, end - pos), sys.vars, sign, sys);
        n++;
        // The character that ends this term is the sign of the next one.
        if (end < poly.size()) sign = poly[end] == '-' ? -1 : 1;
        pos = end + 1;
    }
    sys.lens.push_back(n);
}

flat_system system_of(const std::vector<std::string> &vars, uint32_t p, const std::vector<std::string> &polys)
{
    flat_system sys;
    sys.vars = vars;
    sys.field_char = p;
    for (const auto &f : polys) append_polynomial(sys, f);
    return sys;
}

flat_system system_mod(const std::string &fixture, uint32_t p)
{
    flat_system s = read_flat_system(test_data("systems/" + fixture));
    const int64_t q = s.field_char;
    for (auto &c : s.cfs) {
        // Residues above q/2 stand for negative integers. With q = 101 the residue 100 is lifted
        // to -1, which becomes 6 modulo 7; reducing 100 directly would give 2.
        const int64_t v = c > q / 2 ? c - q : c;
        c = (int32_t)((v % p + p) % p);
    }
    s.field_char = p;
    return s;
}

void append_random_polynomial(flat_system &sys, unsigned seed, int terms, int deg)
{
    // The generator is used without library distributions, so a seed gives the same polynomial
    // with any standard library.
    std::mt19937 rng(seed);
    const size_t nv = sys.vars.size();
    for (int t = 0; t < terms; ++t) {
        int left = (int)(rng() % (deg + 1));
        for (size_t v = 0; v < nv; ++v) {
            // The last variable takes the whole remainder, which makes the term's total degree
            // exactly the number drawn for it.
            const int e = v + 1 == nv ? left : (int)(rng() % (left + 1));
            sys.exps.push_back(e);
            left -= e;
        }
        // Drawn from 1..p-1, so no term has a zero coefficient.
        sys.cfs.push_back((int32_t)(1 + rng() % (sys.field_char - 1)));
    }
    sys.lens.push_back(terms);
}

flat_system homogenise(const flat_system &sys)
{
    flat_system h;
    h.vars = sys.vars;
    h.vars.push_back("h");
    h.field_char = sys.field_char;
    h.cfs = sys.cfs;
    h.lens = sys.lens;
    const size_t nv = sys.vars.size();
    size_t off = 0;
    for (int32_t len : sys.lens) {
        // The top degree must be known before any exponent of h can be written, hence two passes.
        // For x^2+y it is 2, and the terms become x^2 and y*h.
        int dmax = 0;
        for (int32_t j = 0; j < len; ++j) {
            int d = 0;
            for (size_t v = 0; v < nv; ++v) d += sys.exps[(off + j) * nv + v];
            dmax = std::max(dmax, d);
        }
        for (int32_t j = 0; j < len; ++j) {
            int d = 0;
            for (size_t v = 0; v < nv; ++v) {
                h.exps.push_back(sys.exps[(off + j) * nv + v]);
                d += sys.exps[(off + j) * nv + v];
            }
            h.exps.push_back(dmax - d);
        }
        // The offset counts terms, not exponents; it is multiplied by nv where exponents are read.
        off += len;
    }
    return h;
}

naive_poly row_to_naive(const hm_t *row, const cf32_t *cf, const ht_t *ht)
{
    naive_poly f;
    // A null row counts as the zero polynomial, which naive_text prints as 0.
    if (row == nullptr) return f;
    for (len_t j = 0; j < row[ROW_LENGTH]; ++j) {
        const exp_t *e = ht->ev[row[ROW_HEADER_WORDS + j]];
        monomial m;
        // Slots 0 and ebl of the exponent vector are left out, so the monomial has evl - 2 entries
        // when ebl is not 0.
        for (len_t w = 1; w < ht->evl; ++w)
            if (w != ht->ebl) m.push_back(e[w]);
        f.terms.push_back({m, cf[j]});
    }
    return f;
}

std::vector<naive_poly> listed_to_naive(const bs_t *bs, const ht_t *ht)
{
    std::vector<naive_poly> out;
    // Goes through lmps instead of hm, so elements that are stored but not listed do not appear.
    for (bl_t i = 0; i < bs->lml; ++i) {
        const hm_t *row = bs->hm[bs->lmps[i]];
        out.push_back(row_to_naive(row, bs->cf_32[row[ROW_COEFFS]], ht));
    }
    return out;
}

std::string naive_text(const naive_poly &f)
{
    std::string s;
    for (const auto &t : f.terms) {
        // The term 3*x^2*y in two variables is written as +3,2,1.
        s += "+" + std::to_string(t.second);
        for (int e : t.first) s += "," + std::to_string(e);
    }
    return s.empty() ? "0" : s;
}

std::vector<std::string> sorted_lines(const bs_t *bs, const ht_t *ht, const std::vector<std::string> &vars)
{
    std::vector<std::string> l = basis_lines(bs, ht, vars, 32);
    std::sort(l.begin(), l.end());
    return l;
}

std::vector<std::string> saturate(const flat_system &sys, int threads, std::string *out)
{
    // Holding back one generator keeps the last one, by which the ideal is saturated, out of the
    // basis; it is imported into sat below.
    engine_run e(sys, 1, threads);
    bs_t *sat = initialize_basis(e.st);
    const int32_t n = (int32_t)sys.lens.size();
    import_input_data_nf_ff_32(sat, e.bht, e.st, n - 1, n, sys.lens.data(), sys.exps.data(), sys.cfs.data());
    // The single element is entered in the list by hand, as position 0.
    sat->ld = sat->lml = 1;
    sat->lmps[0] = 0;
    if (out != nullptr) testing::internal::CaptureStdout();
    core_f4sat(&e.bs, &sat, &e.bht, &e.st);
    if (out != nullptr) *out = testing::internal::GetCapturedStdout();
    // Nothing here frees sat: core_f4sat has to release it and clear the pointer.
    EXPECT_EQ(sat, nullptr);
    return sorted_lines(e.bs, e.bht, sys.vars);
}

std::vector<std::string> saturate_by_elimination(const flat_system &sys, int threads)
{
    flat_system el;
    el.vars = sys.vars;
    el.vars.insert(el.vars.begin(), "s");
    el.field_char = sys.field_char;
    const size_t nv = sys.vars.size();
    const size_t ng = sys.lens.size();
    size_t off = 0;
    for (size_t g = 0; g < ng; ++g) {
        const bool phi = g + 1 == ng;
        if (phi) {
            // The generator 1 - s*phi starts with the constant 1, whose nv + 1 exponents are all
            // zero.
            el.cfs.push_back(1);
            el.exps.insert(el.exps.end(), nv + 1, 0);
        }
        for (int32_t j = 0; j < sys.lens[g]; ++j) {
            const int64_t c = sys.cfs[off + j];
            // Negates the coefficients of phi modulo p: with p = 7, 3 becomes 4, and the outer
            // remainder keeps 0 at 0 instead of 7.
            el.cfs.push_back(phi ? (int32_t)((sys.field_char - c % sys.field_char) % sys.field_char) : (int32_t)c);
            el.exps.push_back(phi ? 1 : 0);
            for (size_t v = 0; v < nv; ++v) el.exps.push_back(sys.exps[(off + j) * nv + v]);
        }
        el.lens.push_back(sys.lens[g] + (phi ? 1 : 0));
        off += sys.lens[g];
    }
    gb_options opt;
    opt.elim = 1;
    opt.threads = threads;
    std::vector<std::string> lines = compute_basis(el, opt);
    std::vector<std::string> free_of_s;
    // Under the elimination order the elements without s generate the intersection with the
    // original ring, so lines with s are dropped.
    for (const auto &l : lines)
        if (l.find("*s^") == std::string::npos) free_of_s.push_back(l);
    std::sort(free_of_s.begin(), free_of_s.end());
    return free_of_s;
}
