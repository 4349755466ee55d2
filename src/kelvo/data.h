// Records and scalar types of the F4 engine and its linear algebra.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

typedef uint8_t cf8_t;
typedef uint16_t cf16_t;
typedef uint32_t cf32_t;
typedef uint32_t val_t;
typedef val_t hi_t;
typedef hi_t hm_t;
typedef hm_t sm_t;
typedef uint16_t si_t;
typedef uint64_t hl_t;
typedef uint32_t rba_t;
typedef uint32_t ind_t;
typedef uint32_t sdm_t;
typedef uint32_t len_t;
typedef uint16_t exp_t;
typedef int32_t deg_t;
typedef len_t bi_t;
typedef len_t bl_t;

typedef enum { S_PAIR = 0, GCD_PAIR = 1, GEN_PAIR = 2 } spt_t;

// The run record: validated parameters of one run, then its counters and timings.
struct stat_t {
    double round_ctime;
    double select_ctime;
    double symbol_ctime;
    double la_ctime;
    double update_ctime;
    double convert_ctime;
    double overall_ctime;
    double reduce_gb_ctime;
    double rht_ctime;
    double round_rtime;
    double select_rtime;
    double symbol_rtime;
    double la_rtime;
    double update_rtime;
    double convert_rtime;
    double overall_rtime;
    double reduce_gb_rtime;
    double rht_rtime;
    int64_t num_pairsred;
    int64_t num_gb_crit;
    int64_t num_syz_crit;
    int64_t num_rew_crit;
    int64_t num_redundant_old;
    int64_t num_redundant;
    int64_t num_rht;
    int64_t num_rowsred;
    int64_t num_zerored;
    int32_t ngens_input;
    int32_t ngens_invalid;
    int32_t ngens;
    int32_t init_bs_sz;
    int32_t nvars;
    int32_t mnsel;
    int32_t homogeneous;
    uint32_t fc;
    int32_t nev;
    int32_t mo;
    int32_t laopt;
    int32_t init_hts;
    int32_t nthrds;
    int32_t reset_ht;
    int32_t current_rd;
    int32_t current_deg;
    uint64_t max_bht_size;
    uint64_t max_sht_size;
    uint64_t max_uht_size;
    int64_t nterms_basis;
    int32_t size_basis;
    int32_t ff_bits;
    int32_t use_signatures;
    int32_t reduce_gb;
    uint32_t prime_start;
    int32_t nprimes;
    int32_t info_level;
    int32_t gen_pbm_file;
    double trace_nr_mult;
    double trace_nr_add;
    uint64_t trace_nr_red;
    double application_nr_mult;
    double application_nr_add;
    uint64_t application_nr_red;
    uint32_t new_multipliers;
    uint32_t nr_kernel_elts;
};

// Clocks and run record.
stat_t *initialize_statistics(void);
stat_t *copy_statistics(const stat_t *gst, uint32_t prime);
double cputime(void);
double realtime(void);
void print_initial_statistics(FILE *file, const stat_t *st);
void print_final_statistics(FILE *file, const stat_t *st);
