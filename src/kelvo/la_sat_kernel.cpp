// Kernel of a saturation step: which combinations of the rows m_i·φ vanish modulo the basis.
#include "kelvo/la_special.h"

#include "kelvo/basis.h"
#include "kelvo/la.h"
#include "kelvo/memory.h"
#include "kelvo/order.h"
#include "kelvo/params.h"
#include "kelvo/width.h"

#include <omp.h>

#include <atomic>
#include <cstring>
#include <vector>

void require_special_width(const stat_t *st, const char *what, const int needs_31_bit_kernel)
{
    if (st->ff_bits != 32) {
        fprintf(stderr, "%s needs 32-bit coefficients; set the engine up to keep them for p = %u.\n", what, st->fc);
        exit(1);
    }
    if (needs_31_bit_kernel && st->fc > MAX_PRIME_31_BIT_KERNELS) {
        fprintf(stderr, "%s is not supported for primes above %u.\n", what, MAX_PRIME_31_BIT_KERNELS);
        exit(1);
    }
}

namespace {

hm_t *new_sparse_row(const len_t len)
{
    hm_t *row = (hm_t *)checked_malloc((ROW_HEADER_WORDS + (size_t)len) * sizeof(hm_t));
    memset(row, 0, ROW_HEADER_WORDS * sizeof(hm_t));
    row[ROW_UNROLL_REST] = len % 4;
    row[ROW_LENGTH] = len;
    return row;
}

// The accumulator's nonzero residues in columns [from, to) as a row with coefficients *cfp;
// entries are reduced modulo p on the way (and stored back reduced).
hm_t *collect_row(int64_t *dr, const len_t from, const len_t to, const uint64_t p, cf32_t **cfp)
{
    len_t n = 0;
    for (len_t c = next_nonzero_entry(dr, from, to); c < to; c = next_nonzero_entry(dr, c + 1, to)) {
        dr[c] = (int64_t)((uint64_t)dr[c] % p);
        n += dr[c] != 0;
    }
    hm_t *row = new_sparse_row(n);
    cf32_t *cf = (cf32_t *)checked_malloc((n ? n : 1) * sizeof(cf32_t));
    hm_t *t = row + ROW_HEADER_WORDS;
    len_t k = 0;
    for (len_t c = next_nonzero_entry(dr, from, to); c < to && k < n; c = next_nonzero_entry(dr, c + 1, to)) {
        t[k] = c;
        cf[k++] = (cf32_t)dr[c];
    }
    *cfp = cf;
    return row;
}

void scatter(int64_t *dr, const hm_t *row, const cf32_t *cf)
{
    const hm_t *t = row + ROW_HEADER_WORDS;
    for (len_t j = 0; j < row[ROW_LENGTH]; ++j) dr[t[j]] = cf[j];
}

// collect_row leaves nonzero entries exactly in the columns of its row.
void clear_terms(int64_t *dr, const hm_t *row)
{
    const hm_t *t = row + ROW_HEADER_WORDS;
    for (len_t j = 0; j < row[ROW_LENGTH]; ++j) dr[t[j]] = 0;
}

void scale(cf32_t *cf, const len_t len, const uint64_t f, const uint64_t p)
{
    for (len_t j = 0; j < len; ++j) cf[j] = (cf32_t)((cf[j] * f) % p);
}

// A kernel element: the slot is claimed atomically, so that threads may append at once.
void append_kernel_element(bs_t *kernel, hm_t *row, cf32_t *cf)
{
    const bl_t slot = std::atomic_ref<bl_t>(kernel->ld).fetch_add(1, std::memory_order_relaxed);
    row[ROW_COEFFS] = slot;
    kernel->hm[slot] = row;
    kernel->cf_32[slot] = cf;
}

void count_reduction(stat_t *st, const len_t len)
{
    std::atomic_ref<uint64_t>(st->application_nr_red).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<double>(st->application_nr_mult).fetch_add(len / 1000.0, std::memory_order_relaxed);
    std::atomic_ref<double>(st->application_nr_add).fetch_add(len / 1000.0, std::memory_order_relaxed);
}

// First phase, row i: reduce the pivot block [first column, ncl) by the reducers, keep the
// right block. The thread's accumulator dr is all zero on entry and on return.
void reduce_saturation_row(const len_t i, int64_t *dr, bs_t *sat, const mat_t *mat, hm_t *const *pivs,
                           bs_t *kernel, const bs_t *bs, stat_t *st)
{
    hm_t *row = sat->hm[i];
    const uint64_t p = st->fc;
    const int64_t p2 = (int64_t)(p * p);
    const len_t ncl = mat->ncl;
    const len_t nc = mat->nc;
    cf32_t *cf = sat->cf_32[i];
    const hm_t mult = row[ROW_MULTIPLIER];
    const len_t len = row[ROW_LENGTH];
    const hi_t first = len > 0 ? first_column(row) : nc;
    scatter(dr, row, cf);
    free(row);
    free(cf);
    sat->hm[i] = NULL;
    sat->cf_32[i] = NULL;
    // Invariant: entries of dr lie in [0, p²); columns below l are zero.
    for (len_t l = next_nonzero_entry(dr, first, ncl); l < ncl; l = next_nonzero_entry(dr, l + 1, ncl)) {
        const uint64_t v = (uint64_t)dr[l] % p;
        dr[l] = 0;
        if (v == 0 || pivs[l] == NULL) continue;
        const hm_t *piv = pivs[l];
        subtract_multiple_31_bit(dr, piv + ROW_HEADER_WORDS, bs->cf_32[piv[ROW_COEFFS]], piv[ROW_LENGTH], v, p2);
        dr[l] = 0;
        count_reduction(st, piv[ROW_LENGTH]);
    }
    cf32_t *ncf = NULL;
    hm_t *nrow = collect_row(dr, ncl > first ? ncl : first, nc, p, &ncf);
    clear_terms(dr, nrow);
    if (nrow[ROW_LENGTH] > 0) {
        nrow[ROW_MULTIPLIER] = mult;
        nrow[ROW_COEFFS] = i;
        sat->hm[i] = nrow;
        sat->cf_32[i] = ncf;
        return;
    }
    free(nrow);
    free(ncf);
    // φ times this multiplier alone lies in the ideal.
    hm_t *k = new_sparse_row(1);
    k[ROW_HEADER_WORDS] = mult;
    cf32_t *kc = (cf32_t *)checked_malloc(sizeof(cf32_t));
    kc[0] = 1;
    append_kernel_element(kernel, k, kc);
}

// Second phase state: per saturation row index, its pivot's coefficients and the
// combination of multipliers it stands for.
struct combination_table {
    std::vector<cf32_t *> pivcf;
    std::vector<hm_t *> mulh;
    std::vector<cf32_t *> mulcf;
    explicit combination_table(const size_t n) : pivcf(n, NULL), mulh(n, NULL), mulcf(n, NULL) {}
    ~combination_table()
    {
        for (size_t i = 0; i < pivcf.size(); ++i) {
            free(pivcf[i]);
            free(mulh[i]);
            free(mulcf[i]);
        }
    }
};

// Second phase: Gaussian elimination on the reduced rows, tracking for each row the
// combination of multipliers (drm) that it is; a row that vanishes gives its combination.
void find_dependencies(bs_t *sat, const mat_t *mat, bs_t *kernel, hm_t **pivs, stat_t *st)
{
    const uint64_t p = st->fc;
    const int64_t p2 = (int64_t)(p * p);
    const len_t nc = mat->nc;
    const len_t nm = sat->ld;
    std::vector<hm_t *> rows;
    for (bl_t i = 0; i < sat->ld; ++i)
        if (sat->hm[i] != NULL) rows.push_back(sat->hm[i]);
    if (!rows.empty()) qsort(rows.data(), rows.size(), sizeof(hm_t *), matrix_row_mult_cmp_increasing);
    // Indexed by saturation row, so sized by the larger of the two counts.
    combination_table tab((size_t)(nc > nm ? nc : nm) + 1);
    std::vector<int64_t> dr(nc + 1, 0), drm(nm + 1, 0);
    for (hm_t *P : rows) {
        const len_t ri = P[ROW_COEFFS];
        // dr and drm are all zero here: each row clears what it leaves behind.
        scatter(dr.data(), P, sat->cf_32[ri]);
        drm[P[ROW_MULTIPLIER]] = 1;
        len_t piv_col = nc;
        // Invariant: dr and drm entries lie in [0, p²); dr·(columns) = Σ drm[c]·row(c).
        for (len_t l = next_nonzero_entry(dr.data(), P[ROW_HEADER_WORDS], nc); l < nc;
             l = next_nonzero_entry(dr.data(), l + 1, nc)) {
            const uint64_t v = (uint64_t)dr[l] % p;
            dr[l] = (int64_t)v;
            if (v == 0) continue;
            if (pivs[l] == NULL) {
                piv_col = l;
                break;
            }
            const hm_t *piv = pivs[l];
            const len_t R = piv[ROW_COEFFS];
            subtract_multiple_31_bit(dr.data(), piv + ROW_HEADER_WORDS, tab.pivcf[R], piv[ROW_LENGTH], v, p2);
            const hm_t *mh = tab.mulh[R];
            subtract_multiple_31_bit(drm.data(), mh + ROW_HEADER_WORDS, tab.mulcf[R], mh[ROW_LENGTH], v, p2);
            dr[l] = 0;
            count_reduction(st, piv[ROW_LENGTH]);
        }
        cf32_t *mcf = NULL;
        hm_t *mrow = collect_row(drm.data(), 0, nm, p, &mcf);
        clear_terms(drm.data(), mrow);
        mrow[ROW_COEFFS] = ri;
        if (piv_col == nc) {
            // P vanished: its combination is a kernel element, made monic.
            const uint64_t inv = mod_p_inverse_32(mcf[0], (int64_t)p);
            scale(mcf, mrow[ROW_LENGTH], inv, p);
            append_kernel_element(kernel, mrow, mcf);
            continue;
        }
        cf32_t *pcf = NULL;
        hm_t *prow = collect_row(dr.data(), piv_col, nc, p, &pcf);
        clear_terms(dr.data(), prow);
        prow[ROW_MULTIPLIER] = ri;
        prow[ROW_COEFFS] = ri;
        if (pcf[0] != 1) {
            const uint64_t inv = mod_p_inverse_32(pcf[0], (int64_t)p);
            scale(pcf, prow[ROW_LENGTH], inv, p);
            scale(mcf, mrow[ROW_LENGTH], inv, p);
        }
        tab.pivcf[ri] = pcf;
        tab.mulh[ri] = mrow;
        tab.mulcf[ri] = mcf;
        pivs[piv_col] = prow;
    }
    for (len_t c = 0; c < nc; ++c) {
        free(pivs[c]);
        pivs[c] = NULL;
    }
}

} // namespace

void compute_kernel_sat_ff_32(bs_t *sat, mat_t *mat, bs_t *kernel, const bs_t *bs, stat_t *st)
{
    const double ct = cputime();
    const double rt = realtime();
    check_enlarge_basis(kernel, sat->ld, st);
    const len_t nc = mat->nc;
    const int nthrds = st->nthrds > 0 ? st->nthrds : 1;
    hm_t **pivs = (hm_t **)checked_calloc((size_t)nc + 1, sizeof(hm_t *));
    for (len_t k = 0; k < mat->nru; ++k) pivs[mat->rr[k][ROW_HEADER_WORDS]] = mat->rr[k];
    int64_t *dr = (int64_t *)checked_calloc((size_t)nthrds * (nc + 1), sizeof(int64_t));
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
    for (bl_t i = 0; i < sat->ld; ++i)
        reduce_saturation_row(i, dr + (size_t)omp_get_thread_num() * (nc + 1), sat, mat, pivs, kernel, bs, st);
    for (len_t k = 0; k < mat->nru; ++k) {
        pivs[mat->rr[k][ROW_HEADER_WORDS]] = NULL;
        free(mat->rr[k]);
        mat->rr[k] = NULL;
    }
    free(dr);
    printf("        normal form time %12.2f sec\n", realtime() - rt);
    find_dependencies(sat, mat, kernel, pivs, st);
    free(pivs);
    st->la_ctime += cputime() - ct;
    st->la_rtime += realtime() - rt;
}

void copy_kernel_to_matrix(mat_t *mat, bs_t *kernel, const len_t nc)
{
    const len_t n = kernel->ld;
    mat->tr = (hm_t **)checked_realloc(mat->tr, (n ? n : 1) * sizeof(hm_t *));
    memcpy(mat->tr, kernel->hm, (size_t)n * sizeof(hm_t *));
    qsort(mat->tr, n, sizeof(hm_t *), matrix_row_cmp_increasing);
    mat->nr = mat->nrl = n;
    mat->nru = mat->ncl = 0;
    mat->nc = mat->ncr = nc;
}
