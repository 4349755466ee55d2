// Echelon form of a signature matrix: rows in increasing signature order, each reduced only
// by the rows of smaller signature kept before it.
#include "kelvo/la_special.h"

#include "kelvo/la.h"
#include "kelvo/memory.h"
#include "kelvo/sba.h"

#include <cstring>

// Turns a matrix into monic rows with distinct leading columns, compacted in place, and records a
// syzygy for each row that vanishes. The driver takes rows in their given order and either keeps
// one as loaded or spreads it into the dense accumulator dr for the row kernel. The kernel
// eliminates from left to right with the pivot table and writes row and coefficients into slot ri.
// Both share dr, which the driver must clear between rows, and pivots enter the table only once
// normalised.
hm_t *sba_reduce_dense_row_by_known_pivots_sparse_31_bit(int64_t *dr, smat_t *smat, hm_t *const *pivs,
                                                          const hi_t dpiv, const hm_t sm, const len_t si,
                                                          const len_t ri, stat_t *st)
{
    const len_t nc = smat->nc;
    free(smat->cr[ri]);
    smat->cr[ri] = NULL;
    if (dpiv >= nc) return NULL;
    const uint64_t p = st->fc;
    const int64_t p2 = (int64_t)(p * p);
    len_t start = nc;
    uint64_t nred = 0;
    // Invariant: entries lie in [0, p²); visited entries are reduced and hold no pivot.
    for (len_t l = next_nonzero_entry(dr, dpiv, nc); l < nc; l = next_nonzero_entry(dr, l + 1, nc)) {
        const uint64_t v = (uint64_t)dr[l] % p;
        dr[l] = (int64_t)v;
        if (v == 0) continue;
        const hm_t *piv = pivs[l];
        if (piv == NULL) {
            if (start == nc) start = l;
            // A row whose leading column has no pivot is taken as loaded.
            if (l == dpiv) break;
            continue;
        }
        // Pivots have lead 1, so v times the pivot cancels column l. With p = 7, v = 3, a
        // coefficient 5 and an entry 2, 2 - 15 = -13 becomes 36 after adding 49, still 1 mod 7.
        subtract_multiple_31_bit(dr, piv + SIG_ROW_HEADER_WORDS, smat->cc32[piv[SIG_ROW_COEFFS]],
                                 piv[SIG_ROW_LENGTH], v, p2);
        dr[l] = 0;
        nred++;
        st->application_nr_mult += piv[SIG_ROW_LENGTH] / 1000.0;
        st->application_nr_add += piv[SIG_ROW_LENGTH] / 1000.0;
    }
    st->application_nr_red += nred;
    if (start == nc) return NULL;
    len_t n = 0;
    // After the early break, later columns are still unreduced. Reducing them here before counting
    // keeps multiples of p out of the row.
    for (len_t c = next_nonzero_entry(dr, start, nc); c < nc; c = next_nonzero_entry(dr, c + 1, nc)) {
        dr[c] = (int64_t)((uint64_t)dr[c] % p);
        n += dr[c] != 0;
    }
    hm_t *row = (hm_t *)checked_malloc((SIG_ROW_HEADER_WORDS + (size_t)n) * sizeof(hm_t));
    cf32_t *cf = (cf32_t *)checked_malloc((n ? n : 1) * sizeof(cf32_t));
    len_t k = 0;
    for (len_t c = next_nonzero_entry(dr, start, nc); c < nc && k < n; c = next_nonzero_entry(dr, c + 1, nc)) {
        row[SIG_ROW_HEADER_WORDS + k] = c;
        cf[k++] = (cf32_t)dr[c];
    }
    row[SIG_ROW_MONOMIAL] = sm;
    row[SIG_ROW_INDEX] = si;
    row[SIG_ROW_COEFFS] = ri;
    row[SIG_ROW_UNROLL_REST] = n % 4;
    row[SIG_ROW_LENGTH] = n;
    smat->cr[ri] = row;
    smat->cc32[ri] = cf;
    return row;
}

// Output slot ri never passes input slot i, so storing a result cannot overwrite an unread row.
void sba_linear_algebra_ff_32(smat_t *smat, crit_t *syz, stat_t *st, const ht_t *ht)
{
    const double ct = cputime();
    const double rt = realtime();
    const len_t nc = smat->nc;
    const uint64_t p = st->fc;
    smat->cc32 = (cf32_t **)checked_realloc(smat->cc32, (smat->cld ? smat->cld : 1) * sizeof(cf32_t *));
    memset(smat->cc32, 0, (smat->cld ? smat->cld : 1) * sizeof(cf32_t *));
    hm_t **pivs = (hm_t **)checked_calloc((size_t)nc + 1, sizeof(hm_t *));
    int64_t *dr = (int64_t *)checked_calloc((size_t)nc + 1, sizeof(int64_t));
    len_t ri = 0;
    // Invariant: dr is all zero at the start of every row; the row kernel leaves nonzero
    // entries only in the columns of its result.
    for (len_t i = 0; i < smat->cld; ++i) {
        hm_t *row = smat->cr[i];
        const cf32_t *cf = smat->pc32[row[SIG_ROW_COEFFS]];
        const hm_t *t = row + SIG_ROW_HEADER_WORDS;
        const len_t len = row[SIG_ROW_LENGTH];
        const hm_t sm = row[SIG_ROW_MONOMIAL];
        const len_t si = row[SIG_ROW_INDEX];
        // An empty row gets nc, which makes the kernel return NULL, so it too ends as a syzygy.
        const hi_t dpiv = len > 0 ? t[0] : nc;
        hm_t *res;
        // When ri equals i, the kernel frees this same slot; clearing it first prevents a double
        // free of row.
        smat->cr[i] = NULL;
        if (dpiv < nc && pivs[dpiv] == NULL) {
            // The kernel would take this row as loaded: no dense pass is needed.
            res = row;
            row[SIG_ROW_COEFFS] = ri;
            // The row needs its own copy because normalisation writes in place and the pc32 arrays
            // are freed at the end.
            cf32_t *own = (cf32_t *)checked_malloc((len ? len : 1) * sizeof(cf32_t));
            memcpy(own, cf, (size_t)len * sizeof(cf32_t));
            smat->cr[ri] = row;
            smat->cc32[ri] = own;
        } else {
            for (len_t j = 0; j < len; ++j) dr[t[j]] = cf[j];
            free(row);
            res = sba_reduce_dense_row_by_known_pivots_sparse_ff_32(dr, smat, pivs, dpiv, sm, si, ri, st);
            // A NULL result needs no clearing, since every visited entry was already reduced to
            // zero.
            if (res != NULL)
                for (len_t j = 0; j < res[SIG_ROW_LENGTH]; ++j) dr[res[SIG_ROW_HEADER_WORDS + j]] = 0;
        }
        if (res == NULL) {
            // ri stays put, so the next surviving row takes this slot.
            add_syzygy_schreyer(syz, sm, si, ht);
            continue;
        }
        cf32_t *rc = smat->cc32[ri];
        if (rc[0] != 1) {
            // With p = 7 and lead 3 the inverse is 5: the lead becomes 15 mod 7 = 1 and a
            // coefficient 2 becomes 3.
            const uint64_t inv = mod_p_inverse_32(rc[0], (int64_t)p);
            for (len_t j = 0; j < res[SIG_ROW_LENGTH]; ++j) rc[j] = (cf32_t)((rc[j] * inv) % p);
        }
        pivs[res[SIG_ROW_HEADER_WORDS]] = res;
        ri++;
    }
    for (len_t j = 0; j < smat->pld; ++j) {
        free(smat->pc32[j]);
        smat->pc32[j] = NULL;
    }
    free(pivs);
    free(dr);
    // Must precede the update of cld: 10 rows with 7 kept give nz = 3.
    smat->nz = smat->cld - ri;
    smat->cld = ri;
    st->num_zerored += smat->nz;
    st->la_ctime += cputime() - ct;
    st->la_rtime += realtime() - rt;
}
