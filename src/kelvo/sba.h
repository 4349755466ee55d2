// Signature-based Gröbner bases of homogeneous ideals (Schreyer signatures), degree by degree.
#pragma once

#include "kelvo/data.h"

// The matrix of one degree: current rows (after the elimination: the kept rows in signature
// order) and the previous degree's rows with their coefficient arrays.
struct smat_t {
    hm_t **cr;
    hm_t **pr;
    cf32_t **cc32;
    cf32_t **pc32;
    deg_t cd;
    len_t nlm;
    len_t csz;
    len_t cld;
    len_t pld;
    len_t nc;
    len_t nz;
};

// One criterion list per signature index: signature monomials with their divisor masks.
struct crit_t {
    sdm_t *sdm;
    hm_t *hm;
    len_t ld;
    len_t sz;
};

int core_sba_schreyer(bs_t **bsp, ht_t **htp, stat_t **stp);
void add_syzygy_schreyer(crit_t *syz, const hm_t sm, const len_t si, const ht_t *ht);
