#include "kelvo/memory.h"

#include <cstdio>
#include <cstdlib>

void fatal_out_of_memory(size_t size)
{
    fprintf(stderr, "Out of memory: could not allocate %zu bytes.\n", size);
    exit(1);
}

void *checked_malloc(size_t size)
{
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
    if (posix_memalign(&p, alignment, size ? size : alignment) != 0) fatal_out_of_memory(size);
    return p;
}
