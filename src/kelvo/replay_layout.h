// The part of a trace replay that does not depend on the prime: every round's matrix rows
// as column indices, the columns of its new rows and the terms of the elements they become,
// and the same for the final interreduction. One replay through the hash tables records it;
// a replay at another prime whose new rows have the recorded terms then takes its matrices
// from it, reads the basis table only and builds no hash table at all. Recorded once, it is
// shared read-only by every thread.
#pragma once

#include "kelvo/data.h"

#include <cstddef>
#include <vector>

// Rows as the matrix holds them: header words, then terms.
struct layout_rows_t {
    std::vector<hm_t> words;
    std::vector<size_t> start; // row i is words[start[i] .. start[i + 1])
    len_t size() const { return start.empty() ? 0 : (len_t)(start.size() - 1); }
    const hm_t *row(const len_t i) const { return words.data() + start[i]; }
};

// One matrix of the replay (a traced round, or the final interreduction).
struct layout_step_t {
    layout_rows_t rows;        // reducers, then rows to reduce, terms as columns
    len_t nru = 0, nrl = 0, nc = 0, ncl = 0, ncr = 0;
    layout_rows_t new_columns; // the new rows in the order they become elements: their columns
    layout_rows_t new_terms;   // the elements they became: terms in the basis table
    std::vector<deg_t> new_degrees;
};

struct replay_layout_t {
    std::vector<layout_step_t> rounds;
    layout_step_t reduction;
    const ht_t *bht = NULL;    // the table of new_terms; only read once the layout is recorded
};

// Recording hooks of the hash-table replay and of the final interreduction: the matrix once
// its columns are numbered (and its rows sorted), the new rows before they become elements
// (sort as convert_sparse_matrix_rows_to_basis_elements takes it), the elements after.
void record_matrix_rows(layout_step_t *rec, const mat_t *mat);
void record_new_rows(layout_step_t *rec, const mat_t *mat, const int sort);
void record_new_elements(layout_step_t *rec, const bs_t *bs, const bl_t first, const len_t np);

// The replay of the trace modulo fc through the hash tables, inserting into bht, recorded into
// a new layout whose terms refer to bht; NULL (and nothing recorded) when fc is rejected.
// *basis receives the replay's basis. The caller fills the operation table for fc first.
replay_layout_t *record_replay_layout(const trace_t *trace, const ht_t *tht, const bs_t *ggb, ht_t *bht,
                                      stat_t *gst, const uint32_t fc, bs_t **basis);
void free_replay_layout(replay_layout_t **layoutp);

// The replay of the trace modulo fc through the layout: the basis that
// f4_trace_application_phase would give with a copy of the layout's table, its terms in that
// table. NULL when the prime is rejected (*differs = 0, with the replay's message) or when a
// new row's terms differ from the recorded ones (*differs = 1, no message): then only the
// hash-table replay can follow that prime. gst receives the application counters.
bs_t *replay_trace_by_layout(const replay_layout_t *layout, const trace_t *trace, const bs_t *ggb, stat_t *gst,
                             const uint32_t fc, int *differs);
