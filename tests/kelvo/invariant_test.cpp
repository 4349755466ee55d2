// The project assert: checked with its message in the Debug build, not even evaluated in
// Release.
#include "kelvo/invariant.h"

#include <gtest/gtest.h>

TEST(InvariantAssert, ChecksInDebugAndCostsNothingInRelease)
{
    int evaluated = 0;
    TARVIK_ASSERT(++evaluated > 0);
#ifdef NDEBUG
    EXPECT_EQ(evaluated, 0);
#else
    EXPECT_EQ(evaluated, 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(TARVIK_ASSERT(evaluated == 2), "invariant evaluated == 2 does not hold at .*invariant_test.cpp");
#endif
}
