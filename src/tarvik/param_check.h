// Whether a modular parametrization really parametrizes solutions of the input system.
#pragma once

#include "fglm/data_fglm.h"
#include "tarvik/tarvik_records.h"

// 1 when every generator of gens vanishes on param modulo its prime: with t the last
// variable and x_k = -coords[k](t) (the change of ordering's form, denominator 1), each
// generator is 0 modulo the squarefree elim, so every root of elim gives a solution. A
// linear form that does not separate the solutions leaves coordinates that are not
// determined by the ideal (they depend on the random vector of the sequence) and fails.
int modular_param_solves_input(const param_t *param, const data_gens_ff_t *gens);
