// Application primes handled by a team of workers without a barrier between batches: each
// worker owns one slot and takes the next prime of the sequence as soon as it is free, while
// the calling thread folds the results in, strictly in the order of the sequence. A slow
// core then delays only its own prime, and the folding of one batch overlaps the
// application of the next.
#pragma once

#include "fglm/data_fglm.h"
#include "tarvik/per_prime.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

// The outcome of the j-th prime of the sequence.
struct prime_result {
    uint32_t prime = 0;
    int bad = 0;
    param_t *param = nullptr;  // normalised when not bad; owned by the pipeline
    double elapsed = 0;        // seconds of its replay (the slot's elapsed)
    double seconds = 0;        // seconds of its whole handling
    double ops = 0;            // additions and multiplications of its replay, in thousands
};

class prime_pipeline {
  public:
    // next_prime is called under the pipeline's lock, once per prime and in sequence order;
    // at most `ahead` primes past the oldest unreleased one are handled at a time.
    prime_pipeline(std::vector<prime_slot_t> &slots, const learning_data_t *ld, const bs_t *bs_qq, const ht_t *tht,
                   int64_t nsols, std::function<uint32_t()> next_prime, size_t ahead);
    prime_pipeline(const prime_pipeline &) = delete;
    prime_pipeline &operator=(const prime_pipeline &) = delete;
    ~prime_pipeline();
    // Runs consume() on the calling thread beside one worker per slot, in one parallel
    // region of the run's OpenMP threads (whose allocation arenas the learning run warmed);
    // when consume() returns, each worker ends after its current prime. Returns false, having
    // run nothing, when the runtime grants no worker thread. Parallel regions inside
    // consume() are nested, so (at the runtime's default of one active level) they run on
    // the calling thread alone.
    bool run(const std::function<void()> &consume);
    // For consume(): the result of prime j, once it is in; j counts from 0, asked in order.
    const prime_result &wait(size_t j);
    // Prime j's result is no longer read: its buffers may serve a later prime.
    void release(size_t j);

  private:
    struct entry {
        prime_result r;
        size_t index = 0;
        bool ready = false;
    };
    void work(prime_slot_t &slot);
    void stop_workers();
    void run_thread(int tid, int team, const std::function<void()> &consume, bool &granted);

    std::vector<prime_slot_t> &slots_;
    const learning_data_t *ld_;
    const bs_t *bs_qq_;
    const ht_t *tht_;
    int64_t nsols_;
    std::function<uint32_t()> next_prime_;
    std::vector<entry> ring_;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t next_ = 0;      // next prime index to hand out
    size_t released_ = 0;  // every index below is released
    bool stop_ = false;
};
