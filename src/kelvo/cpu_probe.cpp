#include "kelvo/cpu_check.h"

#include <cstdio>

// Compiled without AVX2/FMA/BMI2 (see CMakeLists.txt): it must run on any x86-64 processor.
int vector_unit_present(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
}

void report_missing_vector_unit(void)
{
    fprintf(stderr, "This processor lacks AVX2, FMA or BMI2.\n");
}
