// Golden texts of the box writers.
#include "tarvik/answer_boxes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Coordinate i of pt is [lo / 2^klo, up / 2^kup].
void set_coord(real_point_t pt, int64_t i, long lo, int64_t klo, long up, int64_t kup)
{
    mpz_set_si(pt->coords[i]->val_do, lo);
    pt->coords[i]->k_do = klo;
    mpz_set_si(pt->coords[i]->val_up, up);
    pt->coords[i]->k_up = kup;
}

template <class F> std::string written(F write)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    write(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

}  // namespace

TEST(AnswerBoxes, MiddleWritersGoldenText)
{
    real_point_t pts[3];
    real_point_init(pts[0], 2);
    set_coord(pts[0], 0, -3, 1, -2, 1);
    set_coord(pts[0], 1, -3, 1, -2, 1);
    real_point_init(pts[1], 2);
    set_coord(pts[1], 0, 2, 1, 3, 1);
    set_coord(pts[1], 1, 2, 1, 3, 1);
    // an exact coordinate, and bounds at two exponents: (1/2 + 3/4) / 2 = 5/8
    real_point_init(pts[2], 3);
    set_coord(pts[2], 0, 7, 0, 7, 0);
    set_coord(pts[2], 1, 1, 1, 3, 2);
    set_coord(pts[2], 2, -123456789, 40, -123456788, 40);

    EXPECT_EQ(written([&](FILE *f) { display_real_point_middle(f, pts[0]); }), "[-5 / 2^2, -5 / 2^2 ]");
    EXPECT_EQ(written([&](FILE *f) { display_real_points_middle(f, pts, 2); }),
              "[[-5 / 2^2, -5 / 2^2 ], [5 / 2^2, 5 / 2^2 ]]:\n");
    EXPECT_EQ(written([&](FILE *f) { display_real_points_middle(f, pts + 2, 1); }),
              "[[14 / 2^1, 5 / 2^3, -246913577 / 2^41 ]]:\n");
    EXPECT_EQ(written([&](FILE *f) { display_real_points_middle(f, pts, 0); }), "[]:\n");
    // the plain writer of the same boxes, for comparison of the layouts
    EXPECT_EQ(written([&](FILE *f) { display_real_points(f, pts, 2); }),
              "[1,\n[[[-3 / 2^1, -2 / 2^1], [-3 / 2^1, -2 / 2^1]], [[2 / 2^1, 3 / 2^1], [2 / 2^1, 3 / 2^1]]]\n]");
    for (auto &p : pts) real_point_clear(p);
}
