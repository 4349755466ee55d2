// Start-up check: the kernels use AVX2, FMA and BMI2 with no scalar fallback.
#pragma once

// Prints "This processor lacks AVX2, FMA or BMI2." on standard error and exits with 1
// when the processor lacks one of them. Call first in every program's main.
void require_vector_unit(void);

// The same test without exiting: 1 when the processor has all three.
int vector_unit_present(void);
// The message of the check, on standard error.
void report_missing_vector_unit(void);
