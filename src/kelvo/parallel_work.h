// How much work a parallel region of the engine needs before it wakes a team: with passive
// waiting a wake-up costs up to a third of a millisecond, more than small rounds take on one
// thread. The results never depend on it, only the time does.
#pragma once

#include <cstdint>

struct parallel_work_thresholds {
    uint64_t row_terms = 16384;                     // terms of a batch of rows built at once
    uint64_t rows_times_columns = (uint64_t)1 << 16; // lower rows times columns of a matrix
    uint64_t wave_monomials = 1024;                  // monomials searched for reducers at once
};

// The thresholds in force; tests set them to 0 to reach the parallel paths with small inputs.
parallel_work_thresholds &parallel_work(void);
