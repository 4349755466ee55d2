// Lists of parametrizations read by -I: counts in decimal text, integers in decimal text
// or in GMP's raw format.
#pragma once

#include <cstddef>
#include <cstdio>

#include "tarvik/mpz_param.h"

// Reads the whole list from file into list (which it initialises). 1 on success; on a
// malformed or truncated file the message goes to standard error, list is left empty
// and the result is 0.
int read_param_list(FILE *file, int raw, mpz_param_array_t list);
// The same from a buffer of size bytes.
int read_param_list_buffer(const unsigned char *data, size_t size, int raw, mpz_param_array_t list);

// Makes every parametrization of the list fit for real root isolation: a negative cfs
// is negated together with its coordinate; a zero cfs, an eliminating polynomial that is
// not squarefree and a denominator with a root in common with it are refused with a
// message on standard error (result 0).
int check_param_list(mpz_param_array_t list);
