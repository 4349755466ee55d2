// A naive sparse polynomial over GF(p) for independent checks in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

typedef std::vector<int> monomial;
// Returns true when a > b in the order.
typedef std::function<bool(const monomial &, const monomial &)> monomial_order;

monomial_order order_drl();
monomial_order order_lex();
monomial_order order_block(int nev);

struct naive_poly {
    std::vector<std::pair<monomial, uint64_t>> terms;  // decreasing in the order
};

naive_poly parse_canonical(const std::string &line, const std::vector<std::string> &vars, uint64_t p,
                           const monomial_order &ord);
naive_poly from_flat(const std::vector<int32_t> &lens, const std::vector<int32_t> &exps,
                     const std::vector<int32_t> &cfs, size_t gen, size_t nvars, uint64_t p,
                     const monomial_order &ord);
// Full reduction of f by the basis g (leading coefficients 1); returns the remainder.
naive_poly reduce(naive_poly f, const std::vector<naive_poly> &g, uint64_t p, const monomial_order &ord);
