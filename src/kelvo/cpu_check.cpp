#include "kelvo/cpu_check.h"

#include <cstdio>
#include <cstdlib>

// This file is compiled without AVX2/FMA/BMI2 (see CMakeLists.txt) so that the check
// itself can run on any x86-64 processor; it also runs as an early constructor, before
// any other static initialiser of a program that links the engine.
void require_vector_unit(void)
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") ||
        !__builtin_cpu_supports("bmi2")) {
        fprintf(stderr, "This processor lacks AVX2, FMA or BMI2.\n");
        exit(1);
    }
}

__attribute__((constructor(101))) static void check_vector_unit_at_start(void)
{
    require_vector_unit();
}
