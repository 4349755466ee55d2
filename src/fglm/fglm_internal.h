// Helpers shared by the files of the change of ordering.
#pragma once

#include "fglm/libfglm.h"

inline bool fglm_is_linear(const uint64_t *linvars, int64_t v)
{
    return linvars != NULL && linvars[v] != 0;
}

// out = rev_d(term(0) .. term(d-1)): term(k) becomes the coefficient of x^(d-1-k).
template <typename Term>
void fglm_reversed_terms(nmod_poly_t out, slong d, Term term)
{
    nmod_poly_fit_length(out, d > 0 ? d : 1);
    for (slong k = 0; k < d; k++) out->coeffs[d - 1 - k] = term(k);
    out->length = d;
    _nmod_poly_normalise(out);
}

// Z1 = (reversed * gen) >> d, the numerator of the sequence over gen, and Z2 its inverse
// modulo elim. Returns 0 when the numerator is not invertible modulo elim.
// Scratch: A, B, rZ1. reversed must be none of Z1, Z2, A, B, rZ1.
int sequence_numerator_inverse(fglm_bms_data_t *b, const nmod_poly_t reversed, slong d,
                               const nmod_poly_t gen, const nmod_poly_t elim);

// out = -(((reversed * gen) >> d) * inverse mod elim). Scratch: A.
void coordinate_from_numerator(nmod_poly_t out, fglm_bms_data_t *b, const nmod_poly_t reversed,
                               slong d, const nmod_poly_t gen, const nmod_poly_t inverse,
                               const nmod_poly_t elim);

// Checks of the matrix and the variable data before a sequence; zeros receives the number
// of zero entries of the dense rows.
int fglm_input_is_usable(const sp_matfglm_t *m, mod_t prime, int64_t nvars, int64_t bs,
                         int64_t nlins, const uint64_t *linvars, const uint32_t *lineqs,
                         const uint64_t *squvars, uint64_t *zeros);
// A new random vector in vecinit and row 0 of the table (stride bs).
// D residues modulo p from the standard library's generator (two draws per entry).
void fglm_random_vector(CF_t *v, szmat_t D, uint64_t p);
void fglm_start_sequence(const sp_matfglm_t *m, fglm_data_t *data, int64_t bs, mod_t prime);
// The two density lines of a verbose run.
void fglm_print_density(const sp_matfglm_t *m, uint64_t zeros);

// The colon parametrization, also giving the number of matrix steps taken.
param_t *nmod_fglm_guess_colon_counted(const sp_matfglmcol_t *matrix, mod_t prime, const CF_t *leftvec,
                                       CF_t *const *leftvecparam, int64_t nvars, int64_t nlins,
                                       const uint64_t *linvars, const uint32_t *lineqs,
                                       const uint64_t *squvars, int info_level, const stat_t *st,
                                       uint64_t *nsteps);
