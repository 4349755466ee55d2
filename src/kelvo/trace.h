// Multi-modular tracer: learning run, trace records, replay at further primes.
#pragma once

#include "kelvo/data.h"

trace_t *initialize_trace(void);
void free_trace(trace_t **tracep);
// A deep copy, for a thread of its own.
trace_t *copy_trace(const trace_t *trace);
void construct_trace(trace_t *trace, mat_t *mat);
void add_lms_to_trace(trace_t *trace, const bs_t *bs, const len_t np);

// The interreduced basis modulo fc of ggb, with the trace filled; NULL when fc divides a
// leading coefficient of ggb. Fills the operation table for fc itself.
bs_t *f4_trace_learning_phase(trace_t *trace, ht_t *tht, const bs_t *ggb, ht_t *gbht, stat_t *gst,
                              const uint32_t fc);

// The replay of the trace modulo fc, or NULL for a prime that behaves differently.
// The caller fills the operation table once for fc's class (reset_trace_function_pointers)
// before any replay, so that replays may run in parallel; gst receives the replay's
// application counters and must not be shared between threads.
bs_t *f4_trace_application_phase(const trace_t *trace, const ht_t *tht, const bs_t *ggb, ht_t *lbht,
                                 stat_t *gst, const uint32_t fc);
int generate_matrix_from_trace(mat_t *mat, const trace_t *trace, const len_t idx, const bs_t *bs, stat_t *st,
                               ht_t *sht, const ht_t *bht, const ht_t *tht);

// Pieces the replays through hash tables and through a layout share. The input modulo
// st->fc, monic, with its ngens elements present; NULL (with the message, gst's counters set
// and st released) when fc divides a leading coefficient.
bs_t *start_replay_basis(const bs_t *ggb, stat_t *st, stat_t *gst);
// The learning run's final list of leading monomials replaces that of bs.
void take_learning_lead_list(bs_t *bs, const trace_t *trace);
// New rows of mat that did not become elements: rows and coefficient arrays.
void release_new_rows(mat_t *mat, const int32_t ff_bits);
void copy_back_application_counters(stat_t *gst, const stat_t *st);

// A full F4 run modulo fc (NULL when fc divides a leading coefficient); the caller fills
// the table with reset_function_pointers first.
bs_t *modular_f4(const bs_t *ggb, ht_t *gbht, const stat_t *gst, const uint32_t fc);

void free_lucky_primes(primes_t **lpp);
int is_lucky_prime(const mpz_t prime, const bs_t *bs);
void generate_lucky_primes(primes_t *lp, const bs_t *bs, const uint32_t start, const len_t nr_new_primes);

int64_t f4_trace_julia(int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf, const int32_t *lens,
                       const int32_t *exps, const void *cfs, const uint32_t field_char, const int32_t mon_order,
                       const int32_t elim_block_len, const int32_t nr_vars, const int32_t nr_gens,
                       const int32_t ht_size, const int32_t nr_threads, const int32_t max_nr_pairs,
                       const int32_t reset_ht, const int32_t la_option, const int32_t reduce_gb,
                       const uint32_t prime_start, const int32_t nr_primes, const int32_t pbm_file,
                       const int32_t info_level);

// The records of an F4 run modulo one prime from a basis over the rationals.
struct prime_run_t {
    stat_t *st;
    bs_t *bs;
    hi_t *hcm;
    mat_t *mat;
    ps_t *ps;
    ht_t *sht;
    double ct, rt;
};

// Copies the run record and the basis modulo fc, makes it monic, forms the first pairs
// and prints the round table's head; 0 (with a message) when fc divides a leading
// coefficient, and then nothing is left allocated.
int start_prime_run(prime_run_t *run, const bs_t *ggb, ht_t *gbht, const stat_t *gst, const uint32_t fc,
                    const char *head);
// Final statistics of the run, then releases everything but the basis and the run record.
void end_prime_run(prime_run_t *run);

// Terms of the listed elements of a basis.
static inline int64_t listed_terms(const bs_t *bs)
{
    int64_t n = 0;
    for (bl_t i = 0; i < bs->lml; ++i) n += bs->hm[bs->lmps[i]][ROW_LENGTH];
    return n;
}

// True when some element of bs has the leading coefficient 0 (the prime divided it).
int basis_has_zero_leading_coefficient(const bs_t *bs, const int32_t ff_bits);
