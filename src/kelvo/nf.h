// Normal forms of polynomials that are not generators of the basis, and their matrix.
#pragma once

#include "kelvo/data.h"

// Import generators start .. stop-1 of the flat input into slots 0 .. stop-start-1 of tbr
// (coefficients reduced modulo p, zero terms dropped, equal monomials merged; over the
// rationals multiplied by the product of the denominators). The caller sets ld, lml, lmps.
void import_input_data_nf_ff_32(bs_t *tbr, ht_t *ht, stat_t *st, const int32_t start, const int32_t stop,
                                const int32_t *lens, const int32_t *exps, const void *vcfs);
void import_input_data_nf_ff_16(bs_t *tbr, ht_t *ht, stat_t *st, const int32_t start, const int32_t stop,
                                const int32_t *lens, const int32_t *exps, const void *vcfs);
void import_input_data_nf_qq(bs_t *tbr, ht_t *ht, stat_t *st, const int32_t start, const int32_t stop,
                             const int32_t *lens, const int32_t *exps, const void *vcfs);

// Appends to *tbrp the normal forms of its polynomials with respect to the Gröbner basis bs
// (its lead list set); a zero normal form is an empty slot. mul is the zero exponent vector.
int core_nf(bs_t **tbrp, ht_t **bhtp, stat_t **stp, const exp_t *mul, const bs_t *bs);

// The polynomials of tbr from slot start on as the rows of *matp, one row per slot (an empty
// row for an empty slot), terms as columns in decreasing monomial order; (*hcmp)[c] is the
// index in *shtp of column c's monomial.
void get_normal_form_matrix(const bs_t *tbr, ht_t *bht, const len_t start, stat_t *st, ht_t **shtp, hi_t **hcmp,
                            mat_t **matp);
