/*
 * Ends the run with one message and status 1 when an allocation fails, so callers use the results
 * without testing for NULL. Each checked function reaches fatal_out_of_memory on failure, and
 * install_checked_allocators passes the same functions to GMP and FLINT and sets a handler for
 * operator new. Plain free releases whatever the checked functions return.
 */
#include "kelvo/memory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <flint/flint.h>
#include <gmp.h>
#include <new>
#include <unistd.h>

void fatal_out_of_memory(size_t size)
{
    // Threads of a parallel region may fail together: one reports and exits, the
    // others wait for the exit instead of running the exit handlers twice.
    static std::atomic_flag reported = ATOMIC_FLAG_INIT;
    if (reported.test_and_set()) {
        for (;;) pause();
    }
    if (size > 0)
        fprintf(stderr, "Out of memory: could not allocate %zu bytes.\n", size);
    else
        fprintf(stderr, "Out of memory.\n");
    exit(1);
}

void *checked_malloc(size_t size)
{
    // malloc(0) may return NULL, which would pass for a failure here, so an empty request takes
    // one byte.
    void *p = malloc(size ? size : 1);
    if (p == NULL) fatal_out_of_memory(size);
    return p;
}

void *checked_calloc(size_t count, size_t size)
{
    void *p = calloc(count ? count : 1, size ? size : 1);
    if (p == NULL) fatal_out_of_memory(count * size);
    return p;
}

void *checked_realloc(void *ptr, size_t size)
{
    void *p = realloc(ptr, size ? size : 1);
    if (p == NULL) fatal_out_of_memory(size);
    return p;
}

void *checked_aligned_alloc(size_t alignment, size_t size)
{
    void *p = NULL;
    // The alignment must be a power of two and a multiple of sizeof(void *); posix_memalign
    // refuses others, which would be reported as lack of memory.
    if (posix_memalign(&p, alignment, size ? size : alignment) != 0) fatal_out_of_memory(size);
    return p;
}

static void *gmp_checked_realloc(void *ptr, size_t old_size, size_t new_size)
{
    (void)old_size;
    return checked_realloc(ptr, new_size);
}

static void gmp_free(void *ptr, size_t size)
{
    (void)size;
    free(ptr);
}

static void operator_new_failed(void)
{
    fatal_out_of_memory(0);
}

void install_checked_allocators(void)
{
    mp_set_memory_functions(checked_malloc, gmp_checked_realloc, gmp_free);
    __flint_set_memory_functions(checked_malloc, checked_calloc, checked_realloc, free);
    std::set_new_handler(operator_new_failed);
}
