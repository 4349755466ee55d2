// From a zero-dimensional basis modulo p to what the change of ordering consumes: the
// staircase, the linear elements and the multiplication matrix of the last variable.
#pragma once

#include "fglm/data_fglm.h"
#include "kelvo/data.h"

#include <cstdint>
#include <vector>

int32_t *monomial_basis(const int64_t length, const int64_t nvars, const int32_t *bexp_lm, int64_t *dquot);
int32_t *monomial_basis_enlarged(const int64_t length, const int64_t nvars, const int32_t *bexp_lm,
                                 int64_t *dquot);
// The staircase levels of total degree at most max_deg (>= 0).
int32_t *monomial_basis_up_to_degree(const int64_t length, const int64_t nvars, const int32_t *bexp_lm,
                                     const int64_t max_deg, int64_t *dquot);
int32_t *get_lead_monomials(const int32_t *bld, const int32_t *blen, const int32_t *bexp, const int32_t nvars);

// Exponents of the listed leading monomials of a hashed basis, nv per element.
int32_t *leading_monomials_of_basis(const bs_t *bs, const ht_t *ht);

typedef void (*check_and_set_linear_poly_fn)(int64_t *nlins_ptr, uint64_t *linvars, uint32_t **lineqs_ptr,
                                             const ht_t *bht, const int32_t *bexp_lm, const bs_t *bs);
typedef void (*set_linear_poly_fn)(const int64_t nlins, uint32_t *lineqs, const uint64_t *linvars,
                                   const ht_t *bht, const int32_t *bexp_lm, const bs_t *bs);
typedef void (*copy_poly_in_matrix_from_bs_fn)(sp_matfglm_t *matrix, const len_t nrows, const bs_t *bs,
                                               const ht_t *ht, const len_t idx, const len_t len,
                                               const len_t start, const len_t pos, const int32_t *lmb,
                                               const int nv, const uint32_t fc);

extern check_and_set_linear_poly_fn check_and_set_linear_poly;
extern set_linear_poly_fn set_linear_poly;
extern copy_poly_in_matrix_from_bs_fn copy_poly_in_matrix_from_bs;
void set_linear_function_pointer(const uint32_t fc);

void check_and_set_linear_poly_8(int64_t *nlins_ptr, uint64_t *linvars, uint32_t **lineqs_ptr, const ht_t *bht,
                                 const int32_t *bexp_lm, const bs_t *bs);
void check_and_set_linear_poly_16(int64_t *nlins_ptr, uint64_t *linvars, uint32_t **lineqs_ptr, const ht_t *bht,
                                  const int32_t *bexp_lm, const bs_t *bs);
void check_and_set_linear_poly_32(int64_t *nlins_ptr, uint64_t *linvars, uint32_t **lineqs_ptr, const ht_t *bht,
                                  const int32_t *bexp_lm, const bs_t *bs);
void set_linear_poly_8(const int64_t nlins, uint32_t *lineqs, const uint64_t *linvars, const ht_t *bht,
                       const int32_t *bexp_lm, const bs_t *bs);
void set_linear_poly_16(const int64_t nlins, uint32_t *lineqs, const uint64_t *linvars, const ht_t *bht,
                        const int32_t *bexp_lm, const bs_t *bs);
void set_linear_poly_32(const int64_t nlins, uint32_t *lineqs, const uint64_t *linvars, const ht_t *bht,
                        const int32_t *bexp_lm, const bs_t *bs);
void check_and_set_linear_poly_non_hashed(int64_t *nlins_ptr, uint64_t *linvars, uint32_t **lineqs_ptr,
                                          const int32_t *bld, const int32_t *bexp_lm, const int32_t *blen,
                                          const int32_t *bexp, const int32_t *bcf, const int64_t nvars);

void copy_poly_in_matrix_from_bs_8(sp_matfglm_t *matrix, const len_t nrows, const bs_t *bs, const ht_t *ht,
                                   const len_t idx, const len_t len, const len_t start, const len_t pos,
                                   const int32_t *lmb, const int nv, const uint32_t fc);
void copy_poly_in_matrix_from_bs_16(sp_matfglm_t *matrix, const len_t nrows, const bs_t *bs, const ht_t *ht,
                                    const len_t idx, const len_t len, const len_t start, const len_t pos,
                                    const int32_t *lmb, const int nv, const uint32_t fc);
void copy_poly_in_matrix_from_bs_32(sp_matfglm_t *matrix, const len_t nrows, const bs_t *bs, const ht_t *ht,
                                    const len_t idx, const len_t len, const len_t start, const len_t pos,
                                    const int32_t *lmb, const int nv, const uint32_t fc);

// The matrix of a hashed basis, with its refill arrays; NULL when the staircase is not generic.
sp_matfglm_t *build_matrixn_from_bs_trace(len_t **bdiv_xn, len_t **blen_gb_xn, len_t **bstart_cf_gb_xn,
                                          const int32_t *lmb, const int64_t dquot, const bs_t *bs,
                                          const ht_t *ht, const int32_t *bexp_lm, const int nv,
                                          const uint32_t fc, const int info_level);
// Refills a matrix of the learning run's shape for the basis of another prime; 0 when the
// staircase does not fit (the matrix then stays allocated and unusable for this prime).
int build_matrixn_from_bs_trace_application(sp_matfglm_t *matrix, const len_t *div_xn, len_t *len_gb_xn,
                                            len_t *start_cf_gb_xn, const int32_t *lmb, const int64_t dquot,
                                            const bs_t *bs, const ht_t *ht, const int32_t *bexp_lm,
                                            const int nv, const uint32_t fc);
sp_matfglm_t *build_matrixn(const int32_t *lmb, const int64_t dquot, const int32_t bld, const int32_t *blen,
                            const int32_t *bexp, const int32_t *bcf, const int32_t *bexp_lm, const int nv,
                            const uint32_t fc);
void copy_extrapoly_in_vector_no_zero(CF_t *vector, const len_t ncols, const int32_t *lmb, const len_t pos,
                                      const bs_t *tbr, const ht_t *bht, const len_t *evi, const len_t nv);

// Where each coefficient of a basis goes, for every basis with the terms of one reference
// basis: built once from it, then each further prime only scatters its coefficients.
struct scatter_layout_t {
    std::vector<bl_t> element;   // per row: the basis element it reads
    std::vector<uint32_t> term;  // per entry: the element's term ...
    std::vector<uint32_t> pos;   // ... and where its coefficient goes in the row
    std::vector<size_t> start;   // row r owns the entries start[r] .. start[r + 1]
};
struct quotient_layout_t {
    std::vector<szmat_t> triv_idx, triv_pos, dense_idx;
    scatter_layout_t dense;      // dense rows of the multiplication matrix
    scatter_layout_t linear;     // rows of the linear elements
};
// NULL when the staircase does not fit bs or the layout would not give the walk's matrix.
quotient_layout_t *build_quotient_layout(const sp_matfglm_t *shape, const len_t *div_xn, const int32_t *lmb,
                                         const int64_t dquot, const bs_t *bs, const ht_t *ht,
                                         const int32_t *bexp_lm, const int nv, const uint32_t fc,
                                         const int64_t nlins, const uint64_t *linvars);
void free_quotient_layout(quotient_layout_t **qp);
// The refill of build_matrixn_from_bs_trace_application and of set_linear_poly for a basis
// with the reference basis' terms.
void fill_matrix_by_layout(sp_matfglm_t *m, const quotient_layout_t *q, const bs_t *bs, const uint32_t fc);
void record_linear_layout(scatter_layout_t *lin, const int64_t nlins, const uint64_t *linvars, const ht_t *bht,
                          const bs_t *bs);
void fill_linear_rows_by_layout(uint32_t *lineqs, const int64_t nlins, const int64_t nv, const scatter_layout_t *lin,
                                const bs_t *bs, const uint32_t fc);

void free_sp_matfglm(sp_matfglm_t **matp);
// count zeroed residues, 32-byte aligned; "Problem when allocating matrix->what" and status 1
// when that fails.
CF_t *aligned_zeroed(const size_t count, const char *what);
