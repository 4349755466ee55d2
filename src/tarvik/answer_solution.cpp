/*
 * Writes the result of a solving run as nested bracketed text. manage_output passes code 0 on to
 * display_output, which picks the form from dquot and dim: no solution, positive dimension, or
 * finitely many solutions. In the last case mpz_param_out_str prints the parametrization, from
 * param in positive characteristic and from mp otherwise, and display_real_points prints the
 * boxes. mp->nvars has to be set before the parametrization is printed, since counts are taken
 * from it.
 */
#include "tarvik/answer_solution.h"

#include "fglm/libfglm.h"
#include "tarvik/answer_boxes.h"
#include "tarvik/answer_file.h"
#include "tarvik/zero_dim_route.h"


// Coefficients of the last variable's expression: random draws, k^(b-1) for the b-th
// deterministic form (computed exactly), or the plain last variable.
static void write_linear_form(FILE *f, const data_gens_ff_t *gens)
{
    const int32_t n = gens->nvars;
    fprintf(f, "[");
    if (gens->rand_linear) {
        for (int32_t i = 0; i < n; ++i) fprintf(f, i + 1 < n ? "%d," : "%d", gens->random_linear_form[i]);
    } else if (gens->linear_form_base_coef <= 0) {
        for (int32_t i = 0; i + 1 < n; ++i) fprintf(f, "0, ");
        fprintf(f, "1");
    } else {
        mpz_t c;
        mpz_init(c);
        // With n = 3 and linear_form_base_coef = 3 this prints 1^2 and 2^2, then the closing 1:
        // "[1,4,1]".
        for (int32_t k = 1; k < n; ++k) {
            mpz_ui_pow_ui(c, (unsigned long)k, (unsigned long)(gens->linear_form_base_coef - 1));
            mpz_out_str(f, 10, c);
            fprintf(f, ",");
        }
        mpz_clear(c);
        fprintf(f, "1");
    }
    fprintf(f, "],\n");
}

static void write_mpz_upoly(FILE *f, const mpz_upoly_t p)
{
    fprintf(f, "[");
    // A polynomial of length 0 prints as "[-1, [0]]"; 3 + 2x prints as "[1, [3, 2]]", degree
    // first, then coefficients from the constant term up.
    if (p->length <= 0) {
        fprintf(f, "-1, [0]");
    } else {
        fprintf(f, "%d, [", p->length - 1);
        for (int32_t i = 0; i < p->length; ++i) {
            if (i) fprintf(f, ", ");
            mpz_out_str(f, 10, p->coeffs[i]);
        }
        fprintf(f, "]");
    }
    fprintf(f, "]");
}

void mpz_param_out_str(FILE *f, const data_gens_ff_t *gens, const int64_t dquot, const mpz_param_t mp,
                       const param_t *param)
{
    fprintf(f, "[");
    fprintf(f, "%d, \n", gens->field_char);
    fprintf(f, "%ld, \n", (long)mp->nvars);
    fprintf(f, "%ld, \n", (long)dquot);
    fprintf(f, "[");
    for (int32_t i = 0; i < gens->nvars; ++i) fprintf(f, i + 1 < gens->nvars ? "'%s', " : "'%s'],\n", gens->vnames[i]);
    write_linear_form(f, gens);
    fprintf(f, "[1,\n[");
    if (gens->field_char > 0) {
        display_nmod_poly(f, param->elim);
        fprintf(f, ",\n");
        display_nmod_poly(f, param->denom);
        fprintf(f, ",\n[\n");
        for (int64_t i = 0; i + 1 < param->nvars; ++i) {
            fprintf(f, "[");
            display_nmod_poly(f, param->coords + i);
            fprintf(f, i + 2 < param->nvars ? "],\n" : "]\n");
        }
    } else {
        write_mpz_upoly(f, mp->elim);
        fprintf(f, ",\n");
        write_mpz_upoly(f, mp->denom);
        fprintf(f, ",\n[\n");
        // One entry for each variable but the last; here the integer cfs[i] follows each
        // polynomial, unlike in positive characteristic.
        for (int64_t i = 0; i + 1 < mp->nvars; ++i) {
            fprintf(f, "[");
            write_mpz_upoly(f, mp->coords[i]);
            fprintf(f, ",\n");
            mpz_out_str(f, 10, mp->cfs[i]);
            fprintf(f, i + 2 < mp->nvars ? "],\n" : "]\n");
        }
    }
    fprintf(f, "]");
    // Closes the two brackets of "[1,\n["; the very first "[" stays open and the caller must print
    // its "]".
    fprintf(f, "]]");
}

int display_output(const int code, const int32_t dim, const int64_t dquot, const files_gb *files,
                   const data_gens_ff_t *gens, const param_t *param, mpz_param_t mp, const int32_t get_param,
                   const int64_t *nb_real_roots_ptr, real_point_t *const *real_pts_ptr, const int32_t info_level)
{
    (void)code;
    mp->nvars = gens->nvars;
    // Negative dim with nonzero dquot, or dim 0 with negative dquot, has no printed form: return
    // before the target is opened, so no file is created.
    if (dquot != 0 && dim <= 0 && (dim != 0 || dquot < 0)) return 1;
    FILE *f = open_answer_target(files->out_file, "a+");
    if (f == NULL) return 0;
    // Tested before dim, so a zero dquot means no solution whatever dim holds.
    if (dquot == 0) {
        fprintf(f, "[-1]:\n");
    } else if (dim > 0) {
        if (info_level > 0) fprintf(stderr, "The ideal has positive dimension\n");
        fprintf(f, "[1, %d, -1, []]:\n", gens->nvars);
    } else {
        fprintf(f, "[0, ");
        if (gens->field_char > 0) {
            mpz_param_out_str(f, gens, dquot, mp, param);
            fprintf(f, "]");
        } else {
            if (get_param >= 1) {
                mpz_param_out_str(f, gens, dquot, mp, param);
                fprintf(f, "]");
            }
            // get_param 0 gives boxes only, 1 both with this comma between them, 2 or more the
            // parametrization only.
            if (get_param == 1) fprintf(f, ",");
            if (get_param <= 1) display_real_points(f, *real_pts_ptr, *nb_real_roots_ptr);
        }
        fprintf(f, "]:\n");
    }
    return close_answer_target(f, files->out_file);
}

int manage_output(const int code, const int32_t dim, const int64_t dquot, const files_gb *files,
                  const data_gens_ff_t *gens, const param_t *param, mpz_param_t mp, const int32_t get_param,
                  const int64_t *nb_real_roots_ptr, real_point_t *const *real_pts_ptr, const int32_t info_level)
{
    if (code == 0)
        return display_output(code, dim, dquot, files, gens, param, mp, get_param, nb_real_roots_ptr, real_pts_ptr,
                              info_level);
    // Nothing is written to the answer target here; the result is still 1, as 0 is kept for output
    // failures, and mp->dim = -3 marks the case.
    if (code == RESULT_INVALID_INPUT) {
        fprintf(stderr, "Problem when checking meta data\n");
        mp->dim = -3;
    }
    return 1;
}
