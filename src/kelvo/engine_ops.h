// Filling the table of engine operations.
#pragma once

#include "kelvo/data.h"

void set_function_pointers(const stat_t *st);
void reset_trace_function_pointers(const uint32_t prime);
void reset_function_pointers(const uint32_t prime, const uint32_t laopt);

