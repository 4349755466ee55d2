// Refinement of one root interval of the eliminating polynomial for its box: the steps of
// the quadratic interval refinement, with the values of w at the grid points carried as
// truncated brackets that are narrowed, up to the exact value, only when a sign or a
// secant index is left undecided. The refined interval is the exact refinement's.
#pragma once

#include <cstdint>

#include <gmp.h>

#include "rimbel/data_rimbel.h"

struct box_refiner;

// Numerator of the right end of rt at its own level: numer + 1 for k > 0, numer + 2^-k
// otherwise.
void interval_right_numerator(mpz_t r, const interval *rt);

// A refiner of the roots of w (deg + 1 coefficients, deg >= 1; read, never changed, and
// kept alive by the caller). One per thread.
box_refiner *box_refiner_new(mpz_t *w, int64_t deg);
void box_refiner_free(box_refiner *r);

// Refines rt (not exact, lying in x >= 0) as get_values_at_bounds followed by
// refine_QIR_positive_root with target level prec would on w, or on w(-x) when mirrored;
// the "->" and "<-" walks are printed the same way. An exact root found ends the
// refinement with rt exact; it is not divided out of w.
void box_refine_positive_root(box_refiner *r, bool mirrored, interval *rt, int64_t prec, unsigned int verbose);
