// Polynomials, fixtures and an independent certificate for the root-isolation tests.
#pragma once

#include <cstdint>
#include <flint/fmpq.h>
#include <flint/fmpz_poly.h>
#include <gmp.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

#include "rimbel/librimbel.h"

// Owns an array of len initialised GMP integers (coefficient i at index i).
struct Poly {
    mpz_t *c = nullptr;
    uint64_t len = 0;
    explicit Poly(uint64_t n = 0);
    Poly(std::initializer_list<long> coeffs);
    explicit Poly(const fmpz_poly_t p);
    Poly(const Poly &o);
    Poly &operator=(const Poly &o);
    ~Poly();
    uint64_t deg() const { return len - 1; }
    void to_fmpz_poly(fmpz_poly_t p) const;
    bool operator==(const Poly &o) const;
};

// Roots array returned by real_roots, released on destruction.
struct Roots {
    interval *r = nullptr;
    uint64_t nneg = 0, npos = 0;
    Roots() = default;
    Roots(const Roots &) = delete;
    uint64_t size() const { return nneg + npos; }
    ~Roots() { free_intervals(r, size()); }
};

// real_roots on a copy (the call uses its polynomial as scratch).
void isolate(const Poly &p, int32_t prec, int nthreads, Roots &out);

Poly random_poly(uint64_t deg, unsigned bits, uint64_t seed);
Poly wilkinson(uint64_t n);
Poly mignotte(uint64_t d, long a);
Poly chebyshev(uint64_t n);
// prod (2^k x - a) over the given (a, k)
Poly dyadic_product(const std::vector<std::pair<long, unsigned>> &roots);

Poly load_upol(const std::string &name);
// Reference roots: one decimal per line after the count.
std::vector<std::string> load_roots(const std::string &name);

// End points of an interval as rationals.
void interval_ends(const interval &r, fmpq_t left, fmpq_t right);

// Checks, with FLINT only: opposite signs at the ends of each interval (or an exact root
// at the left end), disjoint sorted intervals (negatives, then non-negatives), as many
// intervals as real roots, widths at most 2^-prec (prec >= 0), k >= 0 for exact roots,
// sign_left the sign of p just left of each root. The number of real roots is
// expected_count when given (known for the family, or counted by PARI/GP), else FLINT's
// count (too slow for large coefficients).
::testing::AssertionResult certify(const Poly &p, const Roots &r, int32_t prec, long expected_count = -1);

// Every reference root (40 significant digits) lies within 10^-38 * max(1, |root|) of
// the interval of the same rank.
::testing::AssertionResult matches_reference(const Roots &r, const std::vector<std::string> &ref);

// Identical output of two runs: same numerators, levels and flags.
bool same_intervals(const Roots &a, const Roots &b);
