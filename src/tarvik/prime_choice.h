// The primes of the zero-dimensional route over the rationals.
#pragma once

#include "kelvo/data.h"

#include <cstdint>

// 1 when p divides a coefficient of the (primitive) input basis.
int divides_some_coefficient(const bs_t *bs, const uint32_t p);

// A random prime above 2^30 that divides no input coefficient (bs_qq: the input over the
// rationals).
uint32_t learning_prime(const bs_t *bs_qq);

// The first application prime after cursor that suits: not the learning prime and
// dividing no input coefficient.
uint32_t next_application_prime(uint32_t cursor, const uint32_t learn, const bs_t *bs_qq);
