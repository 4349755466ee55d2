#include "kelvo/cpu_check.h"

#include <cstdlib>

// This file is compiled without AVX2/FMA/BMI2 (see CMakeLists.txt) so that the check
// itself can run on any x86-64 processor; it also runs as an early constructor, before
// any other static initialiser of a program that links the engine. The shared library
// does not link this file: its entries use vector_unit_present and fail instead.
void require_vector_unit(void)
{
    if (!vector_unit_present()) {
        report_missing_vector_unit();
        exit(1);
    }
}

__attribute__((constructor(101))) static void check_vector_unit_at_start(void)
{
    require_vector_unit();
}
