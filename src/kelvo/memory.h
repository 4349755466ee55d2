// Checked allocation: every failure ends the run with a message and status 1.
#pragma once

#include <cstddef>
#include <cstring>

void *checked_malloc(size_t size);
void *checked_calloc(size_t count, size_t size);
void *checked_realloc(void *ptr, size_t size);
void *checked_aligned_alloc(size_t alignment, size_t size);
// Ends the run with status 1; size 0 when the failed request is not known.
[[noreturn]] void fatal_out_of_memory(size_t size);

// Routes the allocations of GMP, of FLINT and of operator new through the checks above,
// so that their failures end the run as cleanly as ours instead of aborting. Called once
// at start-up by the program; a library host keeps its own allocators.
void install_checked_allocators(void);

// A checked copy of the first n elements of src (room for one when n is 0).
template <class T> T *checked_copy_array(const T *src, size_t n)
{
    T *dst = (T *)checked_malloc((n ? n : 1) * sizeof(T));
    if (n) memcpy(dst, src, n * sizeof(T));
    return dst;
}
