// Text of a parametrization modulo p.
#include "fglm/libfglm.h"

// Writes polynomials and whole parametrizations modulo p as bracketed text. A polynomial is its
// degree followed by its coefficients, constant term first: 3 + 2x gives [1, [3, 2]] and zero
// gives [-1, [0]]. Both parametrization printers go through this routine for the eliminating
// polynomial, the denominator and then the coordinates, from the highest index down to 0.
void display_nmod_poly(FILE *file, const nmod_poly_t pol)
{
    fprintf(file, "[%ld,\n", (long)pol->length - 1);
    if (pol->length == 0) {
        fprintf(file, "[0]");
    } else {
        fprintf(file, "[");
        for (slong i = 0; i < pol->length - 1; i++) fprintf(file, "%lu, ", (unsigned long)pol->coeffs[i]);
        fprintf(file, "%lu]", (unsigned long)pol->coeffs[pol->length - 1]);
    }
    fprintf(file, "]");
}

void display_fglm_param(FILE *file, const param_t *param)
{
    fprintf(file, "%ld,\n", (long)param->charac);
    fprintf(file, "%ld,\n", (long)param->nvars);
    display_nmod_poly(file, param->elim);
    fprintf(file, ",\n");
    display_nmod_poly(file, param->denom);
    fprintf(file, ",\n");
    fprintf(file, "[");
    for (int64_t i = param->nvars - 2; i >= 0; i--) {
        display_nmod_poly(file, param->coords + i);
        fprintf(file, "\n");
    }
    fprintf(file, "]");
}

void display_fglm_param_maple(FILE *file, const param_t *param)
{
    fprintf(file, "[%ld, \n", (long)param->charac);
    fprintf(file, "%ld, \n", (long)param->nvars);
    display_nmod_poly(file, param->elim);
    fprintf(file, ", \n");
    display_nmod_poly(file, param->denom);
    fprintf(file, ", \n");
    // Stops before index 0 so that the last coordinate gets no comma: nvars = 4 prints 2 and 1
    // here, then 0 below.
    for (int64_t i = param->nvars - 2; i >= 1; i--) {
        display_nmod_poly(file, param->coords + i);
        fprintf(file, ", \n");
    }
    if (param->nvars > 1) display_nmod_poly(file, param->coords + 0);
    fprintf(file, "]:\n");
}
