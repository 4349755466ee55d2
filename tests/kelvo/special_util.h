// Test helpers for saturation, signatures and normal forms: engine set-up with 32-bit
// coefficients, flat systems built in code, and rows as naive polynomials.
#pragma once

#include "engine_util.h"
#include "naive_poly.h"

#include "kelvo/data.h"

#include <string>
#include <vector>

// The engine's three records for the first ngens - nr_nf generators of sys (32-bit
// coefficients whatever p); released by the destructor.
struct engine_run {
    bs_t *bs = nullptr;
    ht_t *bht = nullptr;
    stat_t *st = nullptr;
    engine_run(const flat_system &sys, int nr_nf, int threads, int use_signatures = 0, int reduce_gb = 1);
    ~engine_run();
    engine_run(const engine_run &) = delete;
    engine_run &operator=(const engine_run &) = delete;
};

// Generators given as text in the variables vars ("x^2*y-3*x+1"), modulo p.
flat_system system_of(const std::vector<std::string> &vars, uint32_t p, const std::vector<std::string> &polys);
void append_polynomial(flat_system &sys, const std::string &poly);
// A fixture system (small integer coefficients stored as residues) modulo another prime p.
flat_system system_mod(const std::string &fixture, uint32_t p);
// A random polynomial of the given number of terms and total degree at most deg.
void append_random_polynomial(flat_system &sys, unsigned seed, int terms, int deg);
// Every generator made homogeneous in a new last variable h.
flat_system homogenise(const flat_system &sys);

// Row of hash indices with 32-bit coefficients as a naive polynomial (terms in row order).
naive_poly row_to_naive(const hm_t *row, const cf32_t *cf, const ht_t *ht);
// The listed elements of bs.
std::vector<naive_poly> listed_to_naive(const bs_t *bs, const ht_t *ht);
std::string naive_text(const naive_poly &f);

// Sorted canonical lines of the listed elements (32-bit coefficients).
std::vector<std::string> sorted_lines(const bs_t *bs, const ht_t *ht, const std::vector<std::string> &vars);

// The saturation of the first generators by the last one, as sorted canonical lines.
std::vector<std::string> saturate(const flat_system &sys, int threads, std::string *out = nullptr);
// (I + (1 - s·φ)) ∩ k[x] by the block order (s eliminated), as sorted canonical lines.
std::vector<std::string> saturate_by_elimination(const flat_system &sys, int threads);
