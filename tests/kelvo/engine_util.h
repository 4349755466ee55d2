// Test helpers: run the engine on a system file and print the basis canonically.
#pragma once

#include "kelvo/data.h"

#include <string>
#include <vector>

struct gb_options {
    int threads = 1;
    int mon_order = 0;
    int elim = 0;
    int la_option = 2;
    int reduce_gb = 1;
    int max_pairs = 0;
    int reset_ht = 0;
    int ht_size = 12;
};

struct flat_system {
    std::vector<std::string> vars;
    uint32_t field_char = 0;
    std::vector<int32_t> lens, exps, cfs;
};

// Reads a system file over a prime field (test data).
flat_system read_flat_system(const std::string &path);

// Reduced basis, one canonical polynomial per line ("c*x^e*y^e+..."), smallest leading
// monomial first; the element "0" when every generator is zero.
std::vector<std::string> compute_basis(const flat_system &sys, const gb_options &opt);

// The body lines of a reference basis file.
std::vector<std::string> read_reference_basis(const std::string &path);

// Canonical text of the listed elements of a basis.
std::vector<std::string> basis_lines(const bs_t *bs, const ht_t *ht, const std::vector<std::string> &vars,
                                     int32_t ff_bits);

std::string test_data(const std::string &rel);
