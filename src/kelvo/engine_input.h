// The one entry sequence of the engine: validation, parameters and the operation table,
// the basis and its hash tables, the import, then sorting and normalisation. The record
// owns what it set up and releases whatever it still owns when it goes out of scope, so
// that every early return of an entry leaves nothing behind.
#pragma once

#include "kelvo/data.h"

// The caller's options; validation clamps them in place.
struct engine_options {
    uint32_t field_char = 0;
    int32_t mon_order = 0;
    int32_t elim_block_len = 0;
    int32_t nr_vars = 0;
    int32_t nr_gens = 0;
    int32_t nr_nf = 0;
    int32_t ht_size = 0;
    int32_t nr_threads = 1;
    int32_t max_nr_pairs = 0;
    int32_t reset_ht = 0;
    int32_t la_option = 2;
    int32_t use_signatures = 0;
    int32_t reduce_gb = 0;
    int32_t pbm_file = 0;
    int32_t info_level = 0;
    // Saturation, signatures and normal forms: 32-bit coefficients whatever the prime.
    bool keep_32_bit_coefficients = false;
    // Tracer runs: its multiplier table is set up too, with the primes' start and count.
    bool trace = false;
    uint32_t prime_start = 0;
    int32_t nr_primes = 0;
};

// The options of the engine's entry arguments, in their order.
engine_options engine_options_of(uint32_t field_char, int32_t mon_order, int32_t elim_block_len, int32_t nr_vars,
                                 int32_t nr_gens, int32_t nr_nf, int32_t ht_size, int32_t nr_threads,
                                 int32_t max_nr_pairs, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                                 int32_t reduce_gb, int32_t pbm_file, int32_t info_level);

struct engine_input {
    stat_t *st = NULL;  // run record; owned
    bs_t *bs = NULL;    // input basis; owned
    ht_t *bht = NULL;   // basis hash table, owner of the shared hash data; owned
    ht_t *tht = NULL;   // tracer's multiplier table (trace runs only), shares bht's data; owned
    engine_input() = default;
    engine_input(const engine_input &) = delete;
    engine_input &operator=(const engine_input &) = delete;
    ~engine_input();
    // Hands the run record, basis and basis table over to the caller (the tracer's table
    // stays owned).
    void hand_over(bs_t **bsp, ht_t **bhtp, stat_t **stp);
};

// Validates the input, sets the parameters (and with them the operation table), builds the
// basis and its tables and imports the generators. Returns the validator's verdict when it
// is not 1 (0: invalid input, -1: every generator is zero), 0 when the parameters are
// refused, else 1; st->ngens then counts the generators that survived the import.
int set_up_engine_input(engine_input &in, engine_options &opt, const int32_t *lens, const int32_t *exps,
                        const void *cfs);

// Prints the initial statistics, computes the divisor masks, sorts the generators and
// makes them monic modulo p or primitive over the rationals.
void prepare_engine_input(engine_input &in);
