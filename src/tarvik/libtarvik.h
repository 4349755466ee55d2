/* libtarvik: the solver and the Groebner basis engine as a C library.

   Inputs are flat arrays; results are arrays allocated through an allocation function of
   the caller (it takes a byte count) and released through the caller's release function.

   Threads: the engine keeps one process-wide table of operations. Every entry below takes
   one process-wide lock for its whole run, so calls that overlap (from several threads of
   the host) run one after the other. The caller's allocation and release functions must
   not call an entry themselves.

   Processor: the kernels need AVX2, FMA and BMI2. Every entry checks for them (once per
   process); without them it writes "This processor lacks AVX2, FMA or BMI2." to standard
   error and returns its failure result.

   Failures: no C++ exception leaves an entry; running out of memory inside the engine or
   in the caller's allocation function gives the entry's failure result. These conditions
   still end the process with status 1, as the engine specifies:
   - f4_julia, initialize_gba_input_data and the one-shot routes: invalid parameters that
     the engine refuses ("Bad input data, stopped computation.", "error: Too large
     elimination block.");
   - tarvik_julia: routes that are not part of this build inside the solver (their "not
     available yet" line);
   - every entry: a failure of the system allocator inside the engine ("Out of memory:
     could not allocate ... bytes.").
   export_results_from_gba and the one-shot routes refuse a signature-based basis with a
   message and their failure result. */
#ifndef LIBTARVIK_H
#define LIBTARVIK_H

#include <stddef.h>
#include <stdint.h>

#include <gmp.h>

#include "tarvik/tarvik_records.h"

/* Opaque records of the engine and the change of ordering. */
typedef struct bs_t bs_t;
typedef struct ht_t ht_t;
typedef struct stat_t stat_t;
typedef struct param_t param_t;

#if defined(__GNUC__)
#define TARVIK_EXPORT __attribute__((visibility("default")))
#else
#define TARVIK_EXPORT
#endif

#ifdef __cplusplus
#ifdef TARVIK_LIBRARY_BUILD
/* Inside the library the C entries live beside the engine's C++ functions of the same
   names; the namespace keeps the two declarations apart (the symbols are the C names). */
namespace tarvik_c_entries {
#endif
extern "C" {
#endif

/* Solves a system: copies it, runs the solver and returns the dimension, the rational
   parametrization and the real solution boxes. cfs: over a prime field one int32_t
   residue per term; over the rationals (field_char 0) two pointers to GMP integers per
   term, numerator then denominator. The answer text goes to output_file (appended) or,
   when it is null, to standard output. mon_order is not used.
   Every output pointer is set; arrays that carry nothing are null:
   - *rp_dim: 0 finitely many solutions, 1 infinitely many, -1 genericity retries
     exhausted, -2 no result (e.g. a route that is not part of this build), -3 invalid
     input or a failed allocation;
   - a negative *rp_dim gives *rp_ld = -1 and no parametrization;
   - otherwise *rp_ld is the number of polynomials of the parametrization, *rp_dquot the
     dimension of the quotient and *rp_var_namesp the system's *rp_nr_vars names (an
     array of strings and each string allocated through mallocp);
   - with *rp_dim 0 and *rp_dquot > 0: *rp_lens = [len(elim), len(denom), len(coord_0) + 1,
     ...], *rp_cfs the coefficients by increasing degree, each coordinate followed by its
     integer c_i (x_i = -coord_i(t) / (c_i * denom(t))). Over a prime field these are the
     residues of the modular parametrization, with denominator 1 and every c_i 1;
   - *rp_cfs_linear_form: when a linear form was added, its coefficients (one integer per
     input variable), else null;
   - over the rationals, *n_real_sols boxes of v coordinates (v = nr_vars): the pair of
     coordinate j of box i at positions 2*(i*v + j) and 2*(i*v + j) + 1 of
     *real_sols_num (lower end val_do, upper end val_up) and of *real_sols_den (their
     exponents k_do, k_up): the interval [val_do / 2^k_do, val_up / 2^k_up].
   Every GMP integer in an output array is initialised; the caller clears them (mpz_clear)
   before releasing the arrays. Release: free_tarvik_julia_result_data for *rp_lens,
   *rp_cfs, *real_sols_num and *real_sols_den; the caller's release function for
   *rp_cfs_linear_form and for the names (each string, then the array). Arrays that a
   failed allocation left set are released the same way. */
TARVIK_EXPORT void tarvik_julia(void *(*mallocp)(size_t), int32_t *rp_ld, int32_t *rp_nr_vars, int32_t *rp_dim,
                                int32_t *rp_dquot, int32_t **rp_lens, char ***rp_var_namesp,
                                mpz_t **rp_cfs_linear_form, mpz_t **rp_cfs, int32_t *n_real_sols,
                                mpz_t **real_sols_num, int32_t **real_sols_den, const int32_t *lens,
                                const int32_t *exps, const void *cfs, const char *const *var_names,
                                const char *output_file, uint32_t field_char, int32_t mon_order,
                                int32_t elim_block_len, int32_t nr_vars, int32_t nr_gens, int32_t initial_hts,
                                int32_t nr_threads, int32_t max_nr_pairs, int32_t reset_ht, int32_t la_option,
                                int32_t use_signatures, int32_t print_gb, int32_t get_param,
                                int32_t genericity_handling, int32_t precision, int32_t info_level);

/* Passes every non-null array to freep and sets its pointer to null, for either field.
   The GMP integers inside *res_cf and *sols_num must be cleared first. res_ld and
   nr_sols are not used. */
TARVIK_EXPORT void free_tarvik_julia_result_data(void (*freep)(void *), int32_t **res_len, mpz_t **res_cf,
                                                 mpz_t **sols_num, int32_t **sols_den, int64_t res_ld,
                                                 int64_t nr_sols, int64_t field_char);

/* The reduced Groebner basis: *bld elements, (*blen)[i] terms each, nr_vars int32_t
   exponents per term in *bexp, coefficients in *bcf (int32_t residues over a prime field,
   GMP integers over the rationals). Returns the total number of terms, or -1 on failure
   (no basis; arrays that were allocated before the failure are still handed back). */
TARVIK_EXPORT int64_t f4_julia(void *(*mallocp)(size_t), int32_t *bld, int32_t **blen, int32_t **bexp,
                               void **bcf, const int32_t *lens, const int32_t *exps, const void *cfs,
                               uint32_t field_char, int32_t mon_order, int32_t elim_block_len, int32_t nr_vars,
                               int32_t nr_gens, int32_t ht_size, int32_t nr_threads, int32_t max_nr_pairs,
                               int32_t reset_ht, int32_t la_option, int32_t reduce_gb, int32_t pbm_file,
                               int32_t info_level);

/* Passes every non-null array to freep and sets its pointer to null, for either field.
   Over the rationals the integers of *bcf must be cleared first. */
TARVIK_EXPORT void free_f4_julia_result_data(void (*freep)(void *), int32_t **blen, int32_t **bexp, void **bcf,
                                             int64_t ngens, int64_t field_char);

/* The engine sequence. initialize_gba_input_data: 1 with new records in *bsp, *bhtp,
   *stp; 0 when validation fails; -1 when every generator is invalid (nothing handed back
   on 0 and -1). core_gba: 1 on success, 0 on failure. export_results_from_gba: the total
   number of terms (-1 on failure), the basis in the format of f4_julia. Afterwards the
   caller releases free_shared_hash_data(*bhtp), free_hash_table(bhtp), free_basis(bsp) and
   free(*stp). */
TARVIK_EXPORT int initialize_gba_input_data(bs_t **bsp, ht_t **bhtp, stat_t **stp, const int32_t *lens,
                                            const int32_t *exps, void *cfs, uint32_t field_char,
                                            int32_t mon_order, int32_t elim_block_len, int32_t nr_vars,
                                            int32_t nr_gens, int32_t nr_nf, int32_t ht_size, int32_t nr_threads,
                                            int32_t max_nr_pairs, int32_t reset_ht, int32_t la_option,
                                            int32_t use_signatures, int32_t reduce_gb, int32_t pbm_file,
                                            int32_t info_level);
TARVIK_EXPORT int core_gba(bs_t **bsp, ht_t **bhtp, stat_t **stp);
TARVIK_EXPORT int64_t export_results_from_gba(int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf,
                                              void *(*mallocp)(size_t), bs_t **bsp, ht_t **bhtp, stat_t **stp);
TARVIK_EXPORT void free_shared_hash_data(ht_t *ht);
TARVIK_EXPORT void free_hash_table(ht_t **htp);
TARVIK_EXPORT void free_basis(bs_t **bsp);

/* One-shot solving over the prime field gens->field_char. *bparam is always set; it stays
   null while the block change of ordering is unfinished. Results: 0 done (a quotient of
   dimension 1 gives no parametrization), 1 no multiplication matrix for a positive
   dimension, 2 not zero-dimensional, 3 the unit ideal, -1 failure (including the
   unfinished block change of ordering). */
TARVIK_EXPORT int tarvik_ff(param_t **bparam, data_gens_ff_t *gens, int32_t initial_hts, int32_t nr_threads,
                            int32_t max_pairs, int32_t elim_block_len, int32_t update_ht, int32_t la_option,
                            int32_t info_level, files_gb *files);
/* The same over the engine sequence; the reduced basis is handed back in *bld, *blen,
   *bexp, *bcf (allocated with malloc, the caller frees them) and written to
   files->out_file (standard output when null) when print_gb > 0. A quotient of dimension
   1 returns -1. */
TARVIK_EXPORT int tarvik_ff_alloc(param_t **bparam, int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf,
                                  data_gens_ff_t *gens, int32_t initial_hts, int32_t nr_threads, int32_t max_pairs,
                                  int32_t elim_block_len, int32_t update_ht, int32_t la_option,
                                  int32_t use_signatures, int32_t info_level, int32_t print_gb, files_gb *files);
/* tarvik_ff on a system over the rationals (gens->mpz_cfs) reduced modulo prime:
   num * den^-1 mod prime per term; a prime that divides a denominator is refused (-1).
   The record is left as it was given. */
TARVIK_EXPORT int modular_run_tarvik(param_t **bparam, data_gens_ff_t *gens, int32_t initial_hts,
                                     int32_t nr_threads, int32_t max_pairs, int32_t elim_block_len,
                                     int32_t update_ht, int32_t la_option, int32_t info_level, files_gb *files,
                                     uint32_t prime);

#ifdef __cplusplus
}
#ifdef TARVIK_LIBRARY_BUILD
}
#endif
#endif

#endif
