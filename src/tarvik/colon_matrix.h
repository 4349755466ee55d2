// The matrix of multiplication by the last variable t on a truncated staircase, for the
// parametrization of a colon ideal I : phi.
#pragma once

#include "fglm/data_fglm.h"
#include "kelvo/data.h"

#include <cstdint>
#include <vector>

// The staircase of the nlm leading monomials (nv exponents each) up to total degree maxdeg,
// in increasing degree reverse lexicographical order; NULL after "Stop\n" when a leading
// monomial is 1 (or there is no variable).
int32_t *monomial_basis_colon_no_zero(const int64_t nlm, const int64_t nv, const int32_t *lm, const int64_t maxdeg,
                                      int64_t *dquot);
// 1 when some leading monomial L satisfies L_j <= m_j for every j < nv - 1 (t ignored).
int is_divisible_lexp_without_last_variable(const int32_t *lm, const int64_t nlm, const int32_t *m,
                                            const int64_t nv);

// How row b_i of the subspace is multiplied by t: t*b_i is a later row (partner j), the
// leading monomial of the element partner of B, a monomial with an extra normal form
// (partner its number), or none of these.
enum colon_row_kind : uint8_t { COLON_TRIVIAL, COLON_BASIS, COLON_EXTRA, COLON_NONE };
struct colon_rows {
    std::vector<uint8_t> kind;
    std::vector<int64_t> partner;
    int64_t ntriv = 0, nbasis = 0, nextra = 0, nnone = 0;
};
// blm: the leading monomials of B, in the order of B.
colon_rows classify_colon_rows(const int32_t *sub, const int64_t D, const int32_t *blm, const int64_t nb,
                               const int64_t nv);

// Entries p - c of the tail terms c*m of element g whose m is a subspace row.
void copy_poly_in_matrixcol_no_zero(CF_t *row, const int64_t D, const int32_t *sub, const hm_t *g,
                                    const cf32_t *cf, const ht_t *bht, const len_t *evi, const int64_t nv,
                                    const uint32_t fc);
// Coefficients of the terms of a normal form whose monomial is a subspace row.
void copy_extrapoly_in_matrixcol_no_zero(CF_t *row, const int64_t D, const int32_t *sub, const hm_t *nf,
                                         const cf32_t *cf, const ht_t *bht, const len_t *evi, const int64_t nv);

// The matrix (nrows = |B| + E) from the rows' kinds, the elements of B (basis rows) and the
// normal forms of the E extra monomials; NULL after a message on standard error when the
// rows do not fit it.
sp_matfglmcol_t *build_matrixn_colon_no_zero(const int32_t *sub, const int64_t D, const colon_rows &rows,
                                             const std::vector<const hm_t *> &B, const bs_t *bs,
                                             const std::vector<const hm_t *> &extra, const bs_t *tbr,
                                             const ht_t *bht, const len_t *evi, const int64_t nv,
                                             const uint32_t fc);
void free_sp_matfglmcol(sp_matfglmcol_t **matp);
