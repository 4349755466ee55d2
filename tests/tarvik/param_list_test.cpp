// The reader of parametrization lists, in process: what each field of a parametrization
// holds after reading the decimal and the raw form.
#include "param_test_util.h"
#include "tarvik/param_list_files.h"

#include <gtest/gtest.h>

using namespace ptest;

namespace {

// Returns the exact bytes mpz_out_raw writes: a four-byte signed size, then the magnitude. Zero is
// four NUL bytes, so the string has to be built from buf and len, not as a C string.
std::string raw_integer(long v)
{
    mpz_t z;
    mpz_init_set_si(z, v);
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    mpz_out_raw(f, z);
    // buf and len are only settled once the memory stream is flushed or closed.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    mpz_clear(z);
    return s;
}

void expect_coeffs(const mpz_upoly_t p, const std::vector<long> &c)
{
    ASSERT_EQ(p->length, (int32_t)c.size());
    for (size_t i = 0; i < c.size(); i++) EXPECT_EQ(mpz_get_si(p->coeffs[i]), c[i]) << i;
}

}  // namespace

TEST(ParamList, FieldsOfDecimalAndRawLists)
{
    // w = 0 + 0 t - t^2 + 0 t^3 (a leading zero), denom -2t, nvars 3; then w = t, nvars 1
    const std::string dec = "2 4\n0 0 -1 0\n2 0 -2\n3\n1 7\n-3\n0\n5\n 2 0 1 1\t0\n1\n";
    // Same values as dec in the same order: counts stay text, only the integers are raw. Both
    // forms share the expectations below, so change the two together.
    std::string raw = "2\n4\n" + raw_integer(0) + raw_integer(0) + raw_integer(-1) + raw_integer(0) + "2\n" +
                      raw_integer(0) + raw_integer(-2) + "3\n1\n" + raw_integer(7) + raw_integer(-3) + "0\n" +
                      raw_integer(5) + "2\n" + raw_integer(0) + raw_integer(1) + "1\n" + raw_integer(0) + "1\n";
    for (int form = 0; form < 2; form++) {
        const std::string &text = form ? raw : dec;
        mpz_param_array_t list;
        ASSERT_EQ(read_param_list_buffer((const unsigned char *)text.data(), text.size(), form, list), 1) << form;
        ASSERT_EQ(list->nb, 2);
        mpz_param_struct *p = list->params[0];
        EXPECT_EQ(p->elim->alloc, 4);
        // Four coefficients are read, but the zero at t^3 is dropped: alloc stays 4, length is 3
        // and nsols is 2.
        expect_coeffs(p->elim, {0, 0, -1});
        EXPECT_EQ(p->nsols, 2);
        EXPECT_EQ(p->dquot, 2);
        expect_coeffs(p->denom, {0, -2});
        ASSERT_EQ(p->nvars, 3);
        expect_coeffs(p->coords[0], {7});
        EXPECT_EQ(mpz_get_si(p->cfs[0]), -3);
        expect_coeffs(p->coords[1], {});
        EXPECT_EQ(mpz_get_si(p->cfs[1]), 5);
        mpz_param_struct *q = list->params[1];
        expect_coeffs(q->elim, {0, 1});
        // A lone zero coefficient keeps length 1, whereas a count of 0, as in coords[1] above,
        // gives length 0.
        expect_coeffs(q->denom, {0});
        EXPECT_EQ(q->nvars, 1);
        EXPECT_EQ(q->coords, nullptr);
        // not squarefree? -t^2 is: t is a double root
        EXPECT_EQ(check_param_list(list), 0);
        mpz_param_array_clear(list);
    }
}

TEST(ParamList, NegativeCfsIsNormalised)
{
    const std::string text = "1\n3\n-3 -2 2\n2\n-2 4\n2\n2\n8 -2\n-5\n";
    mpz_param_array_t list;
    ASSERT_EQ(read_param_list_buffer((const unsigned char *)text.data(), text.size(), 0, list), 1);
    // The test above reads a negative cfs unchanged, so the sign is expected to move in this call.
    // (8 - 2t)/(-5) becomes (-8 + 2t)/5, the same quotient.
    ASSERT_EQ(check_param_list(list), 1);
    expect_coeffs(list->params[0]->coords[0], {-8, 2});
    EXPECT_EQ(mpz_get_si(list->params[0]->cfs[0]), 5);
    mpz_param_array_clear(list);
}
