// The zero-dimensional route and its result codes.
#pragma once

#include "fglm/data_fglm.h"
#include "rimbel/data_rimbel.h"
#include "tarvik/lifting_loop.h"
#include "tarvik/mpz_param.h"
#include "tarvik/real_boxes.h"
#include "tarvik/route_input.h"
#include "tarvik/tarvik-data.h"

#include <functional>
#include <memory>

#define RESULT_NOT_GENERIC 1
#define RESULT_ADD_RANDOM_FORM 2
// A probe's try can no longer be the next one (an earlier try was judged already): its
// learning run was not judged.
#define RESULT_PROBE_STALE 3
#define RESULT_INVALID_INPUT -3
#define RESULT_BAD_PRIMES -4
// The characteristic is above what the change of ordering serves: no retry can help.
#define RESULT_PRIME_TOO_LARGE -5
// An answer could not be written.
#define RESULT_WRITE_FAILED -6

// Seeds the standard generator with the time, once per run.
void seed_random_once(void);

// A try's imported input and learning run: judged by a probe, then kept for the pass that
// runs the winning try, which goes on from it instead of learning again.
struct learned_try {
    route_input in;
    learning_state ls;
    uint32_t prime = 0;
    int done = 0;
    int32_t dim = -2;
    int64_t dquot = -1;
    learned_try() = default;
    learned_try(const learned_try &) = delete;
    learned_try &operator=(const learned_try &) = delete;
    ~learned_try() { free_prime_slot(&ls.s0, 1); }
};

// A probe of a try: the verdict its learning run reaches (0, RESULT_NOT_GENERIC, ...), with
// nothing written and neither the lifting nor the answer after it. The import fills the
// engine's operation table for the input's field, so imports run one after the other on
// the caller's thread; the judgements may then run side by side on distinct systems (the
// learning primes share one kernel class, so the table they fill is the same for all).
// A verdict of 0 keeps the learning run in `run`; any other releases it.
struct genericity_probe_t {
    std::unique_ptr<learned_try> run;
    data_gens_ff_t *gens = nullptr;
    int code = 0;
    // Asked once the learning run is done: true gives RESULT_PROBE_STALE, the run unjudged.
    std::function<bool()> stale;
};
int import_for_probe(genericity_probe_t &probe, data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads,
                     int32_t max_nr_pairs, int32_t elim_block_len, int32_t reset_ht, int32_t la_option,
                     int32_t use_signatures);
int judge_probe(genericity_probe_t &probe, int32_t round);

int tarvik_trace_qq(mpz_param_t mpz_param, param_t **nmod_param, int32_t *dim_ptr, int64_t *dquot_ptr,
                    data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads, int32_t max_nr_pairs,
                    int32_t elim_block_len, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                    int32_t info_level, int32_t print_gb, int32_t pbm_file, files_gb *files, int32_t round);

int real_tarvik_qq(mpz_param_t mp_param, param_t **nmod_param, int32_t *dim_ptr, int64_t *dquot_ptr,
                   int64_t *nb_real_roots_ptr, interval **real_roots_ptr, real_point_t **real_pts_ptr,
                   data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads, int32_t max_nr_pairs,
                   int32_t elim_block_len, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                   int32_t info_level, int32_t print_gb, int32_t pbm_file, int32_t precision, files_gb *files,
                   int32_t round, int32_t get_param);

// real_tarvik_qq on a try whose learning run a probe made already (null: learn as usual).
// The probe ran with one thread and no output; the pass takes the caller's thread count and
// verbosity from here on.
int real_tarvik_qq_learned(mpz_param_t mp_param, param_t **nmod_param, int32_t *dim_ptr, int64_t *dquot_ptr,
                           int64_t *nb_real_roots_ptr, interval **real_roots_ptr, real_point_t **real_pts_ptr,
                           data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads, int32_t max_nr_pairs,
                           int32_t elim_block_len, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                           int32_t info_level, int32_t print_gb, int32_t pbm_file, int32_t precision,
                           files_gb *files, int32_t round, int32_t get_param, std::unique_ptr<learned_try> learned);
