// Truncated staircase, subspace and column matrix of the colon parametrization.
#include "tarvik/colon_matrix.h"

#include "tarvik/quotient_internal.h"
#include "tarvik/quotient_matrix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

int32_t *monomial_basis_colon_no_zero(const int64_t nlm, const int64_t nv, const int32_t *lm, const int64_t maxdeg,
                                      int64_t *dquot)
{
    *dquot = 0;
    // Both refusals come before the staircase is built and after *dquot was set to 0, so a caller
    // that gets NULL also reads a dimension of 0.
    for (int64_t i = 0; i < nlm; ++i) {
        int64_t deg = 0;
        for (int64_t j = 0; j < nv; ++j) deg += lm[i * nv + j];
        if (deg == 0 || nv < 1) {
            fprintf(stderr, "Stop\n");
            return NULL;
        }
    }
    // Reached without variables only when nlm is 0, since the loop above then has no pass in which
    // to notice it.
    if (nv < 1) {
        fprintf(stderr, "Stop\n");
        return NULL;
    }
    return monomial_basis_up_to_degree(nlm, nv, lm, maxdeg < 0 ? 0 : maxdeg, dquot);
}

int is_divisible_lexp_without_last_variable(const int32_t *lm, const int64_t nlm, const int32_t *m,
                                            const int64_t nv)
{
    // With t as the only variable no exponent is left to compare, so the condition holds
    // trivially, even for nlm = 0, where the loop below would answer 0.
    if (nv <= 1) return 1;
    for (int64_t i = 0; i < nlm; ++i) {
        // j stops at the first exponent that is too large. With nv = 3, L = (1,0,5) and m =
        // (1,2,0) it reaches nv - 1 = 2 and the answer is 1, although L does not divide m: some
        // multiple of m by a power of t is divisible by L.
        int64_t j = 0;
        while (j < nv - 1 && lm[i * nv + j] <= m[j]) ++j;
        if (j == nv - 1) return 1;
    }
    return 0;
}

static std::string monomial_key(const int32_t *m, const int64_t nv)
{
    // The key is the raw bytes of the exponents with an explicit length, so zero bytes do not cut
    // it short and equal keys mean equal monomials.
    return std::string((const char *)m, (size_t)nv * sizeof(int32_t));
}

// The cases are tried in a fixed order: a product that is itself a row, then a leading monomial of
// B, then a proper multiple of one. Both sub and blm must be increasing in the same monomial
// order, and nv must be at least 1.
colon_rows classify_colon_rows(const int32_t *sub, const int64_t D, const int32_t *blm, const int64_t nb,
                               const int64_t nv)
{
    colon_rows r;
    r.kind.assign((size_t)D, COLON_NONE);
    r.partner.assign((size_t)D, -1);
    std::unordered_map<std::string, int64_t> position;
    for (int64_t i = 0; i < D; ++i) position.emplace(monomial_key(sub + i * nv, nv), i);
    std::vector<int32_t> tb((size_t)nv);
    int64_t cursor = 0;
    for (int64_t i = 0; i < D; ++i) {
        memcpy(tb.data(), sub + i * nv, (size_t)nv * sizeof(int32_t));
        tb[nv - 1]++;
        // Rows increase, so a row equal to t*b_i comes after b_i.
        const auto it = position.find(monomial_key(tb.data(), nv));
        if (it != position.end()) {
            r.kind[i] = COLON_TRIVIAL;
            r.partner[i] = it->second;
            r.ntriv++;
            continue;
        }
        // Multiplying by t keeps the order, so the products increase with i and only the next
        // unused element of B can match. An element that equals no product holds the cursor; later
        // ones then count as extra, nbasis stays below nb, and build_matrixn_colon_no_zero returns
        // NULL.
        if (cursor < nb && memcmp(tb.data(), blm + cursor * nv, (size_t)nv * sizeof(int32_t)) == 0) {
            r.kind[i] = COLON_BASIS;
            r.partner[i] = cursor++;
            r.nbasis++;
            continue;
        }
        // For example b_i = (1,1,1) gives t*b_i = (1,1,2), which the leading monomial (1,0,2)
        // divides without being equal to it. Extras are numbered in row order, and the caller must
        // supply their normal forms in that order.
        for (int64_t b = 0; b < nb; ++b) {
            int64_t j = 0;
            while (j < nv && blm[b * nv + j] <= tb[j]) ++j;
            if (j == nv) {
                r.kind[i] = COLON_EXTRA;
                r.partner[i] = r.nextra++;
                break;
            }
        }
        if (r.kind[i] == COLON_NONE) r.nnone++;
    }
    return r;
}

// Calls put(r, k) for every term k >= first of the row whose monomial is subspace row r.
// Both walks go upward: subspace rows, and the terms from the smallest (the last one).
template <class PUT>
static void for_terms_in_subspace(const hm_t *g, const len_t first, const int32_t *sub, const int64_t D,
                                  const ht_t *bht, const len_t *evi, const int64_t nv, PUT put)
{
    // k is signed because it drops to -1 once the term at index 0 is consumed when first is 0.
    int64_t k = (int64_t)g[ROW_LENGTH] - 1;
    int64_t r = 0;
    // Invariant: every term above k is matched or dropped, every row below r is passed.
    while (k >= (int64_t)first && r < D) {
        // Each pass advances at least one of the two walks, so the cost is at most D plus the
        // number of terms. A row without a matching term gets no call, hence the target must be
        // zeroed beforehand.
        const int c = staircase_row_cmp(sub + r * nv, bht->ev[g[ROW_HEADER_WORDS + k]], evi, (len_t)nv);
        if (c == 0) put(r++, k--);
        else if (c < 0) ++r;
        else --k; // a term between two rows is not in the subspace
    }
}

void copy_poly_in_matrixcol_no_zero(CF_t *row, const int64_t D, const int32_t *sub, const hm_t *g,
                                    const cf32_t *cf, const ht_t *bht, const len_t *evi, const int64_t nv,
                                    const uint32_t fc)
{
    // Term 0 is skipped because it is the product t*b_i being replaced: with leading coefficient
    // 1, t*b_i equals minus the tail modulo the ideal.
    for_terms_in_subspace(g, 1, sub, D, bht, evi, nv, [&](int64_t r, int64_t k) {
        // Zero is kept apart so that entries stay below fc: with fc = 7 a coefficient 3 becomes 4,
        // while 0 stays 0 instead of becoming 7.
        row[r] = cf[k] == 0 ? 0 : fc - cf[k];
    });
}

void copy_extrapoly_in_matrixcol_no_zero(CF_t *row, const int64_t D, const int32_t *sub, const hm_t *nf,
                                         const cf32_t *cf, const ht_t *bht, const len_t *evi, const int64_t nv)
{
    if (nf == NULL) return;
    // A normal form has no leading term to move across, so its terms are taken from index 0 and
    // with their sign unchanged.
    for_terms_in_subspace(nf, 0, sub, D, bht, evi, nv, [&](int64_t r, int64_t k) { row[r] = cf[k]; });
}

static szmat_t *aligned_indices(const size_t count, const char *what)
{
    return (szmat_t *)aligned_zeroed(count, what);
}

// Accepts a pointer to NULL and resets the caller's pointer, so calling it after a failed build or
// twice does nothing.
void free_sp_matfglmcol(sp_matfglmcol_t **matp)
{
    sp_matfglmcol_t *m = *matp;
    if (m == NULL) return;
    free(m->dense_mat);
    free(m->triv_idx);
    free(m->triv_pos);
    free(m->dense_idx);
    free(m->zero_idx);
    free(m->dst);
    free(m);
    *matp = NULL;
}

sp_matfglmcol_t *build_matrixn_colon_no_zero(const int32_t *sub, const int64_t D, const colon_rows &rows,
                                             const std::vector<const hm_t *> &B, const bs_t *bs,
                                             const std::vector<const hm_t *> &extra, const bs_t *tbr,
                                             const ht_t *bht, const len_t *evi, const int64_t nv,
                                             const uint32_t fc)
{
    const int64_t nrows = (int64_t)B.size() + rows.nextra;
    // Every row has exactly one kind, and the kinds fill the allocations exactly.
    if (rows.nnone > 0 || nrows > D || rows.ntriv != D - nrows || rows.nbasis + rows.nextra != nrows ||
        (int64_t)extra.size() != rows.nextra) {
        fprintf(stderr, "One should not arrive here (build_matrix)\n");
        return NULL;
    }
    sp_matfglmcol_t *m = (sp_matfglmcol_t *)calloc(1, sizeof(sp_matfglmcol_t));
    m->charac = fc;
    m->ncols = (szmat_t)D;
    m->nrows = (szmat_t)nrows;
    m->nzero = 0;
    // With D = 5, two basis rows and one extra row, nrows is 3: the dense part has 15 entries and
    // the two trivial rows are stored as index pairs only.
    m->dense_mat = aligned_zeroed((size_t)D * nrows, "dense_mat");
    m->triv_idx = aligned_indices((size_t)(D - nrows), "triv_idx");
    m->triv_pos = aligned_indices((size_t)(D - nrows), "triv_pos");
    m->dense_idx = aligned_indices((size_t)nrows, "dense_idx");
    m->dst = aligned_indices((size_t)nrows, "dst");
    m->zero_idx = NULL;
    int64_t t = 0, d = 0;
    for (int64_t i = 0; i < D; ++i) {
        if (rows.kind[i] == COLON_TRIVIAL) {
            m->triv_idx[t] = (szmat_t)i;
            // Row i of the multiplication is a unit vector, so the position of its single 1 is all
            // that is recorded.
            m->triv_pos[t++] = (szmat_t)rows.partner[i];
            continue;
        }
        CF_t *row = m->dense_mat + (size_t)d * D;
        m->dense_idx[d] = (szmat_t)i;
        if (rows.kind[i] == COLON_BASIS) {
            const hm_t *g = B[rows.partner[i]];
            copy_poly_in_matrixcol_no_zero(row, D, sub, g, bs->cf_32[g[ROW_COEFFS]], bht, evi, nv, fc);
        } else {
            const hm_t *nf = extra[rows.partner[i]];
            // NULL stands for a normal form equal to zero and the row keeps its zeros from the
            // allocation. The test has to come first because nf[ROW_COEFFS] is read to form the
            // argument.
            if (nf != NULL) copy_extrapoly_in_matrixcol_no_zero(row, D, sub, nf, tbr->cf_32[nf[ROW_COEFFS]], bht, evi, nv);
        }
        // Counts the zeros at the end of the row: (3,0,5,0,0) gives 2, and a row of zeros gives D.
        int64_t z = 0;
        while (z < D && row[D - 1 - z] == 0) ++z;
        m->dst[d++] = (szmat_t)z;
    }
    return m;
}
