// Filling the table of engine operations.
#pragma once

#include "kelvo/data.h"

void set_function_pointers(const stat_t *st);
void reset_trace_function_pointers(const uint32_t prime);
void reset_function_pointers(const uint32_t prime, const uint32_t laopt);

// What the filled table cannot serve in this build (its name for the "not available yet"
// line), or NULL when the plain F4 run is served in full.
const char *unavailable_linear_algebra(void);
