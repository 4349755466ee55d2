// Helpers shared by the files of the root isolation; not part of its interface.
#pragma once

#include "kelvo/memory.h"
#include "rimbel/librimbel.h"

#include <omp.h>
#include <vector>

// Number of blocks of sz coefficients a shift of degree deg uses: 2^floor(log2(deg/sz)).
uint64_t shift_block_count(uint64_t deg, uint64_t sz);
// Shifts each of the n blocks of sz coefficients by one on its own (the last block runs
// up to deg); with strip_content the binary content is removed around each shift.
void shift_blocks(mpz_t *upol, uint64_t deg, uint64_t sz, uint64_t n, bool strip_content,
                  unsigned int nthreads);
// Merges n shifted blocks into the shift of the whole polynomial with the tables
// (x+1)^(sz*2^i).
void merge_shifted_blocks(mpz_t *upol, uint64_t deg, mpz_t *tmpol, mpz_t **shift_pwx,
                          uint64_t sz, uint64_t n, bool strip_content, unsigned int nthreads);
// P(x) <- P(x+1) by FLINT's divide-and-conquer shift.
void taylorshift1_divconquer(mpz_t *upol, uint64_t deg);
// Whether a shift of this degree goes to the divide-and-conquer shift.
bool shift_by_divconquer(uint64_t deg);
// P(x) <- P(x+1) by the faster of the two shifts for the size.
void taylorshift1(mpz_t *upol, uint64_t deg, rimbel_flags *flags);
// Sign variations of upol[deg], upol[deg-1], ..., upol[0], zeros skipped, stopping at 3.
int count_sign_variations(mpz_t *upol, uint64_t deg);
// Drops the tables for a rebuild; tables the record owns are kept until free_heap_flags.
void retire_shift_pwx(rimbel_flags *flags);
// tmpol and tmpol_desc of len coefficients and the two Values.
void allocate_work_buffers(rimbel_flags *flags, uint64_t len);
[[noreturn]] void rimbel_fail(const char *message);
// Threads worth starting for a pass over coefficients holding about `limbs` limbs: a
// parallel region costs microseconds, so short passes stay on the calling thread.
unsigned int threads_for_limbs(uint64_t limbs, unsigned int nthreads);
// Limbs held by upol[0 ... deg].
uint64_t poly_limbs(mpz_t *upol, uint64_t deg);
// The quotient of a polynomial by the dyadic roots found modulo a prime (binary content
// removed), and which of the merged roots were isolated from it.
struct dyadic_quotient {
    mpz_t *coeffs = nullptr;
    uint64_t deg = 0, len = 0;
    std::vector<char> from_quotient;
};
// Isolation of a polynomial with many dyadic roots: those are found modulo a prime and
// divided out, the rest is isolated by the bisection. Returns the sorted roots (sign_left
// not set), or NULL when the polynomial does not qualify; quot (may be NULL) receives
// the quotient.
interval *isolate_with_dyadic_roots(mpz_t *upol, uint64_t deg, uint64_t *nb_pos, uint64_t *nb_neg,
                                    rimbel_flags *flags, dyadic_quotient *quot);
void clear_dyadic_quotient(dyadic_quotient *quot);
// Refines the roots on the quotient, which is P with the dyadic roots already divided
// out: the same polynomial, and the same intervals, as refining them on P. upol (degree
// deg) ends as after that refinement.
void refine_quotient_roots(mpz_t *upol, uint64_t deg, interval *roots, uint64_t nbneg, uint64_t nbpos,
                           dyadic_quotient *quot, int32_t prec, unsigned int verbose, double step,
                           unsigned int nthreads);
void assign_sign_left(interval *roots, uint64_t n, mpz_t *upol, uint64_t deg);
// Divides all exact roots of `roots` out of P by one exact division by their product;
// the result equals that of dividing them out one by one. False when it could not.
bool divide_exact_roots_at_once(mpz_t *upol, uint64_t *deg, const interval *roots, uint64_t nbroots);
// refine_QIR_roots_adaptative on a polynomial from which the exact roots outside
// divide_mask have been divided out already.
void refine_QIR_roots_partly_divided(mpz_t *upol, uint64_t *deg, interval *roots, uint64_t nbneg,
                                     uint64_t nbpos, int32_t prec, unsigned int verbose, double step,
                                     unsigned int nthreads, const char *divide_mask);

// ---- pieces of the bisection shared by its exact and floating-point walks ----
// P(x) <- P(x + j) by FLINT's divide-and-conquer shift.
void taylorshift_by_integer(mpz_t *upol, uint64_t deg, const mpz_t j);
mpz_t *new_buffer(uint64_t len);
void clear_buffer(mpz_t *p, uint64_t len);
// Progress character of the walk, printed from verbosity `from` on; the count at level 3.
void trace(const rimbel_flags *flags, unsigned int from, const char *what);
void trace_count(const rimbel_flags *flags, int nb);
// Appends the interval of node (c, k) mapped back to the input's variable.
void record_root(interval *roots, uint64_t *nbr, const mpz_t c, int64_t k, uint32_t isexact,
                 int32_t sgnlft, rimbel_flags *flags);
// Appends the exact root (2c + 1)/2^(k+1), the midpoint of node (c, k).
void record_half_root(interval *roots, uint64_t *nbr, const mpz_t c, int64_t k, rimbel_flags *flags, mpz_t tmp);
// Appends (2c + offset)/2^(k+1), an interval or exact.
void record_child(interval *roots, uint64_t *nbr, const mpz_t c, int64_t k, unsigned int offset,
                  uint32_t isexact, int32_t sgnlft, rimbel_flags *flags, mpz_t tmp);
// Whether node (c, k) of this degree gives its right child to a task: a rule on the tree
// alone, so that the walk is the same for every thread count.
bool splits_into_task(const rimbel_flags *flags, int64_t k, uint64_t deg);
// A task's record: the parent's settings and borrowed tables, buffers and counters of its own.
void fork_flags(const rimbel_flags *parent, rimbel_flags *child);
// Adds the task's counters to the parent and releases the task's storage.
void join_flags(rimbel_flags *parent, rimbel_flags *child);
// Whether the walk of this record has been called off.
bool walk_cancelled(const rimbel_flags *flags);

// The right child of a split near the root of the tree, walked by a task: its record, its
// own root array (room for `capacity` roots) and its result.
struct task_walk {
    rimbel_flags flags;
    interval *roots = nullptr;
    uint64_t nbr = 0;
    int64_t result = -1;
    int cancelled = 0;  // set once the left child returned -1: the right one holds no root
};

// The split of a node near the root: walk_left() walks the left child on the caller's
// record while a task runs walk_right(), which fills t.result, on a record forked before;
// on one thread the right child follows. Either way the right walk is called off when the
// left one returns -1, and the roots are the same. Returns walk_left()'s result.
template <class Left, class Right>
int64_t walk_split_with_task(rimbel_flags *flags, task_walk &t, uint64_t capacity, Left &&walk_left,
                             Right &&walk_right)
{
    t.roots = (interval *)checked_malloc((capacity + 1) * sizeof(interval));
    fork_flags(flags, &t.flags);
    t.flags.cancelled = &t.cancelled;
    auto run_right = [&] {
        t.result = -1;
        if (!__atomic_load_n(&t.cancelled, __ATOMIC_RELAXED)) walk_right();
        // The work buffers go as soon as the walk ends: the parent joins only after its own
        // left walk, and finished tasks would hold them meanwhile.
        free_heap_flags(&t.flags);
    };
    auto *rp = &run_right;
    const bool concurrent = flags->nthreads > 1 && omp_get_num_threads() > 1;
    if (concurrent) {
#pragma omp task default(none) firstprivate(rp)
        (*rp)();
    }
    const int64_t left = walk_left();
    if (left == -1) __atomic_store_n(&t.cancelled, 1, __ATOMIC_RELAXED);
    if (concurrent) {
#pragma omp taskwait
    } else {
        run_right();
    }
    join_flags(flags, &t.flags);
    return left;
}

// Appends the roots of the right child after the node's and releases them.
void append_task_roots(interval *roots, uint64_t *nbr, task_walk &t);
// Levels of unseparated pairs above a node before it tries a jump towards them.
extern const int JUMP_MIN_PAIR_LEVELS;
// The children of the exact split node (c, k), whose polynomial upol (degree deg, its
// midpoint no root; a root there, `half`, has been divided out) has been counted, walked
// on floating-point Bernstein coefficients. False when the coefficients are not accurate
// enough, and nothing has been done; otherwise *result follows bisection_rec's contract
// with the node itself as the last leaf, and upol is unchanged.
bool split_on_bernstein(mpz_t *upol, uint64_t deg, const mpz_t c, int64_t k, int pair_levels, bool half,
                        interval *roots, uint64_t *nbr, rimbel_flags *flags, mpz_t tmp_half, int64_t *result);
