// The learning prime's draw and the application primes of the lifting.
#include "tarvik/prime_choice.h"

#include "crt/primes.h"
#include "kelvo/trace.h"
#include "tarvik/zero_dim_route.h"

#include <cstdlib>

// Primes are drawn at random or walked upward from a cursor, and each candidate is rejected until
// is_lucky_prime accepts it against the input basis.
int divides_some_coefficient(const bs_t *bs, const uint32_t p)
{
    mpz_t q;
    mpz_init_set_ui(q, p);
    const int lucky = is_lucky_prime(q, bs);
    mpz_clear(q);
    return !lucky;
}

uint32_t learning_prime(const bs_t *bs_qq)
{
    seed_random_once();
    uint32_t p;
    do {
        // The sum is at most 2^30 + 230163477 = 1303905301, so it fits in 32 bits.
        const uint32_t r = (uint32_t)(random() % 230163478);
        p = next_prime((1u << 30) + r);
    } while (divides_some_coefficient(bs_qq, p));
    return p;
}

uint32_t next_application_prime(uint32_t cursor, const uint32_t learn, const bs_t *bs_qq)
{
    uint32_t p = next_prime(cursor);
    while (p == learn || divides_some_coefficient(bs_qq, p)) p = next_prime(p);
    return p;
}
