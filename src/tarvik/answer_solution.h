// The answer of a solving run: no solution, infinitely many, or a parametrization and/or
// the real solution boxes.
#pragma once

#include "fglm/data_fglm.h"
#include "tarvik/mpz_param.h"
#include "tarvik/real_boxes.h"
#include "tarvik/tarvik-data.h"

// Both return 0 when the answer could not be written (reported on standard error).
int display_output(const int code, const int32_t dim, const int64_t dquot, const files_gb *files,
                   const data_gens_ff_t *gens, const param_t *param, mpz_param_t mpz_param, const int32_t get_param,
                   const int64_t *nb_real_roots_ptr, real_point_t *const *real_pts_ptr, const int32_t info_level);
int manage_output(const int code, const int32_t dim, const int64_t dquot, const files_gb *files,
                  const data_gens_ff_t *gens, const param_t *param, mpz_param_t mpz_param, const int32_t get_param,
                  const int64_t *nb_real_roots_ptr, real_point_t *const *real_pts_ptr, const int32_t info_level);
void mpz_param_out_str(FILE *file, const data_gens_ff_t *gens, const int64_t dquot, const mpz_param_t mpz_param,
                       const param_t *param);
