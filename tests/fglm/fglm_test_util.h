// Test fixtures for the change of ordering: multiplication matrices of algebras with
// known answers, random matrix layouts, and small FLINT helpers.
#pragma once

#include "fglm/libfglm.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using u64vec = std::vector<uint64_t>;

// A linear functional of the algebra: evaluation at a point, or the derivative at a
// point along a direction (then the evaluation at that point must be listed too).
struct functional_t {
    u64vec point;
    u64vec direction; // empty for an evaluation
};

// Everything the entry points take, built from an algebra modulo p.
struct fglm_case_t {
    mod_t p = 0;
    int64_t nvars = 0;
    sp_matfglm_t *matrix = nullptr;
    int64_t nlins = 0;
    u64vec linvars;
    std::vector<uint32_t> lineqs;
    u64vec squvars;
    int64_t block_size = 0;
    std::vector<std::vector<int>> staircase;
    fglm_case_t() = default;
    fglm_case_t(const fglm_case_t &) = delete;
    fglm_case_t &operator=(const fglm_case_t &) = delete;
    fglm_case_t(fglm_case_t &&o) noexcept;
    ~fglm_case_t();
};

// The quotient of the algebra dual to the functionals: its DRL staircase (or the one
// given), its linear elements and the multiplication matrix of the last variable.
// Returns false when the given staircase is not a basis modulo p.
bool build_case(fglm_case_t &out, const std::vector<functional_t> &fun, int64_t nvars, mod_t p,
                const std::vector<std::vector<int>> *staircase = nullptr);

std::vector<functional_t> evaluations(const std::vector<u64vec> &points);

// Random points of GF(p)^n with distinct last coordinates (integers below bound when
// bound is not 0, so that they can be reduced modulo several primes).
std::vector<u64vec> random_points(std::mt19937_64 &rng, int64_t count, int64_t nvars, uint64_t p,
                                  uint64_t bound = 0);
std::vector<u64vec> reduce_points(const std::vector<u64vec> &pts, uint64_t p);

// elim = product over the distinct last coordinates, coords[i] = -(interpolation of x_i)
// through the first point met for each last coordinate.
struct expected_param_t {
    u64vec elim;
    std::vector<u64vec> coords;
};
expected_param_t expected_from_points(const std::vector<u64vec> &pts, int64_t nvars, uint64_t p);

// A random matrix with trivial rows i -> i + 1, dense rows at random positions (always
// the last one), random entries and, on request, trailing zeros; dense row i always
// reaches entry i + 1, so that b_0 = 1 generates the whole space as for a quotient.
sp_matfglm_t *random_layout_matrix(std::mt19937_64 &rng, szmat_t D, szmat_t nrows, mod_t p,
                                   bool random_dst);
sp_matfglm_t *alloc_matrix(szmat_t D, szmat_t nrows, mod_t p);
void free_matrix(sp_matfglm_t *m);
// The D x D matrix L with v' = L v of one matrix step.
std::vector<u64vec> step_matrix(const sp_matfglm_t *m);

u64vec coeffs_of(const nmod_poly_t pol);
void set_poly(nmod_poly_t pol, const u64vec &c);
uint64_t mulmod(uint64_t a, uint64_t b, uint64_t p);
uint64_t powmod(uint64_t a, uint64_t e, uint64_t p);

// Solution of the D x D Hankel system (s_{i+j}) g = y, or empty when singular.
u64vec hankel_solve(const u64vec &s, const u64vec &y, int64_t D, uint64_t p);

stat_t make_stat(int nthrds);

// Minimal polynomial of the step matrix (FLINT), monic coefficients.
u64vec matrix_minpoly(const sp_matfglm_t *m);
