// Helpers shared by the system file tests: parsing into a record and viewing its terms.
#pragma once

#include "tarvik/system_file.h"
#include "tarvik/tarvik-data.h"

#include <gmp.h>

#include <cstdint>
#include <string>
#include <vector>

// One term as text: exponents and the coefficient ("c" mod p, "num/den" over Q).
struct term_view_t {
    std::vector<int32_t> exps;
    std::string cf;
    bool operator==(const term_view_t &o) const { return exps == o.exps && cf == o.cf; }
};

// Outer index is the generator, inner index the term in stored order, so comparing two views is
// sensitive to term order.
typedef std::vector<std::vector<term_view_t>> system_view_t;

inline std::string mpz_text(const mpz_t z)
{
    // A null buffer makes GMP allocate the string with its current allocation functions.
    char *s = mpz_get_str(nullptr, 10, z);
    std::string r(s);
    // The string must go back through GMP's own free function, which also takes the block size:
    // the digits and sign plus the terminating null.
    void (*freefunc)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freefunc);
    freefunc(s, r.size() + 1);
    return r;
}

inline system_view_t view_of(const data_gens_ff_t *g)
{
    system_view_t v(size_t(g->ngens));
    // Runs across all generators without a reset, because terms are stored back to back: with lens
    // 2 and 3, the second generator owns t = 2 to 4.
    size_t t = 0;
    for (int32_t i = 0; i < g->ngens; ++i) {
        for (int32_t j = 0; j < g->lens[i]; ++j, ++t) {
            term_view_t tv;
            // Each term has a row of nvars exponents; with nvars = 3, t = 2 copies entries 6 to 8.
            tv.exps.assign(g->exps + t * size_t(g->nvars), g->exps + (t + 1) * size_t(g->nvars));
            // Over Q, each term takes two mpz_cfs entries, numerator then denominator, hence the
            // index 2 * t.
            if (g->field_char != 0) tv.cf = std::to_string(g->cfs[t]);
            else tv.cf = mpz_text(*g->mpz_cfs[2 * t]) + "/" + mpz_text(*g->mpz_cfs[2 * t + 1]);
            v[size_t(i)].push_back(tv);
        }
    }
    return v;
}

inline std::vector<std::string> names_of(const data_gens_ff_t *g)
{
    return std::vector<std::string>(g->vnames, g->vnames + g->nvars);
}

// Parses text into a fresh record; the caller frees it.
inline data_gens_ff_t *parse_text(const std::string &text, system_file_error_t *err)
{
    data_gens_ff_t *g = allocate_data_gens();
    parse_system_text(text.data(), text.size(), g, err);
    return g;
}

// Writes a record back in the system file format.
inline std::string system_text(const data_gens_ff_t *g)
{
    std::string s;
    for (int32_t k = 0; k < g->nvars; ++k) {
        if (k > 0) s += ',';
        s += g->vnames[k];
    }
    s += '\n';
    s += std::to_string(g->field_char);
    s += '\n';
    const system_view_t v = view_of(g);
    for (size_t i = 0; i < v.size(); ++i) {
        for (size_t j = 0; j < v[i].size(); ++j) {
            std::string cf = v[i][j].cf;
            // A minus sign doubles as the separator, so 1/1 and -3/2 on x and y give
            // 1/1*x^1-3/2*y^1.
            if (cf[0] == '-') s += "-", cf.erase(0, 1);
            else if (j > 0) s += "+";
            s += cf;
            // Zero exponents are skipped, so a constant term is written as its coefficient alone.
            for (int32_t k = 0; k < g->nvars; ++k)
                if (v[i][j].exps[size_t(k)] != 0) {
                    s += '*';
                    s += g->vnames[k];
                    s += '^';
                    s += std::to_string(v[i][j].exps[size_t(k)]);
                }
        }
        s += i + 1 < v.size() ? ",\n" : "\n";
    }
    return s;
}
