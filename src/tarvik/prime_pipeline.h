// Application primes handled by a team of workers without a barrier between batches: each
// worker owns one slot and takes the next prime of the sequence as soon as it is free, while
// the calling thread folds the results in, strictly in the order of the sequence. A slow
// core then delays only its own prime, and the folding of one batch overlaps the
// application of the next. The workers start as soon as the team does: slot 0's worker
// first records the layout of the trace and hands it over, the others replay their first
// primes through hash tables of their own until it comes.
//
// What the threads share while the team runs: the learning table (slots[0].bht when the
// pipeline is made), the trace, the secondary table, the input basis and the learning data
// are read by every worker and written by none (each worker replays through a copy of the
// learning table, slot 0's worker records through one); the handoff's layout is written by
// slot 0's worker before it is published and read-only after, the table it owns included;
// everything else a worker writes is its slot or, under the lock, the ring and the counters.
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

    // For tests: slot 0's worker hands its layout over only once this many primes are
    // released (or the run ends), provided another worker handles primes meanwhile. Set it
    // before run(); 0 hands it over at once.
    static inline size_t layout_hold_for_tests = 0;

  private:
    struct entry {
        prime_result r;
        size_t index = 0;
        bool ready = false;
    };
    void work(prime_slot_t &slot, bool others_run);
    void hold_layout_for_tests();
    void stop_workers();
    void run_thread(int tid, int team, const std::function<void()> &consume, bool &granted);

    std::vector<prime_slot_t> &slots_;
    const learning_data_t *ld_;
    const bs_t *bs_qq_;
    const ht_t *tht_;
    // The learning table: only read while the team runs (each slot replays through a copy).
    const ht_t *learning_;
    int64_t nsols_;
    std::function<uint32_t()> next_prime_;
    std::vector<entry> ring_;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t next_ = 0;      // next prime index to hand out
    size_t released_ = 0;  // every index below is released
    bool stop_ = false;
    layout_handoff handoff_;  // written by slot 0's worker only, before it takes a prime
};
