// Basis records and polynomial rows.
#pragma once

#include "kelvo/data.h"

// Declares the life cycle of a bs_t: creation from the run record, growth before elements are
// appended, scaling of the input generators to suit the field, and release.
bs_t *initialize_basis(const stat_t *st);
void check_enlarge_basis(bs_t *bs, const len_t added, const stat_t *st);
void free_basis(bs_t **bsp);
void free_basis_elements(bs_t *bs);
void normalize_initial_basis_ff_8(bs_t *bs, const uint32_t fc);
void normalize_initial_basis_ff_16(bs_t *bs, const uint32_t fc);
void normalize_initial_basis_ff_32(bs_t *bs, const uint32_t fc);
void remove_content_of_initial_basis(bs_t *bs);
bs_t *copy_basis_mod_p(const bs_t *gbs, const stat_t *st);
