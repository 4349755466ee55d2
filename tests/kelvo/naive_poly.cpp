/*
 * Does slow, direct arithmetic on sparse polynomials over GF(p), so that tests have a second
 * result to compare with. Text and flat arrays both pass through a map from exponent vector to
 * coefficient, which merges repeated monomials, and then through normalise, which drops zeros and
 * sorts. That leaves the leading term at terms[0], where reduce looks for it, so the divisors and
 * the reduction have to use one and the same order.
 */
#include "naive_poly.h"

#include <algorithm>
#include <sstream>

static int degree_of(const monomial &m, size_t from, size_t to)
{
    int d = 0;
    for (size_t i = from; i < to; ++i) d += m[i];
    return d;
}

static bool drl_greater(const monomial &a, const monomial &b, size_t from, size_t to)
{
    const int da = degree_of(a, from, to), db = degree_of(b, from, to);
    if (da != db) return da > db;
    // At equal degree the last differing variable decides, and the smaller exponent there wins.
    // For (0,2,0) against (1,0,1) the last entries are 0 < 1, so y^2 is greater than x*z.
    for (size_t i = to; i > from; --i)
        if (a[i - 1] != b[i - 1]) return a[i - 1] < b[i - 1];
    return false;
}

monomial_order order_drl()
{
    return [](const monomial &a, const monomial &b) { return drl_greater(a, b, 0, a.size()); };
}

monomial_order order_lex()
{
    return [](const monomial &a, const monomial &b) { return a > b; };
}

monomial_order order_block(int nev)
{
    return [nev](const monomial &a, const monomial &b) {
        if (a == b) return false;
        // The variables from nev on count only when the first nev exponents agree; nev must not
        // exceed the number of variables.
        const bool first_differs = !std::equal(a.begin(), a.begin() + nev, b.begin());
        if (first_differs) return drl_greater(a, b, 0, nev);
        return drl_greater(a, b, nev, a.size());
    };
}

static naive_poly normalise(std::map<monomial, uint64_t> &acc, uint64_t p, const monomial_order &ord)
{
    naive_poly f;
    for (auto &t : acc)
        if (t.second % p) f.terms.push_back({t.first, t.second % p});
    std::sort(f.terms.begin(), f.terms.end(), [&](auto &x, auto &y) { return ord(x.first, y.first); });
    return f;
}

naive_poly parse_canonical(const std::string &line, const std::vector<std::string> &vars, uint64_t p,
                           const monomial_order &ord)
{
    std::map<monomial, uint64_t> acc;
    std::stringstream ss(line);
    std::string term;
    while (std::getline(ss, term, '+')) {
        monomial m(vars.size(), 0);
        std::stringstream ts(term);
        std::string factor;
        std::getline(ts, factor, '*');
        const uint64_t c = std::stoull(factor);
        while (std::getline(ts, factor, '*')) {
            const size_t hat = factor.find('^');
            const std::string name = factor.substr(0, hat);
            const int e = hat == std::string::npos ? 1 : std::stoi(factor.substr(hat + 1));
            for (size_t v = 0; v < vars.size(); ++v)
                if (vars[v] == name) m[v] += e;
        }
        acc[m] = (acc[m] + c) % p;
    }
    return normalise(acc, p, ord);
}

naive_poly from_flat(const std::vector<int32_t> &lens, const std::vector<int32_t> &exps,
                     const std::vector<int32_t> &cfs, size_t gen, size_t nvars, uint64_t p,
                     const monomial_order &ord)
{
    size_t off = 0;
    for (size_t i = 0; i < gen; ++i) off += lens[i];
    std::map<monomial, uint64_t> acc;
    for (int32_t j = 0; j < lens[gen]; ++j) {
        monomial m(exps.begin() + (off + j) * nvars, exps.begin() + (off + j + 1) * nvars);
        const int64_t c = cfs[off + j];
        // % keeps the sign of the dividend, hence the added p: with p = 7, -1 gives (-1 + 7) % 7 =
        // 6.
        const uint64_t r = (uint64_t)((c % (int64_t)p + (int64_t)p) % (int64_t)p);
        acc[m] = (acc[m] + r) % p;
    }
    return normalise(acc, p, ord);
}

static bool divides(const monomial &a, const monomial &b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] > b[i]) return false;
    return true;
}

naive_poly reduce(naive_poly f, const std::vector<naive_poly> &g, uint64_t p, const monomial_order &ord)
{
    // Sorted by ord, which means "greater", the map has its leading monomial at begin().
    std::map<monomial, uint64_t, std::function<bool(const monomial &, const monomial &)>> acc(ord);
    for (auto &t : f.terms) acc[t.first] = t.second;
    naive_poly rem;
    while (!acc.empty()) {
        auto top = acc.begin();
        const monomial m = top->first;
        const uint64_t c = top->second;
        acc.erase(top);
        if (c == 0) continue;
        const naive_poly *div = nullptr;
        for (auto &h : g)
            if (!h.terms.empty() && divides(h.terms[0].first, m)) {
                div = &h;
                break;
            }
        if (!div) {
            rem.terms.push_back({m, c});
            continue;
        }
        monomial q(m.size());
        for (size_t i = 0; i < m.size(); ++i) q[i] = m[i] - div->terms[0].first[i];
        // The leading term is skipped because its coefficient is 1 and it cancels c*m exactly. The
        // products added here are smaller than m, so the loop ends and rem is filled in decreasing
        // order.
        for (size_t k = 1; k < div->terms.size(); ++k) {
            monomial t = div->terms[k].first;
            for (size_t i = 0; i < t.size(); ++i) t[i] += q[i];
            uint64_t &e = acc[t];
            // Adding (p - c) times the coefficient subtracts without going below zero, and 128
            // bits hold the product. With p = 7, c = 3, coefficient 2 and e = 1 this gives (1 + 8
            // % 7) % 7 = 2.
            e = (e + (p - c) * (unsigned __int128)div->terms[k].second % p) % p;
            if (e == 0) acc.erase(t);
        }
    }
    return rem;
}
