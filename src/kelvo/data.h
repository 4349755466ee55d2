// Records and scalar types of the F4 engine and its linear algebra.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <gmp.h>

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

// Polynomial row header: six words, then one term word per term.
#define ROW_DEGREE 0
#define ROW_BASIS_INDEX 1
#define ROW_MULTIPLIER 2
#define ROW_COEFFS 3
#define ROW_UNROLL_REST 4
#define ROW_LENGTH 5
#define ROW_HEADER_WORDS 6

// Signature row header: five words, then the terms.
#define SIG_ROW_MONOMIAL 0
#define SIG_ROW_INDEX 1
#define SIG_ROW_COEFFS 2
#define SIG_ROW_UNROLL_REST 3
#define SIG_ROW_LENGTH 4
#define SIG_ROW_HEADER_WORDS 5

// Marks in the idx field of a symbolic table entry.
#define COLUMN_UNSEEN 0
#define COLUMN_SEEN 1
#define COLUMN_PIVOT 2

// Pair-degree marks, only present during a pair update.
#define PAIR_DEG_DELETED -1
#define PAIR_DEG_PRODUCT -2

// Largest value a 16-bit exponent word (exponent or block degree) may hold.
#define MAX_EXPONENT_WORD 65535

// Data of one hash-table entry.
struct hd_t {
    val_t val;
    sdm_t sdm;
    ind_t idx;
    deg_t deg;
};

// Monomial hash table: exponent vectors, entry data and an open-addressing map.
struct ht_t {
    exp_t **ev;
    hd_t *hd;
    hi_t *hmap;
    len_t elo;
    hl_t eld;
    hl_t esz;
    hl_t hsz;
    len_t ebl;
    len_t nv;
    len_t evl;
    sdm_t *dm;
    len_t *dv;
    len_t ndv;
    len_t bpv;
    val_t *rn;
    uint32_t rsd;
};

// A basis: rows of hash indices with coefficient arrays of one width.
struct bs_t {
    bl_t ld;
    bl_t sz;
    bl_t lo;
    bl_t constant;
    deg_t mltdeg;
    bl_t *lmps;
    sdm_t *lm;
    bl_t lml;
    int8_t *red;
    hm_t **hm;
    sm_t *sm;
    si_t *si;
    cf8_t **cf_8;
    cf16_t **cf_16;
    cf32_t **cf_32;
    mpz_t **cf_qq;
};

// Critical pair.
struct spair_t {
    hi_t lcm;
    bi_t gen1;
    bi_t gen2;
    deg_t deg;
    spt_t type;
};

// Pair set.
struct ps_t {
    len_t ld;
    len_t sz;
    spair_t *p;
};

// One F4 matrix.
struct mat_t {
    hm_t **tr;
    rba_t **rba;
    hm_t **rr;
    cf8_t **cf_8;
    cf16_t **cf_16;
    cf32_t **cf_32;
    mpz_t **cf_qq;
    mpz_t **cf_ab_qq;
    len_t sz;
    len_t np;
    len_t nr;
    len_t nc;
    len_t nru;
    len_t nrl;
    len_t ncl;
    len_t ncr;
    len_t rbal;
};

// One traced F4 round that produced new elements.
struct td_t {
    len_t *rri;   // used reducer rows as (basis index, multiplier index) pairs
    len_t *tri;   // rows that gave new pivots, as pairs
    hm_t *nlms;   // leading monomials of the new elements
    rba_t **rba;  // per entry of tri: bit c set when the c-th listed reducer was used
    len_t rld;
    len_t tld;
    len_t nlm;
};

// One traced saturation step.
struct ts_t {
    len_t *rri;
    len_t *tri;
    len_t lml;
    deg_t deg;
    len_t f4rd;
    hm_t *nlms;
    len_t rld;
    len_t tld;
    len_t nlm;
};

// The record of a learning run.
struct trace_t {
    td_t *td;
    ts_t *ts;
    len_t ltd;
    len_t lts;
    len_t std;
    len_t sts;
    sdm_t *lm;
    bl_t *lmps;
    hm_t *lmh;
    bl_t lml;
    len_t *rd;
    len_t rld;
    len_t rsz;
};

// A growing list of primes, in increasing order.
struct primes_t {
    uint32_t *p;
    len_t old;
    len_t ld;
};

// Records of the signature-based algorithm; their layouts live with its code.
struct smat_t;
struct crit_t;

// Clocks and run record.
stat_t *initialize_statistics(void);
stat_t *copy_statistics(const stat_t *gst, uint32_t prime);
double cputime(void);
double realtime(void);
void print_initial_statistics(FILE *file, const stat_t *st);
void print_final_statistics(FILE *file, const stat_t *st);

// Table of engine operations: process-wide slots filled once per run (and per prime by
// the tracer) so that no loop tests the order, the width or the linear-algebra option.
extern hm_t *(*reduce_dense_row_by_known_pivots_sparse_ff_32)(int64_t *dr, mat_t *mat, const bs_t *bs,
                                                              hm_t *const *pivs, const hi_t dpiv,
                                                              const hm_t tmp_pos, stat_t *st);
extern hm_t *(*trace_reduce_dense_row_by_known_pivots_sparse_ff_32)(rba_t *rba, int64_t *dr, mat_t *mat,
                                                                    const bs_t *bs, hm_t *const *pivs,
                                                                    const hi_t dpiv, const hm_t tmp_pos,
                                                                    const len_t bi, const len_t mh,
                                                                    stat_t *st);
extern cf32_t *(*reduce_dense_row_by_old_pivots_ff_32)(int64_t *dr, mat_t *mat, const bs_t *bs,
                                                       hm_t *const *pivs, const hi_t dpiv, const uint32_t fc);
extern cf32_t *(*reduce_dense_row_by_all_pivots_ff_32)(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc,
                                                       hm_t *const *pivs, cf32_t *const *dpivs,
                                                       const uint32_t fc);
extern cf32_t *(*reduce_dense_row_by_dense_new_pivots_ff_32)(int64_t *dr, len_t *pc, cf32_t *const *pivs,
                                                             const len_t ncr, const uint32_t fc);
extern hm_t *(*sba_reduce_dense_row_by_known_pivots_sparse_ff_32)(int64_t *dr, smat_t *smat,
                                                                  hm_t *const *pivs, const hi_t dpiv,
                                                                  const hm_t sm, const len_t si,
                                                                  const len_t ri, stat_t *st);
extern void (*interreduce_matrix_rows)(mat_t *mat, bs_t *bs, stat_t *st, int free_basis);
extern void (*trace_linear_algebra)(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st);
extern int (*application_linear_algebra)(mat_t *mat, const bs_t *bs, stat_t *st);
extern void (*linear_algebra)(mat_t *mat, const bs_t *bs, stat_t *st);
extern void (*sba_linear_algebra)(smat_t *smat, crit_t *syz, stat_t *st, const ht_t *ht);
extern int64_t (*export_julia_data)(int32_t *bload, int32_t **blen, int32_t **bexp, void **bcf,
                                    void *(*mallocp)(size_t), const bs_t *bs, const ht_t *ht,
                                    const uint32_t fc);
extern int (*hcm_cmp)(const void *a, const void *b, void *htp);
extern int (*spair_cmp)(const void *a, const void *b, void *htp);
extern int (*monomial_cmp)(const hi_t a, const hi_t b, const ht_t *ht);
extern int (*initial_gens_cmp)(const void *a, const void *b, void *htp);
extern int (*initial_input_cmp)(const void *a, const void *b, void *htp);
extern void (*normalize_initial_basis)(bs_t *bs, const uint32_t fc);
