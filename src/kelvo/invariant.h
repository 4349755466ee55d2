// The project's assert: TARVIK_ASSERT(cond) checks an invariant in the Debug (sanitizer)
// build and ends the process with the failed condition and its place; in Release (NDEBUG)
// the condition is neither evaluated nor compiled in.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void tarvik_assert_failed(const char *cond, const char *file, const int line)
{
    fprintf(stderr, "Internal error: invariant %s does not hold at %s:%d.\n", cond, file, line);
    fflush(stderr);
    abort();
}

#ifdef NDEBUG
#define TARVIK_ASSERT(cond) ((void)sizeof((cond) ? 1 : 0))
#else
#define TARVIK_ASSERT(cond) ((cond) ? (void)0 : tarvik_assert_failed(#cond, __FILE__, __LINE__))
#endif
