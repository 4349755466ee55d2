#include "rimbel/flint_threads.h"

#include <flint/flint.h>
#include <pthread.h>

#include <cstdio>
#include <vector>

namespace {

// Probe threads wait here until every one of them exists, so that all of them hold
// their stacks at once, as FLINT's workers will.
struct probe_gate {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t opened = PTHREAD_COND_INITIALIZER;
    bool open = false;
};

void *wait_at_gate(void *arg)
{
    probe_gate *g = (probe_gate *)arg;
    pthread_mutex_lock(&g->lock);
    while (!g->open) pthread_cond_wait(&g->opened, &g->lock);
    pthread_mutex_unlock(&g->lock);
    return NULL;
}

// Number of threads (at most wanted) that can exist together, with the default
// attributes FLINT creates its workers with.
int creatable_threads(int wanted)
{
    probe_gate gate;
    std::vector<pthread_t> ids((size_t)wanted);
    int made = 0;
    while (made < wanted && pthread_create(&ids[(size_t)made], NULL, wait_at_gate, &gate) == 0) made++;
    pthread_mutex_lock(&gate.lock);
    gate.open = true;
    pthread_cond_broadcast(&gate.opened);
    pthread_mutex_unlock(&gate.lock);
    for (int i = 0; i < made; i++) pthread_join(ids[(size_t)i], NULL);
    return made;
}

} // namespace

static int start_flint_threads(int nthreads)
{
    if (nthreads <= 1) return flint_get_num_threads();
    if (creatable_threads(nthreads - 1) < nthreads - 1) {
        fprintf(stderr, "Warning: cannot create %d threads for the polynomial products, using one\n", nthreads);
        return flint_get_num_threads();
    }
    flint_set_num_threads(nthreads);
    return nthreads;
}

int set_flint_thread_count_once(int nthreads)
{
    static const int in_use = start_flint_threads(nthreads);
    return in_use;
}
