// Checked allocation: every failure ends the run with a message and status 1.
#pragma once

#include <cstddef>

void *checked_malloc(size_t size);
void *checked_calloc(size_t count, size_t size);
void *checked_realloc(void *ptr, size_t size);
void *checked_aligned_alloc(size_t alignment, size_t size);
[[noreturn]] void fatal_out_of_memory(size_t size);
