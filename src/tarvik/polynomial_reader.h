// Reading the list of polynomials of a system file into flat term arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gmp.h>

// Terms of all generators one after another; exponents nvars per term.
// Over a prime field one coefficient in [0, p) per term, over the rationals a
// numerator and a positive denominator per term (separately allocated GMP integers).
struct poly_list_t {
    std::vector<int32_t> lens;
    std::vector<int32_t> exps;
    std::vector<int32_t> cfs;
    std::vector<mpz_t *> mpz_cfs;
};

// Releases the GMP integers of the list and empties it.
void clear_poly_list(poly_list_t *pl);

// Reads the comma-separated polynomials of body over the field of characteristic
// field_char (0: the rationals) in the variables names. Returns 0, or 1 with a one-line
// message in *error (the list is then empty). Repeated monomials inside one generator are
// merged and zero terms dropped; a generator that is zero keeps one zero constant term.
int read_polynomials(const char *body, size_t len, const std::vector<std::string> &names,
                     int32_t field_char, poly_list_t *pl, std::string *error);
