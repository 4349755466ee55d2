/*
 * Caps the thread count a run may use, so that a larger request is lowered with a warning instead
 * of being refused.
 */
#include "kelvo/thread_bound.h"

#include <cstdio>
#include <thread>

static const int32_t MAX_THREADS = 1024;
static const int32_t THREADS_PER_HARDWARE_THREAD = 4;

int32_t thread_count_bound(void)
{
    const unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; that counts as one, giving a
    // bound of 4.
    const int64_t bound = (int64_t)(hw > 0 ? hw : 1) * THREADS_PER_HARDWARE_THREAD;
    return bound < MAX_THREADS ? (int32_t)bound : MAX_THREADS;
}

int32_t bounded_thread_count(int32_t requested)
{
    const int32_t bound = thread_count_bound();
    if (requested <= bound) return requested;
    fprintf(stderr, "Warning: %d threads requested, using %d (four times the hardware threads, at most %d)\n",
            requested, bound, MAX_THREADS);
    return bound;
}
