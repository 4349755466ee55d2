/*
 * Writes real solution points as text, either as boxes with a dyadic interval per coordinate or as
 * a single midpoint per coordinate. For boxes, display_arrays_of_real_roots opens the answer
 * target, passes each array with its own count down through the list and point writers to the
 * coordinates, and closes the target. The midpoint writers work on a stream that the caller has
 * already opened and must close.
 */
#include "tarvik/answer_boxes.h"

#include "tarvik/answer_file.h"

#include <algorithm>

static void display_coord(FILE *file, const coord_t c)
{
    fputc('[', file);
    mpz_out_str(file, 10, c->val_do);
    fprintf(file, " / 2^%ld, ", (long)c->k_do);
    mpz_out_str(file, 10, c->val_up);
    fprintf(file, " / 2^%ld", (long)c->k_up);
    fputc(']', file);
}

void display_real_point(FILE *file, const real_point_t point)
{
    fputc('[', file);
    for (int64_t i = 0; i < point->nvars; i++) {
        if (i > 0) fprintf(file, ", ");
        display_coord(file, point->coords[i]);
    }
    fputc(']', file);
}

void display_real_points(FILE *file, real_point_t *points, int64_t nb)
{
    // The leading 1 is a fixed part of the frame and not a count. It is written for an empty list
    // too.
    fprintf(file, "[1,\n[");
    for (int64_t i = 0; i < nb; i++) {
        if (i > 0) fprintf(file, ", ");
        display_real_point(file, points[i]);
    }
    fprintf(file, "]\n]");
}

int display_arrays_of_real_roots(const files_gb *files, int32_t nb, real_point_t **real_pts, const int64_t *nb_real_roots)
{
    FILE *file = open_answer_target(files->out_file, "a+");
    if (file == NULL) return 0;
    fputc('[', file);
    for (int32_t i = 0; i < nb; i++) {
        if (i > 0) fprintf(file, ", \n");
        display_real_points(file, real_pts[i], nb_real_roots[i]);
    }
    fprintf(file, "];\n");
    return close_answer_target(file, files->out_file);
}

// Midpoint numerator m with midpoint m / 2^(*kp); the exponent is max(k_do, k_up) + 1.
static void coord_middle(mpz_t m, int64_t *kp, const coord_t c)
{
    // Both ends are brought to the larger exponent, so neither shift count is negative. For 3/2^2
    // and 7/2^3, k is 3 and the sum is 6 + 7 = 13. The halving goes into the exponent, giving
    // 13/2^4, and the fraction is not reduced.
    const int64_t k = std::max(c->k_do, c->k_up);
    mpz_mul_2exp(m, c->val_do, (mp_bitcnt_t)(k - c->k_do));
    mpz_t up;
    mpz_init(up);
    mpz_mul_2exp(up, c->val_up, (mp_bitcnt_t)(k - c->k_up));
    mpz_add(m, m, up);
    mpz_clear(up);
    *kp = k + 1;
}

void display_real_point_middle(FILE *file, const real_point_t point)
{
    mpz_t m;
    // One integer serves all coordinates, as coord_middle overwrites it on each call.
    mpz_init(m);
    fputc('[', file);
    for (int64_t i = 0; i < point->nvars; i++) {
        int64_t k = 0;
        coord_middle(m, &k, point->coords[i]);
        mpz_out_str(file, 10, m);
        fprintf(file, " / ");
        fprintf(file, i + 1 < point->nvars ? "2^%ld, " : "2^%ld ", (long)k);
    }
    fputc(']', file);
    mpz_clear(m);
}

void display_real_points_middle(FILE *file, real_point_t *points, int64_t nb)
{
    fputc('[', file);
    for (int64_t i = 0; i < nb; i++) {
        if (i > 0) fprintf(file, ", ");
        display_real_point_middle(file, points[i]);
    }
    fprintf(file, "]:\n");
}
