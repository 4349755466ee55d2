#include "crt/primes.h"

#include <cstdio>
#include <cstdlib>

static const uint32_t small_divisors[] = {2, 3, 4, 5, 7, 11, 13, 17, 19, 23};

// The largest prime below 2^32.
static const uint32_t LARGEST_32_BIT_PRIME = 4294967291u;

int is_prime(uint32_t n)
{
    if (n < 2) return 0;
    for (const uint32_t d : small_divisors) {
        if (n == d) return d != 4;
        if (n % d == 0) return 0;
    }
    // Candidates 6k + 5 and 6k + 7; squares in 64 bits, a*a wraps in 32 bits near 2^32.
    for (uint64_t a = 11; a * a <= n; a += 6) {
        if (n % a == 0 || n % (a + 2) == 0) return 0;
    }
    return 1;
}

uint32_t next_prime(uint32_t n)
{
    if (n >= LARGEST_32_BIT_PRIME) {
        fflush(stdout);
        fprintf(stderr, "No prime of 32 bits above %u.\n", n);
        exit(1);
    }
    uint32_t m = n + 1;
    while (!is_prime(m)) m++;
    return m;
}
