// The C entries of libtarvik. This file is compiled without AVX2/FMA/BMI2 (see
// CMakeLists.txt): an entry must be able to refuse an old processor before any kernel
// runs. Every entry checks the processor, takes the process-wide entry lock (the table
// of engine operations is global) and turns exceptions into its failure result.
#include "fglm/libfglm.h"
#include "kelvo/basis.h"
#include "kelvo/cpu_check.h"
#include "kelvo/engine_ops.h"
#include "kelvo/export.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/thread_bound.h"
#include "rimbel/librimbel.h"
#include "tarvik/dispatcher.h"
#include "tarvik/one_shot_ff.h"

#define TARVIK_LIBRARY_BUILD
#include "tarvik/libtarvik.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The test runs once, on the first call, and its result is kept; the message is printed again at
// each refused call.
bool processor_is_usable(void)
{
    static const bool usable = vector_unit_present() != 0;
    if (!usable) report_missing_vector_unit();
    return usable;
}

// The mutex is built on first use, so it exists even for a call made during another unit's static
// initialisation. It is not recursive: a body run by guarded_entry must not call a locking entry
// of this library.
std::mutex &entry_lock(void)
{
    static std::mutex lock;
    return lock;
}

// Runs body under the entry lock; failure is the result when the processor is unusable
// or an exception ends the body.
template <class R, class F> R guarded_entry(const R failure, F &&body)
{
    if (!processor_is_usable()) return failure;
    std::lock_guard<std::mutex> hold(entry_lock());
    try {
        return body();
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "Out of memory.\n");
    } catch (...) {
        fprintf(stderr, "Internal error: unexpected exception.\n");
    }
    return failure;
}

// Overload for bodies without a result, chosen by the single argument. The 0 passed on serves for
// both outcomes, so the caller can tell a failure from success only by what body wrote.
template <class F> void guarded_entry(F &&body)
{
    guarded_entry(0, [&] {
        body();
        return 0;
    });
}

} // namespace

// ---------------------------------------------------------------- tarvik_julia

namespace {

// The caller's allocation; NULL (with a message) when it fails.
void *caller_allocation(void *(*mallocp)(size_t), const size_t size)
{
    void *p = mallocp(size > 0 ? size : 1);
    if (p == NULL) fprintf(stderr, "The caller's allocation function failed for %zu bytes.\n", size);
    return p;
}

// The work records of one solver run, released in every case.
struct solver_run {
    data_gens_ff_t *gens = NULL;
    mpz_param_t mpz_param;
    param_t *param = NULL;
    // The common length of real_roots and real_pts; the destructor releases both with it.
    int64_t nb_real_roots = 0;
    interval *real_roots = NULL;
    real_point_t *real_pts = NULL;
    solver_run()
    {
        mpz_param_init(mpz_param);
        // Routes that end early set neither: no result, no quotient.
        mpz_param->dim = -2;
        mpz_param->dquot = -1;
    }
    // Runs on return and when an exception leaves run_tarvik_julia, so that function has no
    // release calls of its own. Pass the record by reference: a copy would release the same
    // pointers twice.
    ~solver_run()
    {
        if (param != NULL) free_fglm_param(param);
        mpz_param_clear(mpz_param);
        free_real_points(real_pts, nb_real_roots);
        if (real_roots != NULL) free_intervals(real_roots, (uint64_t)nb_real_roots);
        free_data_gens(&gens);
    }
};

// The caller's result slots, not the results. The methods are const because they write through the
// pointers and leave the pointers alone. tarvik_julia fills this struct by position, so a change
// in the order of the fields must be repeated there.
struct julia_outputs {
    int32_t *rp_ld, *rp_nr_vars, *rp_dim, *rp_dquot;
    int32_t **rp_lens;
    char ***rp_var_namesp;
    mpz_t **rp_cfs_linear_form, **rp_cfs;
    int32_t *n_real_sols;
    mpz_t **real_sols_num;
    int32_t **real_sols_den;

    // Only *rp_dim and *rp_ld are overwritten; arrays already handed out stay in their slots, so
    // the caller can still release them.
    void set_failure(const int32_t dim) const
    {
        *rp_dim = dim;
        *rp_ld = -1;
    }
    // Sets the state of a failed run before any work is done: *rp_dim is -3 and the arrays are
    // NULL, so a path that returns early needs no cleanup of the outputs.
    void clear(void) const
    {
        *rp_ld = -1;
        *rp_nr_vars = 0;
        *rp_dim = -3;
        *rp_dquot = -1;
        *rp_lens = NULL;
        *rp_var_namesp = NULL;
        *rp_cfs_linear_form = NULL;
        *rp_cfs = NULL;
        *n_real_sols = 0;
        *real_sols_num = NULL;
        *real_sols_den = NULL;
    }
};

// Accepts generators of length 0 but no negative length, and writes *nterms only on success. That
// exps holds nr_vars entries for each term and that cfs matches the characteristic is left to the
// caller.
bool input_arrays_are_usable(const int32_t *lens, const int32_t *exps, const void *cfs,
                             const char *const *var_names, const int32_t nr_vars, const int32_t nr_gens,
                             int64_t *nterms)
{
    if (lens == NULL || exps == NULL || cfs == NULL || var_names == NULL || nr_vars <= 0 || nr_gens <= 0) {
        fprintf(stderr, "Invalid input arrays.\n");
        return false;
    }
    int64_t n = 0;
    for (int32_t i = 0; i < nr_gens; ++i) {
        if (lens[i] < 0) {
            fprintf(stderr, "Invalid input arrays.\n");
            return false;
        }
        n += lens[i];
    }
    for (int32_t i = 0; i < nr_vars; ++i)
        if (var_names[i] == NULL) {
            fprintf(stderr, "Invalid input arrays.\n");
            return false;
        }
    // The sum is kept in 64 bits because nterms in the system is an int32_t: two generators of
    // 2^30 terms give 2^31, one more than fits, and are refused.
    if (n > INT32_MAX) {
        fprintf(stderr, "Invalid input arrays.\n");
        return false;
    }
    *nterms = n;
    return true;
}

// Copies with malloc rather than new because extend_system may later pass such arrays to free and
// realloc. A count of 0 still gets one element, so NULL means failure; T must be fit for memcpy.
template <class T> T *checked_copy(const T *src, const size_t count)
{
    T *dst = (T *)malloc((count > 0 ? count : 1) * sizeof(T));
    if (dst == NULL) throw std::bad_alloc();
    if (count > 0) memcpy(dst, src, count * sizeof(T));
    return dst;
}

// The input system as the command line builds it, from the caller's arrays.
data_gens_ff_t *copy_input_system(const int32_t *lens, const int32_t *exps, const void *cfs,
                                  const char *const *var_names, const uint32_t field_char, const int32_t nr_vars,
                                  const int32_t nr_gens, const int64_t n)
{
    data_gens_ff_t *gens = allocate_data_gens();
    gens->nvars = nr_vars;
    gens->ngens = nr_gens;
    gens->nterms = (int32_t)n;
    gens->field_char = (int32_t)field_char;
    gens->elim = 0;
    // -1 stands before the first variable: the first undo_variable_order_change moves it to 0
    // without an exchange. The 0 in linear_form_base_coef below makes the first added form extend
    // the system.
    gens->change_var_order = -1;
    gens->linear_form_base_coef = 0;
    gens->rand_linear = 0;
    gens->random_linear_form = (int32_t *)calloc((size_t)nr_vars, sizeof(int32_t));
    gens->vnames = (char **)calloc((size_t)nr_vars, sizeof(char *));
    if (gens->random_linear_form == NULL || gens->vnames == NULL) {
        free_data_gens(&gens);
        throw std::bad_alloc();
    }
    try {
        for (int32_t i = 0; i < nr_vars; ++i) gens->vnames[i] = checked_copy(var_names[i], strlen(var_names[i]) + 1);
        gens->lens = checked_copy(lens, (size_t)nr_gens);
        gens->exps = checked_copy(exps, (size_t)n * nr_vars);
        if (field_char > 0) {
            gens->cfs = checked_copy((const int32_t *)cfs, (size_t)n);
        } else {
            // In characteristic 0 cfs is an array of 2 * n pointers to integers, numerator then
            // denominator for each term; otherwise it is an array of n int32_t residues.
            const mpz_srcptr *src = (const mpz_srcptr *)cfs;
            gens->mpz_cfs = (mpz_t **)calloc((size_t)(2 * n > 0 ? 2 * n : 1), sizeof(mpz_t *));
            if (gens->mpz_cfs == NULL) throw std::bad_alloc();
            for (int64_t k = 0; k < 2 * n; ++k) {
                mpz_t *c = (mpz_t *)malloc(sizeof(mpz_t));
                if (c == NULL) throw std::bad_alloc();
                if (src[k] != NULL)
                    mpz_init_set(*c, src[k]);
                else
                    mpz_init(*c);
                // Stored only once initialised, so on a throw the array holds complete integers
                // and NULLs.
                gens->mpz_cfs[k] = c;
            }
        }
    } catch (...) {
        free_data_gens(&gens);
        throw;
    }
    return gens;
}

// count integers through mallocp, each a copy of value(k); NULL when the allocation fails.
template <class V> mpz_t *integers_through(void *(*mallocp)(size_t), const int64_t count, V value)
{
    // Only the array comes from mallocp; the limbs inside the integers come from GMP, so the
    // receiver clears each integer before releasing the array.
    mpz_t *out = (mpz_t *)caller_allocation(mallocp, (size_t)count * sizeof(mpz_t));
    if (out == NULL) return NULL;
    // The array is raw memory, so value must use an mpz_init form on each path; mpz_set would read
    // garbage.
    for (int64_t k = 0; k < count; ++k) value(out[k], k);
    return out;
}

// Covers the current gens->nvars names, an added variable included. All slots start as NULL and
// filling stops at the first failure, so a NULL in the last slot is enough to tell that a name is
// missing, which export_solver_results uses.
char **names_through(void *(*mallocp)(size_t), const data_gens_ff_t *gens)
{
    char **names = (char **)caller_allocation(mallocp, (size_t)gens->nvars * sizeof(char *));
    if (names == NULL) return NULL;
    for (int32_t i = 0; i < gens->nvars; ++i) names[i] = NULL;
    for (int32_t i = 0; i < gens->nvars; ++i) {
        const size_t len = strlen(gens->vnames[i]) + 1;
        names[i] = (char *)caller_allocation(mallocp, len);
        if (names[i] == NULL) break;
        memcpy(names[i], gens->vnames[i], len);
    }
    return names;
}

// Coefficients of the added linear form: the first nr_vars terms of the last generator.
mpz_t *linear_form_through(void *(*mallocp)(size_t), const data_gens_ff_t *gens, const int32_t nr_vars)
{
    // With lengths 3, 2 and 4 and nr_vars = 3, start is 5: terms 5, 6 and 7 are exported and term
    // 8, the coefficient of the added variable, is left out.
    int64_t start = 0;
    for (int32_t i = 0; i + 1 < gens->ngens; ++i) start += gens->lens[i];
    return integers_through(mallocp, nr_vars, [&](mpz_t out, int64_t k) {
        if (gens->field_char > 0)
            mpz_init_set_si(out, gens->cfs[start + k]);
        else
            mpz_init_set(out, *gens->mpz_cfs[2 * (start + k)]);
    });
}

// Lengths and coefficients of the rational parametrization; false when an allocation failed.
bool rational_parametrization_through(void *(*mallocp)(size_t), const mpz_param_t p, int32_t **lens_out,
                                      mpz_t **cfs_out)
{
    // Layout of the result: lens holds the length of elim, of denom and of each coordinate plus
    // one, and the coefficients follow in the same order, with cfs[i] closing coordinate i.
    const int64_t nc = p->nvars > 0 ? p->nvars - 1 : 0;
    const int64_t nl = nc + 2;
    int32_t *lens = (int32_t *)caller_allocation(mallocp, (size_t)nl * sizeof(int32_t));
    if (lens == NULL) return false;
    *lens_out = lens;
    auto len_of = [](const mpz_upoly_t q) { return q->length > 0 ? q->length : 0; };
    lens[0] = len_of(p->elim);
    lens[1] = len_of(p->denom);
    int64_t total = lens[0] + lens[1];
    // With elim of length 3, denom of length 2 and two coordinates of length 2, lens is 3, 2, 3, 3
    // and total is 11.
    for (int64_t i = 0; i < nc; ++i) total += (lens[2 + i] = len_of(p->coords[i]) + 1);
    // Maps the flat index k to a polynomial by subtracting lengths. In the same example k = 7
    // leaves r = 4 after elim and 2 after denom, the last slot of coordinate 0, so cfs[0] is
    // written.
    mpz_t *cfs = integers_through(mallocp, total, [&](mpz_t out, int64_t k) {
        int64_t r = k;
        if (r < lens[0]) return mpz_init_set(out, p->elim->coeffs[r]);
        r -= lens[0];
        if (r < lens[1]) return mpz_init_set(out, p->denom->coeffs[r]);
        r -= lens[1];
        for (int64_t i = 0; i < nc; r -= lens[2 + i], ++i)
            if (r < lens[2 + i]) {
                if (r + 1 < lens[2 + i]) return mpz_init_set(out, p->coords[i]->coeffs[r]);
                return mpz_init_set(out, p->cfs[i]);
            }
        mpz_init(out);
    });
    *cfs_out = cfs;
    return cfs != NULL;
}

// The modular parametrization: residues as integers, denominator 1, every c_i 1.
bool modular_parametrization_through(void *(*mallocp)(size_t), const param_t *p, int32_t **lens_out,
                                     mpz_t **cfs_out)
{
    const int64_t nc = p->nvars > 0 ? p->nvars - 1 : 0;
    int32_t *lens = (int32_t *)caller_allocation(mallocp, (size_t)(nc + 2) * sizeof(int32_t));
    if (lens == NULL) return false;
    *lens_out = lens;
    lens[0] = (int32_t)nmod_poly_length(p->elim);
    lens[1] = 1;
    int64_t total = lens[0] + 1;
    for (int64_t i = 0; i < nc; ++i) total += (lens[2 + i] = (int32_t)nmod_poly_length(p->coords + i) + 1);
    // With lens 3, 1, 3 the index k = 3 gives the denominator, k = 4 and 5 the coefficients of
    // coordinate 0 and k = 6 its closing 1.
    mpz_t *cfs = integers_through(mallocp, total, [&](mpz_t out, int64_t k) {
        int64_t r = k;
        if (r < lens[0]) return mpz_init_set_ui(out, nmod_poly_get_coeff_ui(p->elim, r));
        r -= lens[0];
        if (r == 0) return mpz_init_set_ui(out, 1);
        r -= 1;
        for (int64_t i = 0; i < nc; r -= lens[2 + i], ++i)
            if (r < lens[2 + i]) {
                if (r + 1 < lens[2 + i]) return mpz_init_set_ui(out, nmod_poly_get_coeff_ui(p->coords + i, r));
                return mpz_init_set_ui(out, 1);
            }
        mpz_init(out);
    });
    *cfs_out = cfs;
    return cfs != NULL;
}

// Box i, coordinate j: lower then upper end at 2*(i*nv + j) and 2*(i*nv + j) + 1.
bool boxes_through(void *(*mallocp)(size_t), const solver_run &run, const julia_outputs &o)
{
    // Needs at least one box, since the number of coordinates is read from the first point and
    // taken for all; export_solver_results checks this before the call.
    const int64_t nb = run.nb_real_roots;
    const int64_t nv = run.real_pts[0]->nvars;
    const int64_t count = 2 * nb * nv;
    int32_t *den = (int32_t *)caller_allocation(mallocp, (size_t)count * sizeof(int32_t));
    if (den == NULL) return false;
    *o.real_sols_den = den;
    // den is filled as a side effect of the same walk, so it must be allocated first. With nv = 3,
    // k = 10 is box 1, coordinate 5 % 3 = 2, lower end.
    mpz_t *num = integers_through(mallocp, count, [&](mpz_t out, int64_t k) {
        const coord_struct *c = run.real_pts[k / (2 * nv)]->coords[(k / 2) % nv];
        mpz_init_set(out, k % 2 == 0 ? c->val_do : c->val_up);
        den[k] = (int32_t)(k % 2 == 0 ? c->k_do : c->k_up);
    });
    *o.real_sols_num = num;
    return num != NULL;
}

// Fills the outputs from a finished run; false when an allocation of the caller failed.
bool export_solver_results(void *(*mallocp)(size_t), const solver_run &run, const julia_outputs &o,
                           const int32_t nr_vars)
{
    const data_gens_ff_t *gens = run.gens;
    const bool over_qq = gens->field_char == 0;
    const int32_t dim = run.mpz_param->dim;
    const int64_t dquot = run.mpz_param->dquot;
    *o.rp_dim = dim;
    *o.rp_dquot = (int32_t)dquot;
    *o.rp_nr_vars = gens->nvars;
    // A negative dimension is a finished report, not an allocation failure: the arrays stay NULL
    // and *rp_ld stays -1.
    if (dim < 0) return true;
    // Over a prime field the parametrization lives in run.param; without it the count comes from
    // mpz_param. One more than that count is the number of entries in lens, for example 4 for
    // three variables.
    const int64_t pnv = !over_qq && run.param != NULL ? run.param->nvars : run.mpz_param->nvars;
    *o.rp_ld = (int32_t)(pnv + 1);
    *o.rp_var_namesp = names_through(mallocp, gens);
    if (*o.rp_var_namesp == NULL || (*o.rp_var_namesp)[gens->nvars - 1] == NULL) return false;
    if (gens->linear_form_base_coef > 0) {
        *o.rp_cfs_linear_form = linear_form_through(mallocp, gens, nr_vars);
        if (*o.rp_cfs_linear_form == NULL) return false;
    }
    // A positive dimension or an empty quotient has no parametrization to export, so the caller
    // gets the names and counts but no lens or coefficients.
    if (dim != 0 || dquot <= 0) return true;
    if (over_qq) {
        if (!rational_parametrization_through(mallocp, run.mpz_param, o.rp_lens, o.rp_cfs)) return false;
    } else if (run.param != NULL) {
        if (!modular_parametrization_through(mallocp, run.param, o.rp_lens, o.rp_cfs)) return false;
    } else {
        *o.rp_ld = -1;
        return true;
    }
    if (over_qq && run.nb_real_roots > 0 && run.real_pts != NULL) {
        *o.n_real_sols = (int32_t)run.nb_real_roots;
        if (!boxes_through(mallocp, run, o)) return false;
    }
    return true;
}

void print_overall_time(const double rt0, const double ct0)
{
    const char *dashes = "------------------------------------------------------------------------------------\n";
    fprintf(stderr, "%s", dashes);
    fprintf(stderr, "tarvik overall time  %13.2f sec (elapsed) / %5.2f sec (cpu)\n", realtime() - rt0,
            cputime() - ct0);
    fprintf(stderr, "%s", dashes);
}

void run_tarvik_julia(void *(*mallocp)(size_t), const julia_outputs &o, const int32_t *lens, const int32_t *exps,
                      const void *cfs, const char *const *var_names, const char *output_file,
                      const uint32_t field_char, const int32_t elim_block_len, const int32_t nr_vars,
                      const int32_t nr_gens, const int32_t initial_hts, const int32_t nr_threads,
                      const int32_t max_nr_pairs, const int32_t reset_ht, const int32_t la_option,
                      const int32_t use_signatures, const int32_t print_gb, const int32_t get_param,
                      const int32_t genericity_handling, const int32_t precision, const int32_t info_level)
{
    const double ct0 = cputime();
    const double rt0 = realtime();
    int64_t n = 0;
    if (mallocp == NULL) {
        fprintf(stderr, "No allocation function given for the results.\n");
        return;
    }
    if (!input_arrays_are_usable(lens, exps, cfs, var_names, nr_vars, nr_gens, &n)) return;
    files_gb files = {NULL, NULL, output_file, NULL};
    solver_run run;
    run.gens = copy_input_system(lens, exps, cfs, var_names, field_char, nr_vars, nr_gens, n);
    const int32_t result = core_tarvik(la_option, use_signatures, nr_threads, info_level, initial_hts,
                                       max_nr_pairs, elim_block_len, reset_ht, 0, 1, print_gb, get_param,
                                       genericity_handling, 0, 0, 0, 0, 0, precision, &files, run.gens,
                                       &run.param, run.mpz_param, &run.nb_real_roots, &run.real_roots,
                                       &run.real_pts);
    // -1 marks a failed run. The negative dimension makes the export stop early, so results stored
    // before the failure are not passed on.
    if (result == -1) run.mpz_param->dim = -3;
    if (!export_solver_results(mallocp, run, o, nr_vars)) o.set_failure(-3);
    if (info_level >= 1) print_overall_time(rt0, ct0);
}

} // namespace

namespace tarvik_c_entries {

// Returns nothing: the outcome is in *rp_dim, where -3 means failure and -2 a route that ended
// without a result. The slots are checked and cleared before the guard, so a refused processor or
// an exception during the solver run leaves them in the failure state. mon_order has no effect.
void tarvik_julia(void *(*mallocp)(size_t), int32_t *rp_ld, int32_t *rp_nr_vars, int32_t *rp_dim, int32_t *rp_dquot,
                  int32_t **rp_lens, char ***rp_var_namesp, mpz_t **rp_cfs_linear_form, mpz_t **rp_cfs,
                  int32_t *n_real_sols, mpz_t **real_sols_num, int32_t **real_sols_den, const int32_t *lens,
                  const int32_t *exps, const void *cfs, const char *const *var_names, const char *output_file,
                  uint32_t field_char, int32_t mon_order, int32_t elim_block_len, int32_t nr_vars, int32_t nr_gens,
                  int32_t initial_hts, int32_t nr_threads, int32_t max_nr_pairs, int32_t reset_ht,
                  int32_t la_option, int32_t use_signatures, int32_t print_gb, int32_t get_param,
                  int32_t genericity_handling, int32_t precision, int32_t info_level)
{
    (void)mon_order;
    if (rp_ld == NULL || rp_nr_vars == NULL || rp_dim == NULL || rp_dquot == NULL || rp_lens == NULL ||
        rp_var_namesp == NULL || rp_cfs_linear_form == NULL || rp_cfs == NULL || n_real_sols == NULL ||
        real_sols_num == NULL || real_sols_den == NULL) {
        fprintf(stderr, "Missing output pointers.\n");
        return;
    }
    const julia_outputs o = {rp_ld,  rp_nr_vars,  rp_dim,        rp_dquot,      rp_lens,      rp_var_namesp,
                             rp_cfs_linear_form, rp_cfs, n_real_sols, real_sols_num, real_sols_den};
    o.clear();
    guarded_entry([&] {
        nr_threads = bounded_thread_count(nr_threads);
        run_tarvik_julia(mallocp, o, lens, exps, cfs, var_names, output_file, field_char, elim_block_len, nr_vars,
                         nr_gens, initial_hts, nr_threads, max_nr_pairs, reset_ht, la_option, use_signatures,
                         print_gb, get_param, genericity_handling, precision, info_level);
    });
}

// Works on the caller's arrays alone, so it takes neither the lock nor the processor test. The
// names and the linear form of tarvik_julia are not among its arguments and remain for the caller
// to release.
void free_tarvik_julia_result_data(void (*freep)(void *), int32_t **res_len, mpz_t **res_cf, mpz_t **sols_num,
                                   int32_t **sols_den, int64_t res_ld, int64_t nr_sols, int64_t field_char)
{
    (void)res_ld;
    (void)nr_sols;
    (void)field_char;
    if (freep == NULL) {
        fprintf(stderr, "No release function given for the results.\n");
        return;
    }
    // The caller has cleared the integers of *res_cf and *sols_num.
    void **arrays[4] = {(void **)res_len, (void **)res_cf, (void **)sols_num, (void **)sols_den};
    // A NULL slot is skipped and a released one is set to NULL, so a second call with the same
    // slots does nothing.
    for (void **a : arrays) {
        if (a == NULL) continue;
        if (*a != NULL) freep(*a);
        *a = NULL;
    }
}

// ---------------------------------------------------------------- engine entries

int64_t f4_julia(void *(*mallocp)(size_t), int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf,
                 const int32_t *lens, const int32_t *exps, const void *cfs, uint32_t field_char, int32_t mon_order,
                 int32_t elim_block_len, int32_t nr_vars, int32_t nr_gens, int32_t ht_size, int32_t nr_threads,
                 int32_t max_nr_pairs, int32_t reset_ht, int32_t la_option, int32_t reduce_gb, int32_t pbm_file,
                 int32_t info_level)
{
    // Checked and emptied before the guard, so a refused processor leaves an empty basis rather
    // than the caller's old pointers.
    if (bld == NULL || blen == NULL || bexp == NULL || bcf == NULL) {
        fprintf(stderr, "Missing output pointers.\n");
        return -1;
    }
    *bld = 0;
    *blen = NULL;
    *bexp = NULL;
    *bcf = NULL;
    // The cast makes the failure value an int64_t, the entry's own result type; a plain -1 would
    // set R to int and narrow the result of the body.
    return guarded_entry((int64_t)-1, [&] {
        nr_threads = bounded_thread_count(nr_threads);
        // The leading :: selects the engine's function. Without it the name would mean this entry,
        // which would try to take the lock that its own thread already holds.
        return ::f4_julia(mallocp, bld, blen, bexp, bcf, lens, exps, cfs, field_char, mon_order, elim_block_len,
                          nr_vars, nr_gens, ht_size, nr_threads, max_nr_pairs, reset_ht, la_option, reduce_gb,
                          pbm_file, info_level);
    });
}

void free_f4_julia_result_data(void (*freep)(void *), int32_t **blen, int32_t **bexp, void **bcf, int64_t ngens,
                               int64_t field_char)
{
    guarded_entry([&] { ::free_f4_julia_result_data(freep, blen, bexp, bcf, ngens, field_char); });
}

// The failure result is 0 here and in core_gba, not -1. The lock covers this one call, so another
// entry may run before the records reach core_gba.
int initialize_gba_input_data(bs_t **bsp, ht_t **bhtp, stat_t **stp, const int32_t *lens, const int32_t *exps,
                              void *cfs, uint32_t field_char, int32_t mon_order, int32_t elim_block_len,
                              int32_t nr_vars, int32_t nr_gens, int32_t nr_nf, int32_t ht_size, int32_t nr_threads,
                              int32_t max_nr_pairs, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                              int32_t reduce_gb, int32_t pbm_file, int32_t info_level)
{
    return guarded_entry(0, [&] {
        nr_threads = bounded_thread_count(nr_threads);
        return ::initialize_gba_input_data(bsp, bhtp, stp, lens, exps, cfs, field_char, mon_order, elim_block_len,
                                           nr_vars, nr_gens, nr_nf, ht_size, nr_threads, max_nr_pairs, reset_ht,
                                           la_option, use_signatures, reduce_gb, pbm_file, info_level);
    });
}

int core_gba(bs_t **bsp, ht_t **bhtp, stat_t **stp)
{
    return guarded_entry(0, [&] {
        if (bsp == NULL || bhtp == NULL || stp == NULL || *bsp == NULL || *bhtp == NULL || *stp == NULL) {
            fprintf(stderr, "No engine records given.\n");
            return 0;
        }
        // Another run may have refilled the table since this one was set up.
        set_function_pointers(*stp);
        return ::core_gba(bsp, bhtp, stp);
    });
}

int64_t export_results_from_gba(int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf, void *(*mallocp)(size_t),
                                bs_t **bsp, ht_t **bhtp, stat_t **stp)
{
    // The return type is spelled out because the lambda returns the int -1 in some places and an
    // int64_t at the end, which deduction would reject.
    return guarded_entry((int64_t)-1, [&]() -> int64_t {
        if (bsp == NULL || bhtp == NULL || stp == NULL || *bsp == NULL || *bhtp == NULL || *stp == NULL) {
            fprintf(stderr, "No engine records given.\n");
            return -1;
        }
        // The engine ends the process on a signature basis; a library caller gets a failure.
        if ((*stp)->use_signatures != 0) {
            fprintf(stderr, "A signature-based basis cannot be exported.\n");
            return -1;
        }
        // As in core_gba, the operations are set again for this run, since the lock was free
        // between the calls.
        set_function_pointers(*stp);
        return ::export_results_from_gba(bld, blen, bexp, bcf, mallocp, bsp, bhtp, stp);
    });
}

void free_shared_hash_data(ht_t *ht)
{
    // Locked like the computing entries, so no records are released while another guarded call is
    // running.
    guarded_entry([&] { ::free_shared_hash_data(ht); });
}

void free_hash_table(ht_t **htp)
{
    guarded_entry([&] { ::free_hash_table(htp); });
}

void free_basis(bs_t **bsp)
{
    guarded_entry([&] { ::free_basis(bsp); });
}

// ---------------------------------------------------------------- one-shot prime-field entries

int tarvik_ff(param_t **bparam, data_gens_ff_t *gens, int32_t initial_hts, int32_t nr_threads, int32_t max_pairs,
              int32_t elim_block_len, int32_t update_ht, int32_t la_option, int32_t info_level, files_gb *files)
{
    // Returns -1 without a message. After this check *bparam is emptied before the guard, so a
    // refused processor leaves no stale pointer.
    if (bparam == NULL) return -1;
    *bparam = NULL;
    return guarded_entry(-1, [&] {
        nr_threads = bounded_thread_count(nr_threads);
        return one_shot_ff(bparam, gens, initial_hts, nr_threads, max_pairs, elim_block_len, update_ht, la_option,
                           info_level, files);
    });
}

int tarvik_ff_alloc(param_t **bparam, int32_t *bld, int32_t **blen, int32_t **bexp, void **bcf, data_gens_ff_t *gens,
                    int32_t initial_hts, int32_t nr_threads, int32_t max_pairs, int32_t elim_block_len,
                    int32_t update_ht, int32_t la_option, int32_t use_signatures, int32_t info_level,
                    int32_t print_gb, files_gb *files)
{
    if (bparam == NULL || bld == NULL || blen == NULL || bexp == NULL || bcf == NULL) return -1;
    *bparam = NULL;
    return guarded_entry(-1, [&] {
        nr_threads = bounded_thread_count(nr_threads);
        return one_shot_ff_alloc(bparam, bld, blen, bexp, bcf, gens, initial_hts, nr_threads, max_pairs,
                                 elim_block_len, update_ht, la_option, use_signatures, info_level, print_gb, files);
    });
}

int modular_run_tarvik(param_t **bparam, data_gens_ff_t *gens, int32_t initial_hts, int32_t nr_threads,
                       int32_t max_pairs, int32_t elim_block_len, int32_t update_ht, int32_t la_option,
                       int32_t info_level, files_gb *files, uint32_t prime)
{
    if (bparam == NULL) return -1;
    *bparam = NULL;
    // The prime is a separate argument, passed on to one_shot_modular unchanged; only the thread
    // count is altered here.
    return guarded_entry(-1, [&] {
        nr_threads = bounded_thread_count(nr_threads);
        return one_shot_modular(bparam, gens, initial_hts, nr_threads, max_pairs, elim_block_len, update_ht,
                                la_option, info_level, files, prime);
    });
}

} // namespace tarvik_c_entries
