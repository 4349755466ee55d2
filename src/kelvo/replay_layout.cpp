// A trace replay through a recorded layout: the matrices come ready, with their columns
// numbered, and new rows become elements by the recorded terms, so the prime touches no hash
// table. Any new row whose columns differ from the recorded ones (a coefficient that vanishes
// at one prime and not at the other) stops the replay: its matrices would differ from then on.
#include "kelvo/replay_layout.h"

#include "kelvo/basis.h"
#include "kelvo/convert.h"
#include "kelvo/f4.h"
#include "kelvo/la.h"
#include "kelvo/memory.h"
#include "kelvo/trace.h"
#include "kelvo/width.h"

#include <cstring>

static void append_row(layout_rows_t &rows, const hm_t *row, const size_t words)
{
    if (rows.start.empty()) rows.start.push_back(0);
    rows.words.insert(rows.words.end(), row, row + words);
    rows.start.push_back(rows.words.size());
}

static void append_rows(layout_rows_t &rows, hm_t *const *src, const len_t n)
{
    for (len_t k = 0; k < n; ++k) append_row(rows, src[k], ROW_HEADER_WORDS + (size_t)src[k][ROW_LENGTH]);
}

void record_matrix_rows(layout_step_t *rec, const mat_t *mat)
{
    rec->nru = mat->nru;
    rec->nrl = mat->nrl;
    rec->nc = mat->nc;
    rec->ncl = mat->ncl;
    rec->ncr = mat->ncr;
    append_rows(rec->rows, mat->rr, mat->nru);
    // The interreduction keeps its rows in rr only; its nrl stays 0.
    if (mat->tr != NULL) append_rows(rec->rows, mat->tr, mat->nrl);
}

void record_new_rows(layout_step_t *rec, const mat_t *mat, const int sort)
{
    for (len_t k = 1; k <= mat->np; ++k) {
        const hm_t *row = nth_new_row(mat, sort, k);
        append_row(rec->new_columns, row, ROW_HEADER_WORDS + (size_t)row[ROW_LENGTH]);
    }
}

void record_new_elements(layout_step_t *rec, const bs_t *bs, const bl_t first, const len_t np)
{
    for (len_t k = 0; k < np; ++k) {
        const hm_t *row = bs->hm[first + k];
        append_row(rec->new_terms, row, ROW_HEADER_WORDS + (size_t)row[ROW_LENGTH]);
        rec->new_degrees.push_back((deg_t)row[ROW_DEGREE]);
    }
}

void free_replay_layout(replay_layout_t **layoutp)
{
    delete *layoutp;
    *layoutp = NULL;
}

// The matrix borrows the recorded rows: its linear algebra only reads them.
static void load_rows(hm_t **dst, const layout_rows_t &rows, const len_t from, const len_t n)
{
    for (len_t k = 0; k < n; ++k) dst[k] = const_cast<hm_t *>(rows.row(from + k));
}

static void load_step(mat_t *mat, const layout_step_t &s)
{
    mat->rr = (hm_t **)checked_realloc(mat->rr, (s.nru ? s.nru : 1) * sizeof(hm_t *));
    mat->tr = (hm_t **)checked_realloc(mat->tr, (s.nrl ? s.nrl : 1) * sizeof(hm_t *));
    load_rows(mat->rr, s.rows, 0, s.nru);
    load_rows(mat->tr, s.rows, s.nru, s.nrl);
    mat->rbal = 0;
    mat->nru = s.nru;
    mat->nrl = s.nrl;
    mat->nr = mat->sz = s.nru + s.nrl;
    mat->nc = s.nc;
    mat->ncl = s.ncl;
    mat->ncr = s.ncr;
}

// The columns of every new row are the recorded ones.
static int same_new_rows(const layout_step_t &s, const mat_t *mat, const int sort)
{
    if (mat->np != s.new_columns.size()) return 0;
    for (len_t k = 1; k <= mat->np; ++k) {
        const hm_t *row = nth_new_row(mat, sort, k);
        const hm_t *want = s.new_columns.row(k - 1);
        const len_t len = row[ROW_LENGTH];
        if (len != want[ROW_LENGTH] || row[ROW_UNROLL_REST] != want[ROW_UNROLL_REST]) return 0;
        if (memcmp(row + ROW_HEADER_WORDS, want + ROW_HEADER_WORDS, len * sizeof(hm_t)) != 0) return 0;
    }
    return 1;
}

// The new rows become elements bs->ld .. with the recorded terms, as the conversion through
// the table would make them.
static void install_new_rows(const layout_step_t &s, const int sort, mat_t *mat, bs_t *bs, stat_t *st)
{
    new_rows_to_elements(sort, mat, bs, st, [&](hm_t *row, const len_t k) {
        memcpy(row + ROW_HEADER_WORDS, s.new_terms.row(k) + ROW_HEADER_WORDS, row[ROW_LENGTH] * sizeof(hm_t));
        return s.new_degrees[k];
    });
}

enum step_result { STEP_DONE, STEP_REJECTED, STEP_DIFFERS };

static step_result replay_round(const layout_step_t &s, const len_t i, bs_t *bs, mat_t *mat, stat_t *st)
{
    const double ct = cputime();
    const double rt = realtime();
    load_step(mat, s);
    st->symbol_ctime += cputime() - ct;
    st->symbol_rtime += realtime() - rt;
    st->num_rowsred += mat->nrl;
    if (application_linear_algebra_of_borrowed_rows(mat, bs, st) != 0) return STEP_REJECTED;
    (void)i;
    if (!same_new_rows(s, mat, -1)) {
        release_new_rows(mat, st->ff_bits);
        return STEP_DIFFERS;
    }
    if (mat->np > 0) install_new_rows(s, -1, mat, bs, st);
    bs->ld += mat->np;
    return STEP_DONE;
}

// reduce_basis_no_hash_table_switching with the recorded matrix.
static step_result reduce_basis_by_layout(const replay_layout_t *layout, bs_t *bs, mat_t *mat, stat_t *st)
{
    const double ct = cputime();
    const double rt = realtime();
    const layout_step_t &s = layout->reduction;
    load_step(mat, s);
    interreduce_borrowed_rows(mat, bs, st);
    bs->ld = 0;
    if (!same_new_rows(s, mat, 1)) {
        release_new_rows(mat, st->ff_bits);
        return STEP_DIFFERS;
    }
    install_new_rows(s, 1, mat, bs, st);
    bs->ld = mat->np;
    clear_matrix(mat);
    rebuild_lead_list(bs, layout->bht);
    st->reduce_gb_ctime = cputime() - ct;
    st->reduce_gb_rtime = realtime() - rt;
    return STEP_DONE;
}

bs_t *replay_trace_by_layout(const replay_layout_t *layout, const trace_t *trace, const bs_t *ggb, stat_t *gst,
                             const uint32_t fc, int *differs)
{
    const double ct = cputime();
    const double rt = realtime();
    *differs = 0;
    stat_t *st = copy_statistics(gst, fc);
    st->info_level = 0;
    bs_t *bs = start_replay_basis(ggb, st, gst);
    if (bs == NULL) return NULL;
    mat_t *mat = (mat_t *)checked_calloc(1, sizeof(mat_t));
    step_result r = STEP_DONE;
    for (len_t i = 0; r == STEP_DONE && i < trace->ltd; ++i) {
        st->current_rd = (int32_t)i;
        r = replay_round(layout->rounds[i], i, bs, mat, st);
        clear_matrix(mat);
    }
    if (r == STEP_DONE) {
        take_learning_lead_list(bs, trace);
        r = reduce_basis_by_layout(layout, bs, mat, st);
        clear_matrix(mat);
    }
    if (r == STEP_DONE) {
        st->size_basis = (int32_t)bs->lml;
        st->nterms_basis += listed_terms(bs);
        st->overall_ctime = cputime() - ct;
        st->overall_rtime = realtime() - rt;
    }
    free(mat);
    copy_back_application_counters(gst, st);
    free(st);
    if (r != STEP_DONE) free_basis(&bs);
    *differs = r == STEP_DIFFERS;
    return bs;
}
