// The largest thread count a run may ask for, derived from the machine.
#pragma once

#include <cstdint>

// Four times the hardware threads, at most 1024: more threads than that only cost
// memory and start-up time, and tens of thousands exhaust the machine.
int32_t thread_count_bound(void);

// requested lowered to thread_count_bound(), with a warning line on standard error
// when it is; counts below 1 are returned unchanged for the engine's own repair.
int32_t bounded_thread_count(int32_t requested);
