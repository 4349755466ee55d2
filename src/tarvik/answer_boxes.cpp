#include "tarvik/answer_boxes.h"

#include "tarvik/answer_file.h"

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
