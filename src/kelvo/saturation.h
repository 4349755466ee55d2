// Saturation I : φ^∞ by F4 rounds interleaved with saturation steps.
#pragma once

#include "kelvo/data.h"

// The saturated basis of the generators of *bsp by the polynomial in slot 0 of *satp (both in
// the basis table *bhtp); releases the saturation container and sets *satp to NULL.
int core_f4sat(bs_t **bsp, bs_t **satp, ht_t **bhtp, stat_t **stp);

// The multiplier list of the quotient up to degree max_deg (*qdp, length *qdimp) and the
// saturation rows in line with it, their terms in the symbolic table.
void update_multipliers(hm_t **qdp, len_t *qdimp, ht_t **bhtp, ht_t **shtp, bs_t *sat, stat_t *st, const bs_t *bs,
                        const deg_t max_deg);
void select_saturation(bs_t *sat, mat_t *mat, stat_t *st, ht_t *sht, ht_t *bht);
void convert_hashes_to_columns_sat(hi_t **hcmp, mat_t *mat, bs_t *sat, stat_t *st, ht_t *sht);
void convert_multipliers_to_columns(hi_t **hcmp, bs_t *sat, stat_t *st, ht_t *ht);
int is_already_saturated(bs_t *bs, const bs_t *sat, mat_t *mat, hi_t **hcmp, ht_t **bhtp, ht_t **shtp, stat_t *st);

// The records of one saturation run (plain or traced).
struct sat_run_t {
    bs_t *bs;
    bs_t *sat;
    bs_t *kernel;
    ht_t *bht;
    ht_t *sht;
    ht_t *tht;  // multiplier table of a traced run, else NULL
    mat_t *mat;
    hi_t *hcm;
    hi_t *hcmm;
    hm_t *qb;
    len_t qdim;
    ps_t *ps;
    stat_t *st;
};

// Creates the tables, matrix, pair set and kernel of a run on bs and sat (φ in slot 0); the
// multiplier of row 0 becomes the monomial 1.
void start_saturation_run(sat_run_t *r, bs_t *bs, bs_t *sat, ht_t *bht, stat_t *st);
// Releases all but the basis, the basis table and the run record.
void end_saturation_run(sat_run_t *r);
// One F4 round with linear algebra la (the slot when NULL), recorded into trace when given
// (through the slot trace_linear_algebra); returns the new elements' count.
len_t saturation_f4_round(sat_run_t *r, void (*la)(mat_t *, const bs_t *, stat_t *), const int pictures = 0,
                          trace_t *trace = NULL);

// The round loop of a saturation: F4 rounds with f4_la (the slot when NULL), then the steps
// of multiplier degrees from *sat_deg on. With a trace, every step whose kernel added
// elements is recorded (degree, round) and every iteration counts as a round.
void run_saturation_loop(sat_run_t *r, void (*f4_la)(mat_t *, const bs_t *, stat_t *), deg_t sat_deg,
                         trace_t *trace);
// Lines printed by a step at verbosity 2: its head (with a degree), the kernel count and
// the padding after it.
struct sat_lines_t {
    const char *kernel;
    const char *count;
    const char *pad;
};
extern const sat_lines_t SAT_STEP_LINES;

// How a step treats its kernel: the printed degree (or counter), the elimination of the
// kernel elements, whether new elements get pairs (else only the lead list), a record that
// receives the step's reducer rows and kernel size, and a kernel size the step must find.
struct sat_kernel_opts {
    unsigned shown;
    void (*la)(mat_t *, const bs_t *, stat_t *);
    int update_pairs;
    const sat_lines_t *lines;
    ts_t *record;
    int64_t expect;
};
// The kernel of the step's matrix (reducers built, symbolic table filled) and the new basis
// elements it gives. Returns the kernel size, or -1 when it differs from opts.expect (the
// kernel is then released and nothing is added).
int64_t saturation_kernel(sat_run_t *r, const sat_kernel_opts &opts);
// The end of every step: rows back to the basis table, symbolic table emptied.
void finish_saturation_step(sat_run_t *r);

// Pieces of a saturation step shared with the tracer.
// Saturation rows back from columns (terms to symbolic-table indices, multipliers to basis-
// table indices); the marks of the nm multipliers reset.
void saturation_rows_from_columns(bs_t *sat, const hi_t *hcm, const hi_t *hcmm, const len_t nm, ht_t *bht);
// Saturation rows from the symbolic table into the basis table, ROW_DEGREE recomputed.
void return_saturation_rows(bs_t *sat, ht_t *bht, const ht_t *sht, const stat_t *st);
// Releases the kernel elements' coefficient arrays and empties the kernel.
void empty_kernel(bs_t *kernel);
// Releases the saturation rows (rows and coefficients) from slot `from` on.
void release_saturation_rows(bs_t *sat, const bl_t from);
