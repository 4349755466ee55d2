// The width layer: kernel classes at their boundaries, the lists of each width, and the
// dispatcher on every width it may be handed.
#include "kelvo/width.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(WidthLayer, KernelClassesAtTheirBoundaries)
{
    const struct {
        uint32_t fc;
        int32_t width;
        kernel_class_t cls;
    } cases[] = {
        {0, 0, KERNEL_QQ},
        {2, 8, KERNEL_FF_8},
        {251, 8, KERNEL_FF_8},
        {255, 8, KERNEL_FF_8},
        {256, 16, KERNEL_FF_16},
        {65521, 16, KERNEL_FF_16},
        {65535, 16, KERNEL_FF_16},
        {65536, 32, KERNEL_17_BIT},
        {65537, 32, KERNEL_17_BIT},
        {KERNEL_31_BIT_FROM - 1, 32, KERNEL_17_BIT},
        {KERNEL_31_BIT_FROM, 32, KERNEL_31_BIT},
        {1073741827u, 32, KERNEL_31_BIT},
        {KERNEL_32_BIT_FROM - 1, 32, KERNEL_31_BIT},
        {KERNEL_32_BIT_FROM, 32, KERNEL_32_BIT},
        {4294967291u, 32, KERNEL_32_BIT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fc);
        EXPECT_EQ(coefficient_width(c.fc), c.width);
        EXPECT_EQ(kernel_class(c.fc), c.cls);
        EXPECT_TRUE(is_coefficient_width(c.width));
        if (c.width == 32) {
            EXPECT_EQ(kernel_class_32(c.fc), c.cls);
        }
    }
    // Small primes carried in 32-bit storage use the 17-bit kernels.
    EXPECT_EQ(kernel_class_32(251), KERNEL_17_BIT);
    EXPECT_EQ(kernel_class_32(65521), KERNEL_17_BIT);
    EXPECT_FALSE(is_coefficient_width(17));
    EXPECT_FALSE(is_coefficient_width(-1));
}

TEST(WidthLayer, ListsOfEachWidth)
{
    bs_t bs = {};
    mat_t mat = {};
    cf8_t *a8 = nullptr;
    cf16_t *a16 = nullptr;
    cf32_t *a32 = nullptr;
    mpz_t *aqq = nullptr;
    coefficients<cf8_t>(&bs) = &a8;
    coefficients<cf16_t>(&bs) = &a16;
    coefficients<cf32_t>(&bs) = &a32;
    coefficients<mpz_t>(&bs) = &aqq;
    EXPECT_EQ(bs.cf_8, &a8);
    EXPECT_EQ(bs.cf_16, &a16);
    EXPECT_EQ(bs.cf_32, &a32);
    EXPECT_EQ(bs.cf_qq, &aqq);
    coefficients<cf16_t>(&mat) = &a16;
    EXPECT_EQ(mat.cf_16, &a16);
    EXPECT_EQ(mat.cf_8, nullptr);
    EXPECT_EQ(mat.cf_32, nullptr);
    const bs_t *cbs = &bs;
    static_assert(std::is_same_v<decltype(coefficients<cf32_t>(cbs)), cf32_t *const *>);
    EXPECT_EQ(coefficients<cf32_t>(cbs), &a32);
}

TEST(WidthLayer, DispatcherMapsEveryWidthToItsType)
{
    auto size_of = [](const int32_t w) { return dispatch_width(w, [](auto tag) { return sizeof(tag); }); };
    EXPECT_EQ(size_of(8), 1u);
    EXPECT_EQ(size_of(16), 2u);
    EXPECT_EQ(size_of(32), 4u);
    // Any other width (the rationals' learning primes among them) is served by 32-bit storage.
    EXPECT_EQ(size_of(0), 4u);
    EXPECT_EQ(size_of(17), 4u);
    EXPECT_EQ(size_of(coefficient_width(0)), 4u);
    // The instantiation sees its own width's list.
    bs_t bs = {};
    cf16_t *a16 = nullptr;
    bs.cf_16 = &a16;
    const void *seen = dispatch_width(16, [&](auto tag) -> const void * { return coefficients<decltype(tag)>(&bs); });
    EXPECT_EQ(seen, &a16);
}

} // namespace
