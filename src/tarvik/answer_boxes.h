// Writers of real solution boxes and of the -I answer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tarvik/real_boxes.h"
#include "tarvik/tarvik-data.h"

// One box: "[" its coordinates "[val_do / 2^k_do, val_up / 2^k_up]" joined by ", " "]".
void display_real_point(FILE *file, const real_point_t point);
// "[1,\n[" the boxes joined by ", " "]\n]".
void display_real_points(FILE *file, real_point_t *points, int64_t nb);
// The -I answer appended to the -o file or written to standard output: "[", the box
// lists of the nb parametrizations joined by ", \n", "];\n". Returns 0, with a message,
// when the target cannot be opened or written.
int display_arrays_of_real_roots(const files_gb *files, int32_t nb, real_point_t **real_pts, const int64_t *nb_real_roots);

// The midpoint of every coordinate of a box: "[" then per coordinate the numerator,
// " / " and "2^%ld, " ("2^%ld " for the last), "]". With k_do = k_up = k the numerator is
// val_do + val_up over 2^(k+1); other bounds are first brought to the larger exponent.
void display_real_point_middle(FILE *file, const real_point_t point);
// "[" the midpoints of the boxes joined by ", " "]:\n".
void display_real_points_middle(FILE *file, real_point_t *points, int64_t nb);
