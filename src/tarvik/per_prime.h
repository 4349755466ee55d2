// Per-thread data and the parallel application of a batch of primes.
#pragma once

#include "fglm/data_fglm.h"
#include "kelvo/data.h"

#include <cstdint>
#include <vector>

// What the learning run found and every application prime must reproduce.
struct learning_data_t {
    int64_t dquot;
    int32_t *lmb;          // staircase, dquot rows of nvars exponents
    int32_t num_gb;        // leading monomials of the learning basis
    int32_t *leadmons;     // their exponents, nvars each
    int64_t nlins;
    uint64_t *linvars;     // nvars entries
    uint32_t *lineqs;      // nlins rows of nvars + 1
    uint64_t *squvars;     // nvars - 1 entries
    int64_t bsz;
    int64_t nvars;
};

struct replay_layout_t;
struct quotient_layout_t;

// What every prime of the replay route rebuilds but depends only on the trace: the matrices
// of the replay with their columns, and where the coefficients of its basis go in the linear
// rows and the multiplication matrix. Recorded once at the learning prime; read-only after.
struct prime_layout_t {
    replay_layout_t *replay;
    quotient_layout_t *quotient;
};

// One slot: the data of the prime that one thread handles in a batch.
struct prime_slot_t {
    uint32_t prime;
    int bad;
    bs_t *bs;
    param_t *param;
    trace_t *trace;        // the learning trace, shared read-only by every slot
    ht_t *bht;             // table of the replay through hash tables: slot 0 starts with the
                           // learning table, the others copy it when they first need it
    int owns_bht;
    prime_layout_t *layout; // shared by every slot, owned by slot 0; NULL: no layout
    int layout_tried;      // slot 0: the layout was recorded, or could not be
    stat_t *st;            // own run record: counters never shared between threads
    sp_matfglm_t *matrix;
    len_t *div_xn;
    len_t *len_gb_xn;
    len_t *start_cf_gb_xn;
    fglm_data_t *fglm;
    fglm_bms_data_t *bms;
    int32_t *leadmons_current;
    int64_t nlins;
    uint64_t *linvars;
    uint32_t *lineqs;
    uint64_t *squvars;
    double elapsed;        // seconds of this slot's last prime
};

// Slots 1 .. nthreads-1 as copies of slot 0 (the learning run's own data).
void duplicate_data_mthread_trace(std::vector<prime_slot_t> &slots, const learning_data_t *ld, const ht_t *bht,
                                  const stat_t *st);
trace_t **duplicate_tracer(const int nthreads, trace_t *trace);

// Before the first prime: the layout recorded at the learning prime (slot 0), or, without
// one, a hash table of its own for every slot. Does nothing the second time.
void prepare_prime_slots(std::vector<prime_slot_t> &slots, const learning_data_t *ld, const bs_t *bs_qq,
                         const ht_t *tht, const stat_t *st);
// One prime in its slot (s.prime set, the slots prepared); every write stays inside the
// slot, so distinct slots may run at once on distinct threads.
void apply_prime_in_slot(prime_slot_t &s, const learning_data_t *ld, const bs_t *bs_qq, const ht_t *tht,
                         const int64_t nbsols);
// Handles the primes of slots[0 .. n) in one parallel region of slots.size() threads:
// replay (or full run), checks against the learning run, refill, change of ordering.
void modular_trace_application(std::vector<prime_slot_t> &slots, const learning_data_t *ld, const bs_t *bs_qq,
                               const ht_t *tht, const stat_t *st, const int64_t nbsols);

void free_prime_slot(prime_slot_t *slot, int owns_learning_data);
