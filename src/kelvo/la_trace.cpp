// Echelon forms of the tracer: the learning form records which reducers every new pivot
// row used; the applying form expects every row to give a new pivot and gives up on the
// prime as soon as one reduces to zero.
#include "kelvo/la.h"
#include "kelvo/la_echelon.h"
#include "kelvo/trace.h"

#include <atomic>

namespace {

inline void add_counter(double &c, const double v)
{
    std::atomic_ref<double>(c).fetch_add(v, std::memory_order_relaxed);
}

// The learning twin of the known-pivot kernel for one width.
template <typename CF> struct trace_width;
template <> struct trace_width<cf8_t> {
    static hm_t *reduce(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                        const hm_t tmp_pos, const len_t bi, const len_t mh, stat_t *st)
    {
        return trace_reduce_dense_row_by_known_pivots_sparse_ff_8(rba, dr, mat, bs, pivs, dpiv, tmp_pos, bi, mh,
                                                                  st->fc);
    }
};
template <> struct trace_width<cf16_t> {
    static hm_t *reduce(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                        const hm_t tmp_pos, const len_t bi, const len_t mh, stat_t *st)
    {
        return trace_reduce_dense_row_by_known_pivots_sparse_ff_16(rba, dr, mat, bs, pivs, dpiv, tmp_pos, bi, mh,
                                                                   st->fc);
    }
};
template <> struct trace_width<cf32_t> {
    static hm_t *reduce(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                        const hm_t tmp_pos, const len_t bi, const len_t mh, stat_t *st)
    {
        return trace_reduce_dense_row_by_known_pivots_sparse_ff_32(rba, dr, mat, bs, pivs, dpiv, tmp_pos, bi, mh,
                                                                   st);
    }
};

// Normalises a new row; with 32-bit coefficients the work is counted in counter.
template <typename CF> inline void normalize_new_row(hm_t *row, CF *cf, stat_t *st, double &counter)
{
    if (cf[0] == 1) return;
    sparse_width<CF>::normalize(cf, row[ROW_UNROLL_REST], row[ROW_LENGTH], st->fc);
    if (sizeof(CF) == 4) add_counter(counter, row[ROW_LENGTH] / 1000.0);
}

// Learning: the learning kernel sets bit m of mat->rba[i] for every reducer m it uses, over
// every pass of the row; the installed row carries the row's basis index and multiplier.
struct learning_rows {
    static constexpr bool owns_rows = true;
    template <typename CF>
    static hm_t *reduce(const len_t i, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t from,
                        const len_t bi, const len_t mh, stat_t *st)
    {
        return trace_width<CF>::reduce(mat->rba[i], dr, mat, bs, pivs, from, i, bi, mh, st);
    }
    template <typename CF> static void normalize(hm_t *row, CF *cf, stat_t *st)
    {
        normalize_new_row(row, cf, st, st->trace_nr_mult);
    }
};

// Applying: the plain kernel; normalisations counted as the application's. Owns says
// whether the matrix owns its rows.
template <bool Owns> struct applying_rows : plain_rows {
    static constexpr bool owns_rows = Owns;
    template <typename CF> static void normalize(hm_t *row, CF *cf, stat_t *st)
    {
        normalize_new_row(row, cf, st, st->application_nr_mult);
    }
};

template <typename CF> void trace_linear_algebra_of_width(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st)
{
    sparse_echelon_form<CF>(mat, bs, st, [&](mat_t *m, const bs_t *b, hm_t **pivs, int64_t *dr, stat_t *s) {
        for_each_lower_row(m, dr, s, [&](const len_t i, int64_t *tdr) {
            m->tr[i] = reduce_row_to_new_pivot<CF, learning_rows>(i, tdr, m, b, pivs, s);
        });
        // tr[i] now names the pivot that row i gave, or NULL; the trace reads it with the
        // reducers, before they are released.
        construct_trace(trace, m);
    });
}

// The pivots installed before a row reduced to zero, with their coefficients.
template <typename CF> len_t release_installed_pivots(mat_t *mat, hm_t **pivs)
{
    CF **mcf = coefficients<CF>(mat);
    len_t n = 0;
    for (len_t c = mat->ncl; c < mat->nc; ++c) {
        hm_t *row = pivs[c];
        if (row == NULL) continue;
        free(mcf[row[ROW_COEFFS]]);
        mcf[row[ROW_COEFFS]] = NULL;
        free(row);
        pivs[c] = NULL;
        n++;
    }
    return n;
}

template <typename CF, bool Owns> int application_linear_algebra_of_width(mat_t *mat, const bs_t *bs, stat_t *st)
{
    const double ct = cputime();
    const double rt = realtime();
    const int nthrds = st->nthrds > 0 ? st->nthrds : 1;
    TARVIK_ASSERT(width_holds<CF>(st->fc));
    echelon_work w = start_echelon_form<CF>(mat, nthrds);
    std::atomic<int> flag(1);
    for_each_lower_row(mat, w.dr, st, [&](const len_t i, int64_t *dr) {
        if (flag.load(std::memory_order_relaxed) == 0) {
            // Skipped without being loaded; its row array is still ours to release.
            if (Owns) free(mat->tr[i]);
            mat->tr[i] = NULL;
            return;
        }
        if (reduce_row_to_new_pivot<CF, applying_rows<Owns>>(i, dr, mat, bs, w.pivs, st) == NULL) {
            fprintf(stderr, "Unlucky prime detected, row reduced to zero.");
            flag.store(0, std::memory_order_relaxed);
        }
    });
    release_reducer_rows(mat, w.pivs, Owns);
    if (flag.load() == 1) {
        const len_t np = back_reduce_new_pivots<CF>(mat, bs, w.pivs, w.dr, st);
        finish_echelon_form(mat, w, np, st, ct, rt);
        return 0;
    }
    // Nothing of this matrix survives: the caller abandons the prime.
    const len_t installed = release_installed_pivots<CF>(mat, w.pivs);
    free(w.pivs);
    free(w.dr);
    mat->np = mat->nr = mat->sz = 0;
    // installed <= nrl: the zero count prints as the plain forms print it.
    record_echelon_form(st, mat->nrl, installed, ct, rt);
    return 1;
}

} // namespace

void exact_trace_sparse_linear_algebra_ff_32(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st)
{
    trace_linear_algebra_of_width<cf32_t>(trace, mat, bs, st);
}
void exact_trace_sparse_linear_algebra_ff_16(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st)
{
    trace_linear_algebra_of_width<cf16_t>(trace, mat, bs, st);
}
void exact_trace_sparse_linear_algebra_ff_8(trace_t *trace, mat_t *mat, bs_t *bs, stat_t *st)
{
    trace_linear_algebra_of_width<cf8_t>(trace, mat, bs, st);
}
int exact_application_sparse_linear_algebra_ff_32(mat_t *mat, const bs_t *bs, stat_t *st)
{
    return application_linear_algebra_of_width<cf32_t, true>(mat, bs, st);
}
int exact_application_sparse_linear_algebra_ff_16(mat_t *mat, const bs_t *bs, stat_t *st)
{
    return application_linear_algebra_of_width<cf16_t, true>(mat, bs, st);
}
int exact_application_sparse_linear_algebra_ff_8(mat_t *mat, const bs_t *bs, stat_t *st)
{
    return application_linear_algebra_of_width<cf8_t, true>(mat, bs, st);
}
int application_linear_algebra_of_borrowed_rows(mat_t *mat, const bs_t *bs, stat_t *st)
{
    int r = 0;
    dispatch_width(st->ff_bits, [&](auto tag) { r = application_linear_algebra_of_width<decltype(tag), false>(mat, bs, st); });
    return r;
}
