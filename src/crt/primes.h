// Primality test and next prime for 32-bit numbers, by trial division.
#pragma once

#include <cstdint>

// 1 when n is prime, else 0.
int is_prime(uint32_t n);

// The smallest prime above n; ends the run with status 1 when there is no 32-bit one.
uint32_t next_prime(uint32_t n);
