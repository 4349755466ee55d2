// The table of engine operations and its three filling rules. Slots whose functions are
// not part of this build hold guards that end the run with a clear message, so that no
// caller ever calls through a null slot.
#include "kelvo/engine_ops.h"
#include "kelvo/width.h"

#include "kelvo/basis.h"
#include "kelvo/export.h"
#include "kelvo/la.h"
#include "kelvo/la_special.h"
#include "kelvo/order.h"
#include "kelvo/params.h"

// Holds the process-wide function pointers through which the engine reaches its comparators,
// matrix routines, export and 32-bit row kernels. set_function_pointers fills them from a run's
// settings, reset_trace_function_pointers installs the tracing routines for one prime, and
// reset_function_pointers moves the ordinary linear algebra to one prime. The three share static
// helpers that choose by monomial order, coefficient width and size of the prime. The slots are
// plain globals, so a later call changes what every user of the table runs, and filling has to
// come before use.
hm_t *(*reduce_dense_row_by_known_pivots_sparse_ff_32)(int64_t *, mat_t *, const bs_t *, hm_t *const *,
                                                       const hi_t, const hm_t, stat_t *) = NULL;
// Written only by set_kernel_slots with a nonzero second argument, which happens for a trace prime
// of 32-bit width. Other fillings leave the slot as it was.
hm_t *(*trace_reduce_dense_row_by_known_pivots_sparse_ff_32)(rba_t *, int64_t *, mat_t *, const bs_t *,
                                                             hm_t *const *, const hi_t, const hm_t,
                                                             const len_t, const len_t, stat_t *) = NULL;
cf32_t *(*reduce_dense_row_by_old_pivots_ff_32)(int64_t *, mat_t *, const bs_t *, hm_t *const *, const hi_t,
                                                const uint32_t) = NULL;
cf32_t *(*reduce_dense_row_by_all_pivots_ff_32)(int64_t *, mat_t *, const bs_t *, len_t *, hm_t *const *,
                                                cf32_t *const *, const uint32_t) = NULL;
cf32_t *(*reduce_dense_row_by_dense_new_pivots_ff_32)(int64_t *, len_t *, cf32_t *const *, const len_t,
                                                      const uint32_t) = NULL;
hm_t *(*sba_reduce_dense_row_by_known_pivots_sparse_ff_32)(int64_t *, smat_t *, hm_t *const *, const hi_t,
                                                           const hm_t, const len_t, const len_t,
                                                           stat_t *) = NULL;
void (*interreduce_matrix_rows)(mat_t *, bs_t *, stat_t *, int) = NULL;
void (*trace_linear_algebra)(trace_t *, mat_t *, bs_t *, stat_t *) = NULL;
// Returns an int where linear_algebra returns nothing, so a routine for one slot does not fit the
// other.
int (*application_linear_algebra)(mat_t *, const bs_t *, stat_t *) = NULL;
void (*linear_algebra)(mat_t *, const bs_t *, stat_t *) = NULL;
void (*sba_linear_algebra)(smat_t *, crit_t *, stat_t *, const ht_t *) = NULL;
int64_t (*export_julia_data)(int32_t *, int32_t **, int32_t **, void **, void *(*)(size_t), const bs_t *,
                             const ht_t *, const uint32_t) = NULL;
// The comparators with a trailing void * receive a context pointer and therefore cannot be handed
// to plain qsort, which passes two arguments.
int (*hcm_cmp)(const void *, const void *, void *) = NULL;
int (*spair_cmp)(const void *, const void *, void *) = NULL;
int (*monomial_cmp)(const hi_t, const hi_t, const ht_t *) = NULL;
int (*initial_gens_cmp)(const void *, const void *, void *) = NULL;
int (*initial_input_cmp)(const void *, const void *, void *) = NULL;
// Not assigned for width 0: over the rationals it keeps NULL, or the routine of a prime width that
// was set earlier.
void (*normalize_initial_basis)(bs_t *, const uint32_t) = NULL;

// Occupies the slot until reset_trace_function_pointers has run, so the learning phase needs its
// prime chosen first.
static void trace_linear_algebra_not_available(trace_t *, mat_t *, bs_t *, stat_t *)
{
    fprintf(stderr, "Trace learning was called before the tracer chose its prime (internal error).\n");
    exit(1);
}
// Replaced in the same step as the learning guard, which keeps learning and application on one
// coefficient width.
static int application_linear_algebra_not_available(mat_t *, const bs_t *, stat_t *)
{
    fprintf(stderr, "Trace application was called before the tracer chose its prime (internal error).\n");
    exit(1);
}
// The signature operations exist for 32-bit coefficients only.
[[noreturn]] static void signatures_need_32_bit(void)
{
    fprintf(stderr, "The signature-based algorithm needs 32-bit coefficients.\n");
    exit(1);
}
static void sba_linear_algebra_not_available(smat_t *, crit_t *, stat_t *, const ht_t *)
{
    signatures_need_32_bit();
}
// Has no return statement although it is typed to return a row; this is valid because
// signatures_need_32_bit is noreturn.
static hm_t *sba_kernel_not_available(int64_t *, smat_t *, hm_t *const *, const hi_t, const hm_t, const len_t,
                                      const len_t, stat_t *)
{
    signatures_need_32_bit();
}

// Sets all five order slots in one branch, because sorting, pair selection and monomial comparison
// have to agree on one order.
static void set_order_slots(const stat_t *st)
{
    // An elimination block takes precedence over mo: with nev = 2 and mo = 1 the block comparators
    // are installed and the lex branch is never reached.
    if (st->nev > 0) {
        hcm_cmp = hcm_cmp_pivots_be;
        spair_cmp = spair_cmp_be;
        monomial_cmp = monomial_cmp_be;
        initial_gens_cmp = initial_gens_cmp_be;
        initial_input_cmp = initial_input_cmp_be;
    } else if (st->mo == 1) {
        hcm_cmp = hcm_cmp_pivots_lex;
        // The lex branch compares pairs with a deglex routine, while pivots, monomials, generators
        // and input use lex ones.
        spair_cmp = spair_cmp_deglex;
        monomial_cmp = monomial_cmp_lex;
        initial_gens_cmp = initial_gens_cmp_lex;
        initial_input_cmp = initial_input_cmp_lex;
    } else {
        hcm_cmp = hcm_cmp_pivots_drl;
        spair_cmp = spair_cmp_drl;
        monomial_cmp = monomial_cmp_drl;
        initial_gens_cmp = initial_gens_cmp_drl;
        initial_input_cmp = initial_input_cmp_drl;
    }
}

// One common pointer type for the ordinary matrix routines, so that the choice in
// linear_algebra_for has the same result type for every width.
typedef void (*linear_algebra_fn)(mat_t *, const bs_t *, stat_t *);

// The operations of one prime-field storage width, by coefficient type.
template <typename CF> struct width_operations;
// Maps a coefficient type to its routines at compile time. A new width needs a specialisation with
// the same member names, since the generic lambdas below look them up by name.
template <> struct width_operations<cf8_t> {
    static constexpr auto exact_sparse = exact_sparse_linear_algebra_ff_8;
    static constexpr auto interreduce = interreduce_matrix_rows_ff_8;
    static constexpr auto export_data = export_julia_data_ff_8;
    static constexpr auto normalize_initial = normalize_initial_basis_ff_8;
    static constexpr auto trace = exact_trace_sparse_linear_algebra_ff_8;
    static constexpr auto application = exact_application_sparse_linear_algebra_ff_8;
    static constexpr linear_algebra_fn exact_sparse_dense = exact_sparse_dense_linear_algebra_ff_8;
    static constexpr linear_algebra_fn probabilistic_sparse_dense = probabilistic_sparse_dense_linear_algebra_ff_8;
    static constexpr linear_algebra_fn probabilistic_sparse_dense_2 = probabilistic_sparse_dense_linear_algebra_ff_8_2;
    static constexpr linear_algebra_fn probabilistic_sparse = probabilistic_sparse_linear_algebra_ff_8;
};
template <> struct width_operations<cf16_t> {
    static constexpr auto exact_sparse = exact_sparse_linear_algebra_ff_16;
    static constexpr auto interreduce = interreduce_matrix_rows_ff_16;
    static constexpr auto export_data = export_julia_data_ff_16;
    static constexpr auto normalize_initial = normalize_initial_basis_ff_16;
    static constexpr auto trace = exact_trace_sparse_linear_algebra_ff_16;
    static constexpr auto application = exact_application_sparse_linear_algebra_ff_16;
    static constexpr linear_algebra_fn exact_sparse_dense = exact_sparse_dense_linear_algebra_ff_16;
    static constexpr linear_algebra_fn probabilistic_sparse_dense = probabilistic_sparse_dense_linear_algebra_ff_16;
    static constexpr linear_algebra_fn probabilistic_sparse_dense_2 = probabilistic_sparse_dense_linear_algebra_ff_16_2;
    static constexpr linear_algebra_fn probabilistic_sparse = probabilistic_sparse_linear_algebra_ff_16;
};
template <> struct width_operations<cf32_t> {
    static constexpr auto exact_sparse = exact_sparse_linear_algebra_ff_32;
    static constexpr auto interreduce = interreduce_matrix_rows_ff_32;
    static constexpr auto export_data = export_julia_data_ff_32;
    static constexpr auto normalize_initial = normalize_initial_basis_ff_32;
    static constexpr auto trace = exact_trace_sparse_linear_algebra_ff_32;
    static constexpr auto application = exact_application_sparse_linear_algebra_ff_32;
    static constexpr linear_algebra_fn exact_sparse_dense = exact_sparse_dense_linear_algebra_ff_32;
    static constexpr linear_algebra_fn probabilistic_sparse_dense = probabilistic_sparse_dense_linear_algebra_ff_32;
    static constexpr linear_algebra_fn probabilistic_sparse_dense_2 = probabilistic_sparse_dense_linear_algebra_ff_32_2;
    static constexpr linear_algebra_fn probabilistic_sparse = probabilistic_sparse_linear_algebra_ff_32;
};

// The sparse-dense forms use 31-bit dense kernels, exact only while p² < 2^63: above that
// a caller that fills the record without validation gets the exact sparse form.
static linear_algebra_fn linear_algebra_for(const int32_t ff_bits, const uint32_t laopt, const uint32_t fc)
{
    // Over the rationals laopt only separates 1 from everything else; 42, 43 and 44 all give the
    // plain rational routine.
    if (ff_bits == 0) return laopt == 1 ? exact_sparse_linear_algebra_ab_first_qq : exact_sparse_linear_algebra_qq;
    // For p = 2147483647 the square is about 2^62 and fits; for p = 4294967291 it is about 2^64
    // and does not, so the flag is false.
    const bool dense_kernels_exact = fc <= MAX_PRIME_31_BIT_KERNELS;
    switch (laopt) {
    case 1:
        // The break leaves the switch, not the function, and so reaches the exact sparse return at
        // the end.
        if (!dense_kernels_exact) break;
        return dispatch_width(ff_bits, [](auto tag) { return width_operations<decltype(tag)>::exact_sparse_dense; });
    case 42:
        if (!dense_kernels_exact) break;
        return dispatch_width(ff_bits, [](auto tag) {
            return width_operations<decltype(tag)>::probabilistic_sparse_dense;
        });
    case 43:
        if (!dense_kernels_exact) break;
        return dispatch_width(ff_bits, [](auto tag) {
            return width_operations<decltype(tag)>::probabilistic_sparse_dense_2;
        });
    case 44:
        // Has no prime check because this form does not belong to the sparse-dense group that the
        // limit applies to.
        return dispatch_width(ff_bits, [](auto tag) { return width_operations<decltype(tag)>::probabilistic_sparse; });
    default: break;
    }
    // Also serves unknown laopt values. The explicit return type yields a linear_algebra_fn
    // whatever pointer type auto deduced for exact_sparse.
    return dispatch_width(ff_bits, [](auto tag) -> linear_algebra_fn {
        return width_operations<decltype(tag)>::exact_sparse;
    });
}

// Sets the slots that depend on width alone. Linear algebra is chosen separately, because it also
// depends on laopt and the prime.
static void set_width_slots(const int32_t ff_bits)
{
    // Width 0 stands for the rationals and is handled before dispatch_width, since
    // width_operations has no entry for mpz_t.
    if (ff_bits == 0) {
        interreduce_matrix_rows = interreduce_matrix_rows_qq;
        export_julia_data = export_julia_data_qq;
        return;
    }
    dispatch_width(ff_bits, [](auto tag) {
        using ops = width_operations<decltype(tag)>;
        interreduce_matrix_rows = ops::interreduce;
        export_julia_data = ops::export_data;
        normalize_initial_basis = ops::normalize_initial;
    });
}

// Row kernels of the 32-bit width by the prime's class; slot 3 only when asked.
static void set_kernel_slots(const uint32_t p, const int with_trace_kernel)
{
    // 32-bit storage also serves primes below 2^16 for the special algorithms.
    const kernel_class_t k = kernel_class_32(p);
    // This class has its own version of every kernel, so the branch fills the slots completely and
    // returns.
    if (k == KERNEL_17_BIT) {
        reduce_dense_row_by_dense_new_pivots_ff_32 = reduce_dense_row_by_dense_new_pivots_17_bit;
        reduce_dense_row_by_all_pivots_ff_32 = reduce_dense_row_by_all_pivots_17_bit;
        reduce_dense_row_by_known_pivots_sparse_ff_32 = reduce_dense_row_by_known_pivots_sparse_17_bit;
        reduce_dense_row_by_old_pivots_ff_32 = reduce_dense_row_by_old_pivots_17_bit;
        // With 0 the trace slot is left alone, so an ordinary refill does not disturb a kernel
        // installed for tracing.
        if (with_trace_kernel)
            trace_reduce_dense_row_by_known_pivots_sparse_ff_32 = trace_reduce_dense_row_by_known_pivots_sparse_17_bit;
        return;
    }
    // These three serve both remaining classes. For primes above the 31-bit limit
    // linear_algebra_for does not hand out the sparse-dense forms 1, 42 and 43.
    reduce_dense_row_by_dense_new_pivots_ff_32 = reduce_dense_row_by_dense_new_pivots_31_bit;
    reduce_dense_row_by_all_pivots_ff_32 = reduce_dense_row_by_all_pivots_31_bit;
    reduce_dense_row_by_old_pivots_ff_32 = reduce_dense_row_by_old_pivots_31_bit;
    // Only the sparse known-pivot kernel and its trace twin have a separate version for the
    // largest primes.
    if (k == KERNEL_32_BIT) {
        reduce_dense_row_by_known_pivots_sparse_ff_32 = reduce_dense_row_by_known_pivots_sparse_32_bit;
        if (with_trace_kernel)
            trace_reduce_dense_row_by_known_pivots_sparse_ff_32 = trace_reduce_dense_row_by_known_pivots_sparse_32_bit;
    } else {
        reduce_dense_row_by_known_pivots_sparse_ff_32 = reduce_dense_row_by_known_pivots_sparse_31_bit;
        if (with_trace_kernel)
            trace_reduce_dense_row_by_known_pivots_sparse_ff_32 = trace_reduce_dense_row_by_known_pivots_sparse_31_bit;
    }
}

// Fills the table for a run from its settings; st must already hold nev, mo, ff_bits, laopt and
// fc. The row kernels are set only for ff_bits 32.
void set_function_pointers(const stat_t *st)
{
    set_order_slots(st);
    linear_algebra = linear_algebra_for(st->ff_bits, (uint32_t)st->laopt, st->fc);
    set_width_slots(st->ff_bits);
    // Guards go in only where the slot is still NULL, so a second call keeps trace routines that
    // were installed before.
    if (trace_linear_algebra == NULL) trace_linear_algebra = trace_linear_algebra_not_available;
    if (application_linear_algebra == NULL) application_linear_algebra = application_linear_algebra_not_available;
    // The signature slots are reset to guards on every call and overwritten below for 32-bit runs,
    // so a 16-bit run after a 32-bit one does not inherit real routines.
    sba_linear_algebra = sba_linear_algebra_not_available;
    sba_reduce_dense_row_by_known_pivots_sparse_ff_32 = sba_kernel_not_available;
    if (st->ff_bits == 32) {
        sba_linear_algebra = sba_linear_algebra_ff_32;
        sba_reduce_dense_row_by_known_pivots_sparse_ff_32 = sba_reduce_dense_row_by_known_pivots_sparse_31_bit;
        set_kernel_slots(st->fc, 0);
    }
}


// Switches width slots, trace routines and, where needed, row kernels to this prime. The slot
// linear_algebra is not touched; reset_function_pointers sets that one.
void reset_trace_function_pointers(const uint32_t prime)
{
    const int32_t w = coefficient_width(prime);
    set_width_slots(w);
    dispatch_width(w, [&](auto tag) {
        using CF = decltype(tag);
        trace_linear_algebra = width_operations<CF>::trace;
        application_linear_algebra = width_operations<CF>::application;
        // The width is known at compile time inside the lambda; only cf32_t has four bytes, so
        // 8-bit and 16-bit primes leave the ff_32 kernels as they are.
        if constexpr (sizeof(CF) == 4) set_kernel_slots(prime, 1);
    });
}

// Takes the width from the prime instead of from st, so a run set up with ff_bits 0 can continue
// modulo a prime. Order slots, trace slots and signature slots keep their contents.
void reset_function_pointers(const uint32_t prime, const uint32_t laopt)
{
    // One width value feeds both helpers below; basis coefficients, matrix routine and export must
    // use the same storage type.
    const int32_t w = coefficient_width(prime);
    set_width_slots(w);
    linear_algebra = linear_algebra_for(w, laopt, prime);
    if (w == 32) set_kernel_slots(prime, 0);
}
