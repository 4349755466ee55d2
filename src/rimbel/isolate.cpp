// Descartes bisection over (0, 1) after scaling by a root bound, for the positive roots
// of P(x) and of P(-x), and the entry that isolates and refines.
#include "kelvo/data.h"
#include "kelvo/memory.h"
#include "rimbel/flint_threads.h"
#include "rimbel/rimbel_internal.h"

#include <bit>
#include <cmath>
#include <flint/flint.h>
#include <omp.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

void rimbel_fail(const char *message)
{
    fflush(stdout);
    fputs(message, stderr);
    exit(1);
}

int64_t bound_roots(mpz_t *upol, uint64_t deg)
{
    if (deg == 0) return -1;
    const int64_t L = (int64_t)mpz_sizeinbase(upol[deg], 2);
    const int sd = mpz_sgn(upol[deg]);
    int64_t M = 1 - L;
    bool qualified = false;
    for (uint64_t i = 0; i < deg; i++) {
        const int si = mpz_sgn(upol[i]);
        if (si != 0 && si == sd) continue;
        qualified = true;
        const int64_t num = (int64_t)mpz_sizeinbase(upol[i], 2) - L + 1;
        const int64_t den = (int64_t)(deg - i);
        int64_t q = num / den;
        if (num % den != 0) q += 1;
        M = std::max(M, q);
    }
    return qualified ? M + 1 : -1;
}

void merge_root(interval *roots, const mpz_t c, int64_t k, uint32_t isexact, int32_t sgnlft,
                uint64_t nb, int64_t b_pos, int64_t b_neg, int sgn)
{
    interval *r = roots + nb;
    const int64_t b = (sgn == 0) ? b_pos : b_neg;
    mpz_init_set(r->numer, c);
    if (sgn == 1) {
        mpz_neg(r->numer, r->numer);
        if (!isexact) mpz_sub_ui(r->numer, r->numer, 1);
    }
    if (k <= b) {
        mpz_mul_2exp(r->numer, r->numer, (uint64_t)(b - k));
        r->k = isexact ? 0 : k - b;
    } else {
        r->k = k - b;
    }
    r->isexact = isexact;
    r->sign_left = sgnlft;
}

// ---- verbosity of the walk (progress characters on stderr) ----

static void trace_node(const rimbel_flags *flags, mpz_t *upol, uint64_t deg, const mpz_t c, int64_t k)
{
    if (flags->verbose < 4) return;
    fprintf(stderr, "[");
    mpz_out_str(stderr, 10, c);
    if (flags->verbose == 4)
        fprintf(stderr, ",%lu]", (unsigned long)k);
    else
        fprintf(stderr, ",%lu][bs=%lu]", (unsigned long)k,
                (unsigned long)mpz_poly_max_bsize_coeffs(upol, (int64_t)deg));
}

// One progress character, printed from level `from` of verbosity on.
void trace(const rimbel_flags *flags, unsigned int from, const char *what)
{
    if (flags->verbose >= from) fputs(what, stderr);
}

void trace_count(const rimbel_flags *flags, int nb)
{
    if (flags->verbose >= 3) fprintf(stderr, "[nb=%lu]", (unsigned long)nb);
}

void record_root(interval *roots, uint64_t *nbr, const mpz_t c, int64_t k, uint32_t isexact,
                        int32_t sgnlft, rimbel_flags *flags)
{
    merge_root(roots, c, k, isexact, sgnlft, *nbr, flags->bound_pos, flags->bound_neg, flags->sign);
    *nbr += 1;
    trace(flags, 1, "+");
    if (flags->verbose && *nbr % 100 == 0) fprintf(stderr, "[%lu]", (unsigned long)*nbr);
}

void record_half_root(interval *roots, uint64_t *nbr, const mpz_t c, int64_t k,
                             rimbel_flags *flags, mpz_t tmp)
{
    mpz_mul_2exp(tmp, c, 1);
    mpz_add_ui(tmp, tmp, 1);
    record_root(roots, nbr, tmp, k + 1, 1, 0, flags);
}

// Records (2c + offset)/2^(k+1), an interval or exact.
void record_child(interval *roots, uint64_t *nbr, const mpz_t c, int64_t k,
                         unsigned int offset, uint32_t isexact, int32_t sgnlft,
                         rimbel_flags *flags, mpz_t tmp)
{
    mpz_mul_2exp(tmp, c, 1);
    mpz_add_ui(tmp, tmp, offset);
    record_root(roots, nbr, tmp, k + 1, isexact, sgnlft, flags);
}

static bool no_sign_variation(mpz_t *upol, uint64_t deg)
{
    int s = 0;
    for (uint64_t i = 0; i <= deg; i++) {
        const int si = mpz_sgn(upol[i]);
        if (si == 0) continue;
        if (s != 0 && si != s) return false;
        s = si;
    }
    return true;
}

// The right end of a node is a midpoint already divided out or the root bound: a root
// there means the walk lost track of its polynomial.
static void check_right_end(int top)
{
    if (top == 0) rimbel_fail("Internal error: root at the right end of a node\n");
}

// Divides a root at the node's midpoint out of Q; returns whether there was one and
// leaves in *sh the sign of Q at 1/2 afterwards.
static bool manage_root_at_one_half(mpz_t *upol, uint64_t *deg, int *sh, rimbel_flags *flags)
{
    *sh = sgn_mpz_upoly_eval_onehalf(upol, *deg, flags);
    if (*sh != 0) return false;
    numer_quotient_uint(upol, deg, 1, 1);
    *sh = sgn_mpz_upoly_eval_onehalf(upol, *deg, flags);
    if (*sh == 0) rimbel_fail("Input polynomial is not square-free\n");
    flags->cur_deg = *deg;
    if (*deg >= 1 && compute_degpower(*deg) != flags->pwx) {
        retire_shift_pwx(flags);
        build_shift_tables(flags, flags->cur_deg);
    }
    return true;
}

// ---- subtrees as tasks ----

// Nodes above this level with at least this degree hand their right child to a task
// with a copy of the polynomial. The rule does not look at the thread count, so the
// tree, and the intervals, are the same for every thread count.
static const int64_t TASK_MAX_LEVEL = 16;
static const uint64_t TASK_MIN_DEGREE = 64;

bool splits_into_task(const rimbel_flags *flags, int64_t k, uint64_t deg)
{
    return k < TASK_MAX_LEVEL && deg >= TASK_MIN_DEGREE && flags->hasrealroots != 1;
}

// Private work storage of a task: its own buffers, the parent's tables borrowed
// read-only (a half root that changes the block size makes the task build its own).
void fork_flags(const rimbel_flags *parent, rimbel_flags *child)
{
    *child = *parent;
    child->transl = child->node_looked = child->half_done = 0;
    child->time_desc = child->time_shift = 0;
    child->tables_borrowed = 1;
    child->retired = NULL;
    child->cancelled = NULL;
    child->desc_drop = -1;
    allocate_work_buffers(child, parent->tmpol_len);
}

void join_flags(rimbel_flags *parent, rimbel_flags *child)
{
    parent->transl += child->transl;
    parent->node_looked += child->node_looked;
    parent->half_done += child->half_done;
    parent->time_desc += child->time_desc;
    parent->time_shift += child->time_shift;
    free_heap_flags(child);
}

mpz_t *new_buffer(uint64_t len)
{
    mpz_t *p = (mpz_t *)checked_malloc(len * sizeof(mpz_t));
    for (uint64_t i = 0; i < len; i++) mpz_init(p[i]);
    return p;
}

void clear_buffer(mpz_t *p, uint64_t len)
{
    for (uint64_t i = 0; i < len; i++) mpz_clear(p[i]);
    free(p);
}

static void timed_shift(mpz_t *upol, uint64_t deg, rimbel_flags *flags)
{
    const double t = realtime();
    taylorshift1(upol, deg, flags);
    flags->time_shift += (float)(realtime() - t);
    flags->transl++;
}

// Whether the walk of this record has been called off: the left sibling of the subtree it
// walks returned -1, so the subtree holds no root, and -1 is the answer.
bool walk_cancelled(const rimbel_flags *flags)
{
    return flags->cancelled && __atomic_load_n(flags->cancelled, __ATOMIC_RELAXED);
}

void append_task_roots(interval *roots, uint64_t *nbr, task_walk &t)
{
    for (uint64_t i = 0; i < t.nbr; i++) roots[*nbr + i] = t.roots[i];
    *nbr += t.nbr;
    free(t.roots);
    t.roots = NULL;
}

// ---- right children decided without their shift ----
//
// The variations of the two halves of a node add up to at most the node's. Below a node
// with two variations whose left half Q has at least one, the right half Q(x+1) has at
// most one, and as many as its roots modulo 2: one exactly when its values at its ends,
// Q(1) and Q(2), differ in sign, which also decides a right half with at most two. That
// decides it without the Taylor shift, unless the exact walk would stop there
// for another reason: a root at an end or at the midpoint (Q(1), Q(2) or Q(3/2) zero) or
// coefficients of Q(x+1) without a sign variation (no root of the side right of it).

// Coefficients taken at each end of Q(x+1) to find a sign variation in it.
static const uint64_t RIGHT_END_COEFFICIENTS = 12;
// Below this degree the shift is cheap.
static const uint64_t RIGHT_LEAF_MIN_DEGREE = 64;

// Signs of Q(1), Q(2) and Q(3/2) by Horner's rule in integers.
static void signs_at_one_two_three_halves(mpz_t *q, uint64_t d, int *s1, int *s2, int *s32)
{
    mpz_t v1, v2, v3, t;
    mpz_inits(v1, v2, v3, t, NULL);
    mpz_set(v1, q[d]);
    mpz_set(v2, q[d]);
    mpz_set(v3, q[d]);
    // v3 = 2^(d-i) sum_{j >= i} a_j (3/2)^(j-i)
    for (uint64_t i = d; i-- > 0;) {
        mpz_add(v1, v1, q[i]);
        mpz_mul_2exp(v2, v2, 1);
        mpz_add(v2, v2, q[i]);
        mpz_mul_ui(v3, v3, 3);
        mpz_mul_2exp(t, q[i], d - i);
        mpz_add(v3, v3, t);
    }
    *s1 = mpz_sgn(v1);
    *s2 = mpz_sgn(v2);
    *s32 = mpz_sgn(v3);
    mpz_clears(v1, v2, v3, t, NULL);
}

// Whether the lowest or highest coefficients of Q(x+1), sum_i a_i C(i, j), show a sign
// variation (then Q(x+1) has one).
static bool shift_ends_vary(mpz_t *q, uint64_t d)
{
    const uint64_t m = std::min<uint64_t>(RIGHT_END_COEFFICIENTS, (d + 1) / 2);
    mpz_t c, bin;
    mpz_init(c);
    mpz_init(bin);
    int s = 0;
    bool varies = false;
    auto see = [&] {
        const int sc = mpz_sgn(c);
        if (sc == 0) return;
        if (s != 0 && sc != s) varies = true;
        s = sc;
    };
    // c = coefficient j of Q(x+1), sum over i >= j of a_i C(i, j).
    auto coefficient_of_shift = [&](const uint64_t j) {
        mpz_set_ui(c, 0);
        mpz_set_ui(bin, 1);  // C(j, j)
        for (uint64_t i = j; i <= d; i++) {
            mpz_addmul(c, q[i], bin);
            mpz_mul_ui(bin, bin, i + 1);
            mpz_divexact_ui(bin, bin, i + 1 - j);
        }
    };
    for (uint64_t j = 0; j < m && !varies; j++) {  // low coefficients: all terms
        coefficient_of_shift(j);
        see();
    }
    for (uint64_t j = d + 1 - m; j <= d && !varies; j++) {  // high coefficients: few terms
        coefficient_of_shift(j);
        see();
    }
    mpz_clear(c);
    mpz_clear(bin);
    return varies;
}

// The right child (c, k) of a node with parent_count variations, whose left child has the
// polynomial q (degree d), decided as bisection_rec would decide it on q(x+1) when that
// needs no shift; then *result is bisection_rec's result. False, with nothing done, when
// the shift is needed.
static bool right_child_without_shift(mpz_t *q, uint64_t d, const mpz_t c, int64_t k, int parent_count,
                                      interval *roots, uint64_t *nbr, rimbel_flags *flags, int64_t *result)
{
    if (!flags->right_without_shift || parent_count != 2 || d < RIGHT_LEAF_MIN_DEGREE || flags->verbose ||
        flags->hasrealroots == 1)
        return false;
    if (walk_cancelled(flags)) {
        *result = -1;
        return true;
    }
    const double t0 = realtime();
    // at most 2 - left_count variations, as many as roots modulo 2
    const int most = 2 - std::min(descartes(flags, q, d), 2);
    int bot, top, mid;
    signs_at_one_two_three_halves(q, d, &bot, &top, &mid);
    const int nb = bot * top < 0 ? 1 : 0;
    bool decided = false;
    if (bot != 0 && top != 0 && mid != 0 && (most <= 1 || nb == 1)) {
        // without a variation in its coefficients q(x+1) has no root, and nb is 0
        if (nb == 1 || shift_ends_vary(q, d)) {
            decided = true;
            flags->node_looked++;
            flags->last_count = nb;
            flags->desc_drop = -1;
            if (nb == 1) record_root(roots, nbr, c, k, 0, bot, flags);
            *result = k;
        }
    }
    flags->time_desc += (float)(realtime() - t0);
    return decided;
}

// The split of a node near the root: the left child (already in upol) is walked in
// place while a task walks the right one from its own copy, the left child's polynomial
// shifted by one. Same return contract as bisection_rec, except that upol may be left
// with the left child's polynomial when the right one was decided without its shift: only
// in-place splits read the polynomial of the last leaf, and they lie below every split
// with a task (deeper, or of smaller degree).
static int64_t split_with_task(mpz_t *upol, uint64_t *deg, const mpz_t c, int64_t k, interval *roots,
                               uint64_t *nbr, rimbel_flags *flags, mpz_t tmp_half, bool half, int count)
{
    const uint64_t len = flags->tmpol_len;
    mpz_t *rpol = new_buffer(len);
    for (uint64_t i = 0; i <= *deg; i++) mpz_set(rpol[i], upol[i]);
    uint64_t rdeg = *deg;
    mpz_t rc, child;
    mpz_init(rc);
    mpz_mul_2exp(rc, c, 1);
    mpz_init_set(child, rc);
    mpz_add_ui(rc, rc, 1);
    task_walk t;
    const int64_t left = walk_split_with_task(
        flags, t, len,
        [&] { return bisection_rec(upol, deg, child, k + 1, roots, nbr, flags, tmp_half); },
        [&] {
            if (right_child_without_shift(rpol, rdeg, rc, k + 1, count, t.roots, &t.nbr, &t.flags, &t.result))
                return;
            timed_shift(rpol, rdeg, &t.flags);
            mpz_t tmp;
            mpz_init(tmp);
            t.result = bisection_rec(rpol, &rdeg, rc, k + 1, t.roots, &t.nbr, &t.flags, tmp);
            mpz_clear(tmp);
        });
    if (half) record_half_root(roots, nbr, c, k, flags, tmp_half);
    // the right subtree's roots follow, in order (none when the left one returned -1)
    append_task_roots(roots, nbr, t);
    // the buffer ends as the in-place walk leaves it: the last leaf of the node
    for (uint64_t i = 0; i < len; i++) mpz_swap(upol[i], rpol[i]);
    *deg = rdeg;
    clear_buffer(rpol, len);
    mpz_clear(rc);
    mpz_clear(child);
    if (left == -1 || t.result == -1) return -1;
    return t.result;
}

// ---- jumps towards a pair of close roots ----
//
// Below a node with two sign variations that the halves do not separate the bisection
// would go down one level at a time towards two roots that may be extremely close.
// Newton's step for a double root from an end x0 of the node, x0 - 2Q(x0)/Q'(x0), lands
// within d^2/|x0 - m| of the pair's centre m (d their half distance), so the node of
// level k + M around it is tried in one step. It replaces the node when it has two
// variations as well: the variations of disjoint subintervals add up to at most those of
// the node, so the rest of the node holds no root. M doubles after a jump and halves
// after a miss, as the refinement does with its grid.

static const uint64_t JUMP_FIRST_BITS = 4;
static const uint64_t JUMP_MAX_BITS = (uint64_t)1 << 16;
// Levels of unseparated pairs above a node before it tries a jump: pairs of ordinary
// roots separate after a level or two.
extern const int JUMP_MIN_PAIR_LEVELS = 2;

// floor(2^M * guess) of the pair's position in the node, from the end farther from it;
// false unless the steps from both ends land inside the node and agree.
static bool pair_guess(mpz_t *upol, uint64_t deg, uint64_t M, mpz_t j)
{
    mpz_t num, den, lim, j1;
    mpz_inits(num, den, lim, j1, NULL);
    mpz_set_ui(lim, 1);
    mpz_mul_2exp(lim, lim, M);  // 2^M
    // from 0: -2 a_0 / a_1
    bool ok0 = false, ok1 = false;
    if (mpz_sgn(upol[1]) != 0) {
        mpz_mul_2exp(num, upol[0], M + 1);
        mpz_neg(num, num);
        mpz_fdiv_q(j, num, upol[1]);
        ok0 = mpz_sgn(j) >= 0 && mpz_cmp(j, lim) < 0;
    }
    // from 1: 1 - 2 Q(1) / Q'(1)
    mpz_set_ui(num, 0);
    mpz_set_ui(den, 0);
    for (uint64_t i = 0; i <= deg; i++) {
        mpz_add(num, num, upol[i]);
        mpz_addmul_ui(den, upol[i], i);
    }
    if (mpz_sgn(den) != 0) {
        mpz_mul_2exp(num, num, 1);
        mpz_sub(num, den, num);
        mpz_mul_2exp(num, num, M);
        mpz_fdiv_q(j1, num, den);
        ok1 = mpz_sgn(j1) >= 0 && mpz_cmp(j1, lim) < 0;
    }
    // A tight pair pulls both steps to the same point; steps that disagree at this scale
    // (a spread pair, other roots close by) leave the node to plain halving.
    mpz_sub(num, j, j1);
    const bool agree = ok0 && ok1 && mpz_cmpabs_ui(num, 1) <= 0;
    mpz_fdiv_q_2exp(lim, lim, 1);  // 2^(M-1): the midpoint
    if (mpz_cmp(j, lim) < 0) mpz_set(j, j1);
    mpz_clears(num, den, lim, j1, NULL);
    return agree;
}

// Tries the jump at node (c, k) whose polynomial upol has exactly two variations. On
// success the pair's node has been walked and *result follows bisection_rec's contract
// with the node itself as the last leaf: upol is left as it was.
static bool jump_to_pair(mpz_t *upol, uint64_t deg, const mpz_t c, int64_t k, interval *roots, uint64_t *nbr,
                         rimbel_flags *flags, mpz_t tmp_half, int64_t *result)
{
    const uint64_t M = flags->jump_bits ? flags->jump_bits : JUMP_FIRST_BITS;
    mpz_t j;
    mpz_init(j);
    if (!pair_guess(upol, deg, M, j)) {
        flags->jump_bits = std::max<uint64_t>(2, M / 2);
        mpz_clear(j);
        return false;
    }
    mpz_t *W = new_buffer(flags->tmpol_len);
    for (uint64_t i = 0; i <= deg; i++) mpz_set(W[i], upol[i]);
    RIMBELmpz_poly_rescale_normalize_2exp_th(W, -(int64_t)M, deg, flags->nthreads);
    taylorshift_by_integer(W, deg, j);
    flags->transl++;
    // the pair's node must not have a root at either end, and all the variations
    const bool inside = mpz_sgn(W[0]) != 0 && mpz_poly_sign_at_one(W, deg, flags->Values + 1) != 0 &&
                        !no_sign_variation(W, deg) && descartes(flags, W, deg) == 2;
    if (!inside) {
        flags->jump_bits = std::max<uint64_t>(2, M / 2);
        clear_buffer(W, flags->tmpol_len);
        mpz_clear(j);
        return false;
    }
    flags->jump_bits = std::min(2 * M, JUMP_MAX_BITS);
    mpz_t cj;
    mpz_init(cj);
    mpz_mul_2exp(cj, c, M);
    mpz_add(cj, cj, j);
    uint64_t wdeg = deg;
    const int64_t r = bisection_rec(W, &wdeg, cj, k + (int64_t)M, roots, nbr, flags, tmp_half);
    mpz_clear(cj);
    clear_buffer(W, flags->tmpol_len);
    mpz_clear(j);
    // -1 of the pair's node holds for this node too: it has no root left of the pair
    *result = r == -1 ? -1 : k;
    return true;
}

static int64_t split_node(mpz_t *upol, uint64_t *deg, mpz_t c, int64_t k, interval *roots, uint64_t *nbr,
                          rimbel_flags *flags, mpz_t tmp_half, bool half, int count);

// Return contract: -1 when no root of the side lies right of the node's left end (every
// ancestor then returns -1 at once), otherwise the level of the last leaf visited, the
// rightmost one of the node, whose polynomial upol (degree *deg) then holds. The roots
// of the node's interval, closed on the left and open on the right, are appended to
// roots in increasing order.
int64_t bisection_rec(mpz_t *upol, uint64_t *deg, mpz_t c, int64_t k, interval *roots,
                      uint64_t *nbr, rimbel_flags *flags, mpz_t tmp_half)
{
    if (walk_cancelled(flags)) return -1;
    flags->node_looked++;
    trace_node(flags, upol, *deg, c, k);
    if (mpz_sgn(upol[0]) == 0) {
        if (*deg >= 1 && mpz_sgn(upol[1]) == 0)
            rimbel_fail("error: the polynomial is not square-free\n");
        record_root(roots, nbr, c, k, 1, 0, flags);
        for (uint64_t i = 0; i < *deg; i++) mpz_swap(upol[i], upol[i + 1]);
        mpz_set_ui(upol[*deg], 0);
        *deg -= 1;
    }
    if (flags->hasrealroots == 1 && *nbr > 0) return -1;
    int sh = 0;
    const bool half = manage_root_at_one_half(upol, deg, &sh, flags);
    if (flags->hasrealroots == 1 && *nbr > 0) return -1;

    if (no_sign_variation(upol, *deg)) {
        if (half) record_half_root(roots, nbr, c, k, flags, tmp_half);
        trace(flags, 1, "!");
        return -1;
    }
    trace(flags, 2, "c");
    const double t0 = realtime();
    const int nb = descartes(flags, upol, *deg);
    flags->time_desc += (float)(realtime() - t0);
    trace_count(flags, nb);
    const int bot = mpz_sgn(upol[0]);
    const int top = mpz_poly_sign_at_one(upol, *deg, flags->Values + 1);

    if (nb == 0) {
        if (half) record_half_root(roots, nbr, c, k, flags, tmp_half);
        trace(flags, 1, "!");
        return k;
    }
    if (nb == 1) {
        check_right_end(top);
        if (!half) {
            record_root(roots, nbr, c, k, 0, bot, flags);
        } else if (sh * bot < 0) {
            record_child(roots, nbr, c, k, 0, 0, bot, flags, tmp_half);
            record_half_root(roots, nbr, c, k, flags, tmp_half);
        } else {
            record_half_root(roots, nbr, c, k, flags, tmp_half);
            record_child(roots, nbr, c, k, 1, 0, sh, flags, tmp_half);
        }
        return k;
    }
    if (nb == 2 && sh * bot < 0 && sh * top <= 0) {
        check_right_end(top);
        flags->half_done++;
        record_child(roots, nbr, c, k, 0, 0, bot, flags, tmp_half);
        if (half) record_half_root(roots, nbr, c, k, flags, tmp_half);
        record_child(roots, nbr, c, k, 1, 0, sh, flags, tmp_half);
        return k;
    }

    // unseparated pairs above the children: this node's, when it has two variations
    int64_t result;
    const int pair_levels = nb == 2 ? flags->pair_levels + 1 : 0;
    if (nb == 2 && !half && flags->pair_levels >= JUMP_MIN_PAIR_LEVELS && flags->hasrealroots != 1) {
        if (jump_to_pair(upol, *deg, c, k, roots, nbr, flags, tmp_half, &result)) return result;
    }
    if (split_on_bernstein(upol, *deg, c, k, pair_levels, half, roots, nbr, flags, tmp_half, &result)) return result;
    trace(flags, 1, "-");
    RIMBELmpz_poly_rescale_normalize_2exp_th(upol, -1, *deg, flags->nthreads);
    const int saved_pair_levels = flags->pair_levels;
    flags->pair_levels = pair_levels;
    const int64_t res = split_node(upol, deg, c, k, roots, nbr, flags, tmp_half, half, nb);
    flags->pair_levels = saved_pair_levels;
    return res;
}

// The two children of a node with `count` variations (upol already holds the left one);
// same return contract.
static int64_t split_node(mpz_t *upol, uint64_t *deg, mpz_t c, int64_t k, interval *roots, uint64_t *nbr,
                          rimbel_flags *flags, mpz_t tmp_half, bool half, int count)
{
    if (splits_into_task(flags, k, *deg))
        return split_with_task(upol, deg, c, k, roots, nbr, flags, tmp_half, half, count);
    mpz_t child;
    mpz_init(child);
    mpz_mul_2exp(child, c, 1);
    const int64_t left = bisection_rec(upol, deg, child, k + 1, roots, nbr, flags, tmp_half);
    if (flags->hasrealroots == 1 && *nbr > 0) {
        mpz_clear(child);
        return -1;
    }
    if (half) record_half_root(roots, nbr, c, k, flags, tmp_half);
    if (left == -1) {
        mpz_clear(child);
        return -1;
    }
    trace(flags, 1, "*");
    // upol holds the last leaf of the left child, at level left, whose right end is the
    // midpoint: the shift moves it to the adjacent interval of the same width, and the
    // rescaling widens that to the right child.
    timed_shift(upol, *deg, flags);
    if (left > k + 1) RIMBELmpz_poly_rescale_normalize_2exp_th(upol, left - k - 1, *deg, flags->nthreads);
    mpz_add_ui(child, child, 1);
    const int64_t right = bisection_rec(upol, deg, child, k + 1, roots, nbr, flags, tmp_half);
    mpz_clear(child);
    if (right == -1 || (flags->hasrealroots == 1 && *nbr > 0)) return -1;
    return right;
}

static mpz_t *copy_poly(mpz_t *src, uint64_t deg)
{
    mpz_t *p = (mpz_t *)checked_malloc((deg + 1) * sizeof(mpz_t));
    for (uint64_t i = 0; i <= deg; i++) mpz_init_set(p[i], src[i]);
    return p;
}

static void clear_poly(mpz_t *p, uint64_t deg)
{
    for (uint64_t i = 0; i <= deg; i++) mpz_clear(p[i]);
    free(p);
}

// Positive roots of the side polynomial pol (changed in place) into roots, walked on the
// side's own record, inside the parallel region of the isolation.
static void isolate_side(mpz_t *pol, uint64_t deg, interval *roots, uint64_t *nbr,
                         rimbel_flags *flags)
{
    const int64_t b = bound_roots(pol, deg);
    if (flags->sign == 0) {
        flags->bound_pos = b;
        if (flags->verbose) fprintf(stderr, "Bound for positive roots: %ld\n\n", (long)b);
    } else {
        flags->bound_neg = b;
    }
    RIMBELmpz_poly_rescale_normalize_2exp_th(pol, b, deg, flags->nthreads);
    if (flags->sign == 1 && flags->verbose)
        fprintf(stderr, "\nBound for negative roots: %ld\n\n", (long)b);
    initialize_heap_flags(flags, deg);
    flags->last_count = 3;  // the root node is counted as one rich in roots: first from its ends
    mpz_t c, tmp_half;
    mpz_init(c);
    mpz_init(tmp_half);
    uint64_t d = deg;
    bisection_rec(pol, &d, c, 0, roots, nbr, flags, tmp_half);
    mpz_clear(c);
    mpz_clear(tmp_half);
    free_heap_flags(flags);
}

// One side of the isolation: its polynomial, roots and record.
struct side_walk {
    mpz_t *pol = nullptr;
    uint64_t deg = 0;
    interval *roots = nullptr;
    uint64_t nbr = 0;
    rimbel_flags flags;
};

// For the life of a walk's parallel region, on each thread of its team: FLINT's products
// and shifts do not start FLINT's workers. The walk's parallelism is in its tasks; the
// long chain of nodes near clustered roots ran about three times slower on the calling
// thread, the only one allowed to start them, than on any other.
struct flint_workers_off {
    int saved = flint_set_num_workers(0);
    ~flint_workers_off() { flint_reset_num_workers(saved); }
};

// The sides one after the other, each in a team whose tasks walk subtrees near its root;
// the trace of a verbose run stays in order on one thread.
static void isolate_sides_in_turn(side_walk *sides, int nsides, unsigned int team)
{
    for (int i = 0; i < nsides; i++) {
        side_walk *s = sides + i;
#pragma omp parallel num_threads(team) if (team > 1)
        {
            const flint_workers_off off;
#pragma omp single
            isolate_side(s->pol, s->deg, s->roots, &s->nbr, &s->flags);
            // FLINT keeps freed integers in a cache per thread: empty those of the workers,
            // whose threads outlive this call
            if (team > 1 && omp_get_thread_num() != 0) flint_cleanup();
        }
    }
}

static void isolate_sides(side_walk *sides, int nsides, rimbel_flags *flags)
{
    // (Both sides at once in one team was 1.05-1.15x faster inside the solve at -t 8, but the
    // two walks' buffers and task copies together raised katsura-10's peak by 30 MiB.)
    isolate_sides_in_turn(sides, nsides, flags->verbose ? 1 : flags->nthreads);
    for (int i = 0; i < nsides; i++) {
        const rimbel_flags &f = sides[i].flags;
        flags->transl += f.transl;
        flags->node_looked += f.node_looked;
        flags->half_done += f.half_done;
        flags->time_desc += f.time_desc;
        flags->time_shift += f.time_shift;
        if (f.sign == 0)
            flags->bound_pos = f.bound_pos;
        else
            flags->bound_neg = f.bound_neg;
    }
}

void assign_sign_left(interval *roots, uint64_t n, mpz_t *upol, uint64_t deg)
{
    int s = mpz_sgn(upol[deg]) * ((deg % 2) ? -1 : 1);
    for (uint64_t i = 0; i < n; i++, s = -s) roots[i].sign_left = s;
}

interval *bisection_Uspensky(mpz_t *upol0, uint64_t deg, uint64_t *nb_pos_roots,
                             uint64_t *nb_neg_roots, rimbel_flags *flags)
{
    interval *pos = (interval *)checked_malloc((deg + 1) * sizeof(interval));
    interval *neg = (interval *)checked_malloc((deg + 1) * sizeof(interval));
    uint64_t npos = 0, nneg = 0;
    uint64_t d = deg;
    mpz_t *base = upol0;
    if (deg >= 1 && mpz_sgn(upol0[0]) == 0) {
        if (mpz_sgn(upol0[1]) == 0) {
            free(pos);
            free(neg);
            rimbel_fail("0 is a multiple root ; the input polynomial must be square-free\n");
        }
        mpz_t zero;
        mpz_init(zero);
        mpz_init_set(pos[0].numer, zero);
        pos[0].k = 0;
        pos[0].isexact = 1;
        pos[0].sign_left = 0;
        mpz_clear(zero);
        npos = 1;
        base = upol0 + 1;
        d = deg - 1;
    }
    side_walk sides[2];
    int nsides = 0;
    if (flags->search >= 0 && d >= 1) {
        side_walk &s = sides[nsides++];
        s.pol = copy_poly(base, d);
        s.roots = pos;
        s.nbr = npos;
        s.flags = *flags;
        s.flags.sign = 0;
    }
    if (flags->search < 1 && d >= 1) {
        side_walk &s = sides[nsides++];
        s.pol = copy_poly(base, d);
        for (uint64_t j = 1; j <= d; j += 2) mpz_neg(s.pol[j], s.pol[j]);
        s.roots = neg;
        s.flags = *flags;
        s.flags.sign = 1;
    }
    for (side_walk &s : sides) s.deg = d;
    isolate_sides(sides, nsides, flags);
    for (int i = 0; i < nsides; i++) {
        if (sides[i].flags.sign == 0)
            npos = sides[i].nbr;
        else
            nneg = sides[i].nbr;
        clear_poly(sides[i].pol, d);
    }
    if (nsides > 0) flags->sign = sides[nsides - 1].flags.sign;
    interval *roots = (interval *)checked_malloc((nneg + npos) * sizeof(interval));
    for (uint64_t i = 0; i < nneg; i++) roots[i] = neg[nneg - 1 - i];
    for (uint64_t i = 0; i < npos; i++) roots[nneg + i] = pos[i];
    free(pos);
    free(neg);
    assign_sign_left(roots, nneg + npos, upol0, deg);
    *nb_pos_roots = npos;
    *nb_neg_roots = nneg;
    return roots;
}

// Squarefreeness is decided by FLINT on read-only views of the coefficients.
static bool is_squarefree(mpz_t *upoly, uint64_t deg)
{
    fmpz *v = (fmpz *)checked_malloc((deg + 1) * sizeof(fmpz));
    for (uint64_t i = 0; i <= deg; i++) fmpz_init_set_readonly(v + i, upoly[i]);
    const int sqf = _fmpz_poly_is_squarefree(v, (slong)deg + 1);
    for (uint64_t i = 0; i <= deg; i++) fmpz_clear_readonly(v + i);
    free(v);
    return sqf != 0;
}

static void exact_roots_nonnegative_k(interval *roots, uint64_t n)
{
    for (uint64_t i = 0; i < n; i++)
        if (roots[i].isexact == 1 && roots[i].k < 0) roots[i].k = 0;
}

static void print_statistics(const rimbel_flags *flags)
{
    fprintf(stderr, "\n");
    fprintf(stderr, "Number of nodes : %lu\n", (unsigned long)flags->node_looked);
    fprintf(stderr, "Number of shifts : %lu\n", (unsigned long)flags->transl);
    fprintf(stderr, "Number of half splits : %lu\n", (unsigned long)flags->half_done);
    fprintf(stderr, "Time in Descartes (elapsed): %.2f sec\n", flags->time_desc);
    fprintf(stderr, "Time in Taylor shifts (elapsed): %.2f sec\n", flags->time_shift);
    fprintf(stderr, "\n");
}

interval *real_roots(mpz_t *upoly, uint64_t deg, uint64_t *nb_pos_roots, uint64_t *nb_neg_roots,
                     int32_t precision, int nthrds, int info_level)
{
    while (deg > 0 && mpz_sgn(upoly[deg]) == 0) deg--;
    if (mpz_sgn(upoly[deg]) == 0) rimbel_fail("Input polynomial is zero\n");
    if (!is_squarefree(upoly, deg)) rimbel_fail("Input polynomial is not square-free\n");

    rimbel_flags flags;
    initialize_rimbel_flags(&flags, nthrds < 1 ? 1 : (unsigned int)nthrds);
    // FLINT's pool is started once per process (by the driver at start-up, else here).
    set_flint_thread_count_once((int)flags.nthreads);
    flags.prec_isole = precision;
    flags.cur_deg = deg;
    if (info_level != 0) fprintf(stderr, "Real root isolation starts at precision %d\n", precision);
    if (info_level > 0) {
        flags.verbose = (unsigned int)(info_level - 1);
        flags.print_stats = info_level != 1;
    }
    const bool talk = flags.verbose || flags.print_stats;
    if (talk) {
        fprintf(stderr, "Degree = %ld \t Max bit size = %lu Min bit size = %lu \n", (long)deg,
                (unsigned long)mpz_poly_max_bsize_coeffs(upoly, (int64_t)deg),
                (unsigned long)mpz_poly_min_bsize_coeffs(upoly, (int64_t)deg));
        fprintf(stderr, "nthreads = %d\n", flags.nthreads);
    }

    const double t0 = realtime();
    dyadic_quotient quot;
    interval *roots = isolate_with_dyadic_roots(upoly, deg, nb_pos_roots, nb_neg_roots, &flags, &quot);
    if (roots)
        assign_sign_left(roots, *nb_pos_roots + *nb_neg_roots, upoly, deg);
    else
        roots = bisection_Uspensky(upoly, deg, nb_pos_roots, nb_neg_roots, &flags);
    const uint64_t n = *nb_pos_roots + *nb_neg_roots;
    exact_roots_nonnegative_k(roots, n);
    const double t_iso = realtime() - t0;
    if (flags.verbose) fprintf(stderr, "\n");
    if (talk) fprintf(stderr, "Time for isolation (elapsed): %.2f sec\n", t_iso);

    const double t1 = realtime();
    if (n > 0 && precision >= 0) {
        const double L = precision > 0 ? std::floor(std::log2((double)precision)) : -1.0;
        const double step = 2 * (((t_iso + 1) / (double)deg) * 1000 * L);
        uint64_t d = deg;
        if (quot.coeffs)
            refine_quotient_roots(upoly, deg, roots, *nb_neg_roots, *nb_pos_roots, &quot, precision,
                                  flags.verbose, step, flags.nthreads);
        else
            refine_QIR_roots_adaptative(upoly, &d, roots, *nb_neg_roots, *nb_pos_roots, precision,
                                        flags.verbose, step, flags.nthreads);
        exact_roots_nonnegative_k(roots, n);
    }
    clear_dyadic_quotient(&quot);
    const double t_ref = realtime() - t1;
    if (flags.print_stats) print_statistics(&flags);
    if (talk) {
        fprintf(stderr, "Time for isolation (elapsed): %.2f sec\n", t_iso);
        fprintf(stderr, "Time for refinement (elapsed): %.2f sec\n", t_ref);
    }
    return roots;
}
