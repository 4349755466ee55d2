// Writers of a basis over the rationals.
#pragma once

#include "tarvik/gb_modpoly.h"
#include "tarvik/tarvik-data.h"

#include <cstdio>

// Element pos of the store: lm * LM + numerators on the staircase monomials, in
// decreasing order, variables elim .. nvars-1 of gens.
void display_modpoly(FILE *file, const gb_modpoly_t modgbs, const uint32_t pos, const data_gens_ff_t *gens);
// "[", the leading monomials joined by ", \n", "\n]:\n" ("[0]:\n" without elements).
void display_lm_gbmodpoly_cf_qq(FILE *file, const gb_modpoly_t modgbs, const data_gens_ff_t *gens);
// The whole basis, elements joined by ", \n", the same frame.
void display_gbmodpoly_cf_qq(FILE *file, const gb_modpoly_t modgbs, const data_gens_ff_t *gens);

// Computes the basis over the rationals and writes it (print_gb 1: leading monomials) to
// the -o file, truncated, or standard output. 0, or 1 when nothing could be computed or
// written.
int print_tarvik_gbtrace_qq(data_gens_ff_t *gens, tkflags_t flags);
