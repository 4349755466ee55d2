// Writers of a basis modulo p.
#pragma once

#include "kelvo/data.h"
#include "tarvik/tarvik-data.h"

// Writes elements from .. to-1 of the basis's list; returns 0 when a write fails.
int print_tarvik_polynomials_ff(FILE *file, const bl_t from, const bl_t to, const bs_t *bs, const ht_t *ht,
                                const stat_t *st, char *const *vnames, const int lead_ideal_only);

// The whole basis (print_gb 1: lead ideal, 2: elements) appended to fn or standard
// output; returns 0, with a message, when the file cannot be opened or written.
int print_ff_basis_data(const char *fn, const bs_t *bs, const ht_t *ht, const stat_t *st,
                        const data_gens_ff_t *gens, const int print_gb);
