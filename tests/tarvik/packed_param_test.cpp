// The packed read-only copy of a parametrization that the boxes read.
#include "tarvik/packed_param.h"
#include "tarvik/param_list_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void expect_same_poly(const mpz_upoly_struct *a, const mpz_upoly_struct *b)
{
    const int32_t n = std::min(b->length, b->alloc);
    ASSERT_EQ(std::min(a->length, a->alloc), n);
    for (int32_t j = 0; j < n; j++) EXPECT_EQ(mpz_cmp(a->coeffs[j], b->coeffs[j]), 0) << "coefficient " << j;
}

} // namespace

// Zero, negative, one-limb and many-limb coefficients; the copy outlives its source.
TEST(PackedParam, EqualsItsSourceAndOwnsItsCopy)
{
    const std::string big = "-" + std::string(400, '7'), huge = std::string(2000, '3');
    // one parametrization: elim, denom, two variables, the coordinate and its scale
    const std::string text = "1\n3\n" + big + " 0 2\n2\n-2 4\n2\n3\n5 0 -" + huge + "\n" + huge + "\n";
    mpz_param_array_t list;
    ASSERT_EQ(read_param_list_buffer((const unsigned char *)text.data(), text.size(), 0, list), 1);
    const mpz_param_struct *src = list->params[0];
    ASSERT_EQ(src->nvars, 2);
    packed_param pp;
    pack_param(pp, src);
    const mpz_param_struct *v = pp.view;
    EXPECT_EQ(v->nvars, src->nvars);
    EXPECT_EQ(v->nsols, src->nsols);
    EXPECT_EQ(v->dim, src->dim);
    expect_same_poly(v->elim, src->elim);
    expect_same_poly(v->denom, src->denom);
    expect_same_poly(v->coords[0], src->coords[0]);
    EXPECT_EQ(mpz_cmp(v->cfs[0], src->cfs[0]), 0);

    mpz_t keep;
    mpz_init_set(keep, src->coords[0]->coeffs[2]);
    mpz_param_array_clear(list);
    EXPECT_EQ(mpz_cmp(v->coords[0]->coeffs[2], keep), 0);
    EXPECT_EQ(mpz_sgn(v->coords[0]->coeffs[1]), 0);
    EXPECT_LT(mpz_sgn(v->elim->coeffs[0]), 0);
    mpz_clear(keep);
}
