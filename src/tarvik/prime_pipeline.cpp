// Workers that hand application primes back in sequence order.
#include "tarvik/prime_pipeline.h"

#include "fglm/libfglm.h"
#include "kelvo/memory.h"
#include "tarvik/lifting.h"

#include <flint/flint.h>

#include <omp.h>

#include <utility>

// Workers draw prime indices from a shared counter, compute outside the lock and publish into a
// ring of entries, while the consumer waits for index j, reads its entry and releases it. One
// mutex guards the counters, the stop flag and the index and ready flag of the entries; one
// condition variable wakes both sides. The consumer has to release indices in order, since workers
// block once next_ reaches released_ plus the ring size. The spare parametrizations are sized from
// slots_[0], so slots must not be empty.
prime_pipeline::prime_pipeline(std::vector<prime_slot_t> &slots, const learning_data_t *ld, const bs_t *bs_qq,
                               const ht_t *tht, int64_t nsols, std::function<uint32_t()> next_prime, size_t ahead)
    : slots_(slots), ld_(ld), bs_qq_(bs_qq), tht_(tht), nsols_(nsols), next_prime_(std::move(next_prime)),
      ring_(ahead > 0 ? ahead : 1)
{
    // Every entry holds a spare parametrization that a worker trades for its slot's.
    for (auto &e : ring_) e.r.param = allocate_fglm_param(slots_[0].param->charac, ld_->nvars);
}

prime_pipeline::~prime_pipeline()
{
    for (auto &e : ring_) free_fglm_param(e.r.param);
}

void prime_pipeline::stop_workers()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    changed_.notify_all();
}

void prime_pipeline::run_thread(const int tid, const int team, const std::function<void()> &consume,
                                bool &granted)
{
    // Without a worker consume() would wait forever for its first result, so it is not started and
    // granted stays false.
    if (team < 2) return;
    if (tid == 0) {
        granted = true;
        consume();
        stop_workers();
    } else if ((size_t)tid <= slots_.size()) {
        work(slots_[(size_t)tid - 1]);
    }
}

bool prime_pipeline::run(const std::function<void()> &consume)
{
    bool granted = false;
#pragma omp parallel num_threads((int)slots_.size() + 1)
    run_thread(omp_get_thread_num(), omp_get_num_threads(), consume, granted);
    return granted;
}

void prime_pipeline::work(prime_slot_t &slot)
{
    const size_t cap = ring_.size();
    for (;;) {
        size_t j = 0;
        {
            std::unique_lock<std::mutex> g(lock_);
            // Invariant: every index below released_ is consumed, so entry j % cap, last used
            // by prime j - cap, is free for any j < released_ + cap.
            changed_.wait(g, [&] { return stop_ || next_ < released_ + cap; });
            if (stop_) break;
            j = next_++;
            // Drawn under the same lock as the index, so prime order and index order agree.
            slot.prime = next_prime_();
        }
        slot.bad = 0;
        const double t0 = realtime();
        const double ops0 = slot.st->application_nr_add + slot.st->application_nr_mult;
        apply_prime_in_slot(slot, ld_, bs_qq_, tht_, nsols_);
        if (!slot.bad) normalize_nmod_param(slot.param);
        entry &e = ring_[j % cap];
        // The swap hands over the result without copying, and the slot goes on with the buffer of
        // an already released prime.
        std::swap(slot.param, e.r.param);
        e.r.prime = slot.prime;
        e.r.bad = slot.bad;
        e.r.elapsed = slot.elapsed;
        e.r.seconds = realtime() - t0;
        e.r.ops = slot.st->application_nr_add + slot.st->application_nr_mult - ops0;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Set only after r is complete, so a waiter that sees both fields under the lock reads
            // a finished result.
            e.index = j;
            e.ready = true;
        }
        changed_.notify_all();
    }
    // FLINT keeps freed integers in a cache per thread.
    flint_cleanup();
}

const prime_result &prime_pipeline::wait(size_t j)
{
    entry &e = ring_[j % ring_.size()];
    std::unique_lock<std::mutex> g(lock_);
    // In a ring of 4, primes 1 and 5 share entry 1; the index tells them apart.
    changed_.wait(g, [&] { return e.ready && e.index == j; });
    return e.r;
}

void prime_pipeline::release(size_t j)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        ring_[j % ring_.size()].ready = false;
        released_ = j + 1;
    }
    changed_.notify_all();
}
