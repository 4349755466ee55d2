// Trial-division primality against FLINT's test, and the next prime near 2^30 and 2^32.
#include "crt/primes.h"

#include <gtest/gtest.h>

#include <flint/flint.h>
#include <flint/ulong_extras.h>

#include <random>

// Checks is_prime and next_prime over the 32-bit range, first on fixed values and then against
// FLINT's n_is_prime and n_nextprime. The fixed composites include squares and products of primes
// near 2^16, whose smallest factor lies close to the square root, so a trial division that stops
// early is caught. The last test expects the process to exit with code 1 when no larger 32-bit
// prime exists.
TEST(CrtPrimes, KnownValues)
{
    EXPECT_EQ(next_prime(1073741824u), 1073741827u);
    EXPECT_EQ(is_prime(32771u * 32779u), 0);  // two primes just above 2^15
    EXPECT_EQ(next_prime(4294967290u), 4294967291u);
    const struct {
        uint32_t n;
        int prime;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}, {5, 1}, {23, 1}, {25, 0}, {29, 1},
                 {121, 0}, {143, 0}, {169, 0}, {65521u * 65521u, 0}, {65537u * 65521u, 0},
                 {4294967291u, 1}, {4294967295u, 0}, {4294967279u, 1}};
    for (const auto &c : cases) EXPECT_EQ(is_prime(c.n), c.prime) << c.n;
}

TEST(CrtPrimes, AgreesWithFlintOnRandomAndExtremeNumbers)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 3000; i++) {
        const uint32_t n = (uint32_t)rng();
        ASSERT_EQ(is_prime(n), n_is_prime(n)) << n;
    }
    // Counts down from the largest uint32_t: an ascending loop up to that value would wrap to 0
    // and not end.
    for (uint32_t n = 4294967295u; n > 4294967295u - 400; n--) ASSERT_EQ(is_prime(n), n_is_prime(n)) << n;
    for (uint32_t n = 0; n < 5000; n++) ASSERT_EQ(is_prime(n), n_is_prime(n)) << n;
}

TEST(CrtPrimes, NextPrimeIsTheFollowingPrime)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 200; i++) {
        const uint32_t n = (1u << 30) + (rng() % (1u << 30));
        ASSERT_EQ(next_prime(n), (uint32_t)n_nextprime(n, 1)) << n;
    }
}

TEST(CrtPrimesDeathTest, NoPrimeAboveTheLargest)
{
    EXPECT_EXIT(next_prime(4294967291u), testing::ExitedWithCode(1), "No prime of 32 bits above 4294967291");
    EXPECT_EXIT(next_prime(4294967295u), testing::ExitedWithCode(1), "No prime");
}
