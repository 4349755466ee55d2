// Records and scalar types of the F4 engine and its linear algebra.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <gmp.h>

#include "kelvo/invariant.h"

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

// The run record: validated parameters of one run, then its counters and timings. One per
// run, owned by the entry that created it; the tracer copies it per prime (copy_statistics).
// Times are summed over rounds: *_ctime in CPU seconds, *_rtime in wall seconds.
struct stat_t {
    double round_ctime;          // whole rounds
    double select_ctime;         // pair selection
    double symbol_ctime;         // symbolic preprocessing (and trace replay's matrix building)
    double la_ctime;             // linear algebra
    double update_ctime;         // pair update
    double convert_ctime;        // hashes to columns and back
    double overall_ctime;        // the whole run
    double reduce_gb_ctime;      // final interreduction
    double rht_ctime;            // basis hash table resets
    double round_rtime;
    double select_rtime;
    double symbol_rtime;
    double la_rtime;
    double update_rtime;
    double convert_rtime;
    double overall_rtime;
    double reduce_gb_rtime;
    double rht_rtime;
    int64_t num_pairsred;        // pairs reduced
    int64_t num_gb_crit;         // pairs removed by the Gebauer-Moeller criteria
    int64_t num_syz_crit;        // syzygy criterion hits (signature runs)
    int64_t num_rew_crit;        // rewrite criterion hits (signature runs)
    int64_t num_redundant_old;   // num_redundant at the last clean-up of redundant elements
    int64_t num_redundant;       // basis elements found redundant
    int64_t num_rht;             // basis hash table resets
    int64_t num_rowsred;         // rows reduced (rows to reduce of every matrix)
    int64_t num_zerored;         // rows that reduced to zero
    int32_t ngens_input;         // generators given (normal-form inputs excluded)
    int32_t ngens_invalid;       // generators marked invalid or cancelled to zero
    int32_t ngens;               // generators imported
    int32_t init_bs_sz;          // initial basis capacity
    int32_t nvars;               // variables
    int32_t mnsel;               // most pairs selected per round
    int32_t homogeneous;         // 1 when every generator is homogeneous
    uint32_t fc;                 // characteristic (0: rationals)
    int32_t nev;                 // variables of the elimination block (0: none)
    int32_t mo;                  // monomial order: 0 degree reverse lexicographical, 1 lexicographical
    int32_t laopt;               // linear-algebra option
    int32_t init_hts;            // log2 of the initial hash map size
    int32_t nthrds;              // threads
    int32_t reset_ht;            // rounds between basis hash table resets
    int32_t current_rd;          // current round
    int32_t current_deg;         // degree of the current round's pairs
    uint64_t max_bht_size;       // largest basis hash table (entries)
    uint64_t max_sht_size;       // largest symbolic hash table (entries)
    uint64_t max_uht_size;       // largest update hash table (entries)
    int64_t nterms_basis;        // terms of the final basis
    int32_t size_basis;          // elements of the final basis
    int32_t ff_bits;             // coefficient storage width: 0, 8, 16 or 32 (see width.h)
    int32_t use_signatures;      // signature-based algorithm asked for (0: no)
    int32_t reduce_gb;           // 1: interreduce the final basis
    uint32_t prime_start;        // the tracer's primes start after this
    int32_t nprimes;             // primes per batch of the tracer
    int32_t info_level;          // verbosity 0, 1 or 2
    int32_t gen_pbm_file;        // 1: write a picture of every matrix
    double trace_nr_mult;        // learning run: thousands of multiplications (reductions, normalisations)
    double trace_nr_add;         // learning run: thousands of additions (reductions)
    uint64_t trace_nr_red;       // learning run: reducer rows applied
    double application_nr_mult;  // replays: as above
    double application_nr_add;
    uint64_t application_nr_red;
    uint32_t new_multipliers;    // multipliers added by a saturation step (saturation runs)
    uint32_t nr_kernel_elts;     // kernel elements found (saturation runs)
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
    val_t val;  // hash value of the exponent vector
    sdm_t sdm;  // divisor mask
    ind_t idx;  // in a symbolic table: COLUMN_* mark, then the column index
    deg_t deg;  // total degree (both blocks)
};

// Monomial hash table: exponent vectors, entry data and an open-addressing map.
// Entry 0 is scratch: index 0 means "absent" everywhere.
struct ht_t {
    exp_t **ev;    // exponent vector of each entry, all in one block owned through ev[0]
    hd_t *hd;      // data of each entry
    hi_t *hmap;    // open-addressing map: hash slot to entry index (0: empty)
    len_t elo;     // 1 for a deep copy (copy_hash_table), which owns its dv
    hl_t eld;      // entries in use, the scratch entry included
    hl_t esz;      // entries allocated
    hl_t hsz;      // map slots, a power of two
    len_t ebl;     // index of the second block's degree word (0: one block)
    len_t nv;      // variables
    len_t evl;     // words per exponent vector: degree word(s) and exponents
    sdm_t *dm;     // divisor-mask bounds, bpv per masked variable; shared, owned by the basis table
    len_t *dv;     // vector positions of the masked variables; shared like dm
    len_t ndv;     // masked variables
    len_t bpv;     // mask bits per masked variable
    val_t *rn;     // hash multipliers, one per vector word; shared like dm
    uint32_t rsd;  // state of the generator that drew rn
};

// A basis: rows of hash indices with coefficient arrays of one width.
// Only the list of the run's width is allocated (width.h: coefficients<CF>(bs)).
struct bs_t {
    bl_t ld;         // elements loaded
    bl_t sz;         // capacity of every per-element array
    bl_t lo;         // elements already paired by the pair update
    bl_t constant;   // 1 once a constant element was found
    deg_t mltdeg;    // largest degree of an element so far
    bl_t *lmps;      // basis index of each listed (non-redundant) element
    sdm_t *lm;       // divisor mask of each listed element's leading monomial
    bl_t lml;        // listed elements
    int8_t *red;     // per element: 1 when redundant
    hm_t **hm;       // rows of the elements (owned), hash indices of the basis table
    sm_t *sm;        // signature monomials (signature runs)
    si_t *si;        // signature indices (signature runs)
    cf8_t **cf_8;    // coefficient arrays by ROW_COEFFS slot (owned), one list per width
    cf16_t **cf_16;
    cf32_t **cf_32;
    mpz_t **cf_qq;
};

// Critical pair.
struct spair_t {
    hi_t lcm;    // lcm of the leading monomials, in the basis table
    bi_t gen1;   // basis indices of the pair
    bi_t gen2;
    deg_t deg;   // degree of the lcm; PAIR_DEG_* marks during an update
    spt_t type;
};

// Pair set.
struct ps_t {
    len_t ld;    // pairs in use
    len_t sz;    // pairs allocated
    spair_t *p;  // owned
};

// One F4 matrix.
// Rows hold hash indices of the symbolic table until convert_hashes_to_columns, column
// indices afterwards; the ncl pivot columns of the reducers come first.
struct mat_t {
    hm_t **tr;        // rows to reduce; after linear algebra the np new rows
    rba_t **rba;      // per row to reduce: bits of the reducers used (learning), see td_t
    hm_t **rr;        // reducer rows, one per pivot column
    cf8_t **cf_8;     // coefficient arrays of new rows by ROW_COEFFS slot, one list per width
    cf16_t **cf_16;
    cf32_t **cf_32;
    mpz_t **cf_qq;
    mpz_t **cf_ab_qq;
    len_t sz;         // capacity of rr and tr
    len_t np;         // new pivot rows after linear algebra
    len_t nr;         // rows
    len_t nc;         // columns
    len_t nru;        // reducer rows
    len_t nrl;        // rows to reduce
    len_t ncl;        // pivot columns of the reducers
    len_t ncr;        // other columns
    len_t rbal;       // rows whose rba the matrix owns (0: lent by a replayed trace)
};

// One traced F4 round that produced new elements.
struct td_t {
    len_t *rri;   // used reducer rows as (basis index, multiplier index) pairs
    len_t *tri;   // rows that gave new pivots, as pairs
    hm_t *nlms;   // leading monomials of the new elements
    rba_t **rba;  // per entry of tri: bit c set when the c-th listed reducer was used
    len_t rld;    // entries of rri (twice the reducers)
    len_t tld;    // entries of tri (twice the rows)
    len_t nlm;    // new elements
};

// One traced saturation step.
struct ts_t {
    len_t *rri;   // as in td_t
    len_t *tri;
    len_t lml;    // listed elements at this step
    deg_t deg;    // degree of the step
    len_t f4rd;   // F4 round the step follows
    hm_t *nlms;
    len_t rld;
    len_t tld;
    len_t nlm;
};

// The record of a learning run.
struct trace_t {
    td_t *td;      // rounds that gave new elements (owned)
    ts_t *ts;      // saturation steps (owned)
    len_t ltd;     // rounds recorded
    len_t lts;     // saturation steps recorded
    len_t std;     // rounds allocated
    len_t sts;     // saturation steps allocated
    sdm_t *lm;     // final lead list: masks, basis indices and leading monomials
    bl_t *lmps;
    hm_t *lmh;
    bl_t lml;      // listed elements of the final basis
    len_t *rd;     // round records of saturation runs
    len_t rld;     // entries of rd in use
    len_t rsz;     // entries of rd allocated
};

// A growing list of primes, in increasing order.
struct primes_t {
    uint32_t *p;  // owned
    len_t old;    // primes before the last batch was drawn
    len_t ld;     // primes in use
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
