// Start-up check: the kernels use AVX2, FMA and BMI2 with no scalar fallback.
#pragma once

// Prints "This processor lacks AVX2, FMA or BMI2." on standard error and exits with 1
// when the processor lacks one of them. Call first in every program's main.
void require_vector_unit(void);
