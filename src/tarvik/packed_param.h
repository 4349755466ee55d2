#pragma once
// A read-only copy of a parametrization whose coefficients sit in one contiguous limb
// buffer. The box of every real root reads each coefficient of each coordinate; after the
// lifting their limbs lie scattered over the heap (grown prime after prime), so each first
// touch cost a cache and TLB miss, most of the extraction's time.
#include "tarvik/mpz_param.h"

#include <gmp.h>

#include <vector>

struct packed_param {
    mpz_param_t view;  // read-only GMP views into limbs: never cleared, never written through
    std::vector<mp_limb_t> limbs;
    std::vector<__mpz_struct> cells;
    std::vector<mpz_upoly_struct> coords;
};

// out.view equals src coefficient for coefficient and owns its copy (src may go).
void pack_param(packed_param &out, const mpz_param_t src);
