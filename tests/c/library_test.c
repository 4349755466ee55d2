/* A C caller of libtarvik: the solver and the engine through the C header, with an
   allocation function that counts the blocks it hands out. */
#include "tarvik/libtarvik.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs the solver and the Gröbner basis engine on small systems with known answers and exits with
   1 if a check failed. Each solver test fills a julia_result through solve, inspects it, then
   hands it to release, which frees it and expects the global block count to be back at zero. The
   engine test compares a Katsura basis with a reference file, once through the single call and
   once through the engine's handles. A failed check only raises a counter, so the later tests
   still run. */
static long live_blocks = 0;
static int failures = 0;

/* Counts only blocks really handed out, so a failed allocation leaves the balance alone. Only
   memory requested through this function enters the count, not what the library allocates for
   itself by other means. */
static void *counting_malloc(size_t size)
{
    void *p = malloc(size);
    if (p != NULL) live_blocks++;
    return p;
}

/* Returns before counting on null: freeing an absent array must not lower the balance, or it could
   hide a block that was never released. */
static void counting_free(void *p)
{
    if (p == NULL) return;
    live_blocks--;
    free(p);
}

/* Reports and goes on instead of aborting, so code that dereferences a checked pointer still needs
   its own guard. The do/while wrapper makes the macro a single statement, usable after an if
   without braces. */
#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                        \
            failures++;                                                                                      \
        }                                                                                                    \
    } while (0)

/* ---------------------------------------------------------------- tarvik_julia */

struct julia_result {
    /* The polynomials lie one after the other in cfs, ld of them, with lens[i] integers for
       polynomial i. The boxes hold two ends per coordinate: end k is sols_num[k] / 2^sols_den[k]. */
    int32_t ld, nr_vars, dim, dquot, n_real_sols;
    int32_t *lens;
    char **names;
    mpz_t *linear_form;
    mpz_t *cfs;
    mpz_t *sols_num;
    int32_t *sols_den;
};

/* The callers pass an uninitialised record, so the tests rely on tarvik_julia writing every
   output, also for input it rejects: release reads all of them afterwards. */
static void solve(struct julia_result *r, const int32_t *lens, const int32_t *exps, const void *cfs,
                  const char *const *names, uint32_t field_char, int32_t nr_vars, int32_t nr_gens,
                  const char *output_file, int32_t la_option)
{
    tarvik_julia(counting_malloc, &r->ld, &r->nr_vars, &r->dim, &r->dquot, &r->lens, &r->names, &r->linear_form,
                 &r->cfs, &r->n_real_sols, &r->sols_num, &r->sols_den, lens, exps, cfs, names, output_file,
                 field_char, 0, 0, nr_vars, nr_gens, 17, 1, 0, 0, la_option, 0, 0, 0, 2, 128, 0);
}

/* Sums the lengths to get the number of integers in cfs; lengths 3, 2, 2 give 7. Null lens means
   no parametrization and counts as 0, whatever ld holds. */
static int64_t parametrization_terms(const struct julia_result *r)
{
    int64_t t = 0;
    if (r->lens == NULL) return 0;
    for (int32_t i = 0; i < r->ld; ++i) t += r->lens[i];
    return t;
}

/* Clears the integers, then releases every array; the caller's blocks must all be back. */
static void release(struct julia_result *r, int32_t input_vars, uint32_t field_char)
{
    /* Taken before anything is released, because the library's free function sets lens to null and
       the count would then be 0. */
    const int64_t nt = parametrization_terms(r);
    for (int64_t k = 0; r->cfs != NULL && k < nt; ++k) mpz_clear(r->cfs[k]);
    /* Two ends per coordinate: 2 solutions in 2 variables make 8 integers to clear. */
    const int64_t ns = 2 * (int64_t)r->n_real_sols * input_vars;
    for (int64_t k = 0; r->sols_num != NULL && k < ns; ++k) mpz_clear(r->sols_num[k]);
    if (r->linear_form != NULL) {
        for (int32_t i = 0; i < input_vars; ++i) mpz_clear(r->linear_form[i]);
        counting_free(r->linear_form);
    }
    /* Each name is a block of its own, so the strings go before the array that holds their
       pointers. */
    if (r->names != NULL) {
        for (int32_t i = 0; i < r->nr_vars; ++i) counting_free(r->names[i]);
        counting_free(r->names);
    }
    free_tarvik_julia_result_data(counting_free, &r->lens, &r->cfs, &r->sols_num, &r->sols_den, r->ld,
                                  r->n_real_sols, field_char);
    CHECK(r->lens == NULL && r->cfs == NULL && r->sols_num == NULL && r->sols_den == NULL);
    /* The count is global, so a block lost in one test also makes this check fail in the tests
       after it. */
    CHECK(live_blocks == 0);
}

/* The sign of a / 2^k - s*sqrt(2), s = +1 or -1 (never zero: sqrt(2) is irrational). */
static int compare_with_sqrt2(const mpz_t a, int32_t k, int s)
{
    /* Works on a copy, since the shift and the squaring below would otherwise change the caller's
       box end. */
    mpz_t x, two;
    mpz_init_set(x, a);
    mpz_init_set_ui(two, 2);
    /* Avoids fractions: for k >= 0, a / 2^k against sqrt(2) becomes a^2 against 2 * 4^k. For
       negative k the value is the integer a * 2^-k, so x is scaled and the bound stays 2. */
    if (k >= 0)
        mpz_mul_2exp(two, two, 2 * (unsigned long)k); /* 2 * 4^k */
    else
        mpz_mul_2exp(x, x, (unsigned long)-k);
    int sign;
    /* Squares can be compared only when both numbers have the same sign. Otherwise the sign of x
       decides, and x = 0 lies below +sqrt(2) and above -sqrt(2), hence -s. */
    if (mpz_sgn(x) * s <= 0) {
        sign = mpz_sgn(x) == 0 ? -s : mpz_sgn(x);
    } else {
        mpz_mul(x, x, x);
        /* A larger square means farther from zero on the side of s. With a = 3, k = 1, s = 1: 9 >
           8, so 1.5 is above sqrt(2); with a = -3, s = -1 the result is -1, as -1.5 is below
           -sqrt(2). */
        sign = mpz_cmp(x, two) > 0 ? s : -s;
    }
    mpz_clear(x);
    mpz_clear(two);
    return sign;
}

/* Tests every coordinate against the same s*sqrt(2), which fits because y = x at both solutions.
   The ends count as inside. */
static int box_contains(const struct julia_result *r, int32_t box, int32_t v, int s)
{
    for (int32_t j = 0; j < v; ++j) {
        /* Lower end first, upper end right after it: box 1 with v = 2 has its first coordinate at
           4 and 5, its second at 6 and 7. */
        const int64_t at = 2 * ((int64_t)box * v + j);
        if (compare_with_sqrt2(r->sols_num[at], r->sols_den[at], s) > 0) return 0;
        if (compare_with_sqrt2(r->sols_num[at + 1], r->sols_den[at + 1], s) < 0) return 0;
    }
    return 1;
}

/* {x^2 - 2, y - x} in x, y: lens and exponents shared by both fields. */
static const int32_t sqrt2_lens[2] = {2, 2};
/* Two exponents per term, in the order x^2, 1, y, x; the coefficient arrays of the tests must
   follow the same order. */
static const int32_t sqrt2_exps[8] = {2, 0, 0, 0, 0, 1, 1, 0};
static const char *const xy_names[2] = {"x", "y"};

/* tarvik_julia over the rationals on integer coefficients (at most 8 terms); the entry
   copies its input, so the integers are cleared right after the call. */
static void solve_over_rationals(struct julia_result *r, const int32_t *lens, const int32_t *exps,
                                 const long *values, int nterms, int32_t nr_gens, const char *output_file)
{
    /* Two slots per term, numerator then denominator, which is why 8 terms are the limit. The
       denominators are all 1. */
    mpz_t store[16];
    const void *ptrs[16];
    for (int k = 0; k < nterms; ++k) {
        mpz_init_set_si(store[2 * k], values[k]);
        mpz_init_set_ui(store[2 * k + 1], 1);
        ptrs[2 * k] = store[2 * k];
        ptrs[2 * k + 1] = store[2 * k + 1];
    }
    solve(r, lens, exps, ptrs, xy_names, 0, 2, nr_gens, output_file, 2);
    for (int k = 0; k < 2 * nterms; ++k) mpz_clear(store[k]);
}

static void test_sqrt2_over_rationals(const char *output_file)
{
    const long values[4] = {1, -2, 1, -1};
    struct julia_result r;
    solve_over_rationals(&r, sqrt2_lens, sqrt2_exps, values, 4, 2, output_file);
    CHECK(r.dim == 0);
    CHECK(r.dquot == 2);
    CHECK(r.ld == 3);
    CHECK(r.nr_vars == 2);
    CHECK(r.names != NULL && strcmp(r.names[0], "x") == 0 && strcmp(r.names[1], "y") == 0);
    CHECK(r.linear_form == NULL);
    CHECK(r.lens != NULL && r.lens[0] == 3 && r.lens[1] == 2 && r.lens[2] == 2);
    if (r.cfs != NULL) {
        /* elim = c * (t^2 - 2) */
        CHECK(mpz_sgn(r.cfs[1]) == 0);
        mpz_t m;
        mpz_init(m);
        /* The scale c is left open: only a nonzero leading coefficient and a constant term of -2
           times it are required. */
        mpz_mul_si(m, r.cfs[2], -2);
        CHECK(mpz_sgn(r.cfs[2]) != 0 && mpz_cmp(m, r.cfs[0]) == 0);
        mpz_clear(m);
    }
    CHECK(r.n_real_sols == 2);
    if (r.n_real_sols == 2 && r.sols_num != NULL && r.sols_den != NULL) {
        /* The order of the two boxes is not assumed: the first may hold either root, and the
           second must then hold the one of opposite sign. */
        const int first = box_contains(&r, 0, 2, 1) ? 1 : (box_contains(&r, 0, 2, -1) ? -1 : 0);
        CHECK(first != 0);
        CHECK(box_contains(&r, 1, 2, -first));
    }
    release(&r, 2, 0);
}

/* Modulo p: the modular parametrization. The probabilistic options are lowered to the
   exact one in small characteristics, so they give the same answer there. */
static void sqrt2_modulo(uint32_t p, int32_t la_option)
{
    /* -2 and -1 as residues in 0..p-1; for p = 251 the array is 1, 249, 1, 250. */
    const int32_t cfs[4] = {1, (int32_t)p - 2, 1, (int32_t)p - 1};
    struct julia_result r;
    solve(&r, sqrt2_lens, sqrt2_exps, cfs, xy_names, p, 2, 2, NULL, la_option);
    CHECK(r.dim == 0);
    CHECK(r.dquot == 2);
    CHECK(r.ld == 3);
    CHECK(r.lens != NULL && r.lens[0] == 3 && r.lens[1] == 1);
    if (r.lens != NULL && r.cfs != NULL) {
        /* Coefficients run from the constant term upwards, so p-2, 0, 1 is t^2 - 2. With lengths
           3, 1, 3 the denominator sits at index 3 and the coordinate at 4 to 6. */
        CHECK(mpz_cmp_ui(r.cfs[0], p - 2) == 0 && mpz_sgn(r.cfs[1]) == 0 && mpz_cmp_ui(r.cfs[2], 1) == 0);
        CHECK(mpz_cmp_ui(r.cfs[3], 1) == 0); /* denominator 1 */
        /* x = -coord(t) at every root: coord = -t, then its c = 1 */
        CHECK(r.lens[2] == 3);
        CHECK(mpz_sgn(r.cfs[4]) == 0 && mpz_cmp_ui(r.cfs[5], p - 1) == 0 && mpz_cmp_ui(r.cfs[6], 1) == 0);
    }
    CHECK(r.n_real_sols == 0 && r.sols_num == NULL && r.sols_den == NULL);
    release(&r, 2, p);
}

static void test_sqrt2_modulo_prime(void)
{
    sqrt2_modulo(65521, 2);
    sqrt2_modulo(32003, 42);
    sqrt2_modulo(251, 44);
}

static void test_positive_dimension_and_no_solution(void)
{
    /* x*y */
    const int32_t lens1[1] = {1};
    const int32_t exps1[2] = {1, 1};
    const long values1[1] = {1};
    struct julia_result r;
    solve_over_rationals(&r, lens1, exps1, values1, 1, 1, NULL);
    /* The zero set of x*y is the two axes. analyse_learning reports 1 for every positive
       dimension, so this is not a computed dimension. */
    CHECK(r.dim == 1);
    CHECK(r.lens == NULL && r.cfs == NULL && r.sols_num == NULL && r.sols_den == NULL && r.n_real_sols == 0);
    release(&r, 2, 0);

    /* {x - 1, x - 2} */
    const int32_t lens2[2] = {2, 2};
    const int32_t exps2[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    const long values2[4] = {1, -1, 1, -2};
    solve_over_rationals(&r, lens2, exps2, values2, 4, 2, NULL);
    CHECK(r.dim == 0);
    /* The difference of the two generators is the constant 1, so the quotient is empty: dimension
       0 with dquot 0, which sets it apart from the positive dimensional case. */
    CHECK(r.dquot == 0);
    CHECK(r.lens == NULL && r.cfs == NULL && r.sols_num == NULL && r.sols_den == NULL && r.n_real_sols == 0);
    release(&r, 2, 0);
}

static void test_invalid_input_returns(void)
{
    struct julia_result r;
    solve(&r, NULL, sqrt2_exps, NULL, xy_names, 65521, 2, 2, NULL, 2);
    /* Null lengths and coefficients must come back as an error code, not end the process. The
       release that follows also exercises cleanup with these arrays null. */
    CHECK(r.dim < 0 && r.ld == -1);
    CHECK(r.lens == NULL && r.cfs == NULL && r.names == NULL);
    release(&r, 2, 65521);
}

/* The answer file equals the one of the command line on the same system. */
static char *read_file(const char *path, long *size)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL) return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* The extra byte keeps the request above zero for an empty file. The caller releases the
       buffer with plain free, as it is not a counted block; a short read is signalled by size -1. */
    char *buf = malloc((size_t)*size + 1);
    if (buf != NULL && fread(buf, 1, (size_t)*size, f) != (size_t)*size) *size = -1;
    fclose(f);
    return buf;
}

static void test_answer_file_matches_command_line(void)
{
    const char *sys = TEST_WORK_DIR "/sqrt2.ms";
    const char *cli_out = TEST_WORK_DIR "/sqrt2.cli.out";
    const char *lib_out = TEST_WORK_DIR "/sqrt2.lib.out";
    FILE *f = fopen(sys, "w");
    CHECK(f != NULL);
    if (f == NULL) return;
    /* The same system as sqrt2_lens, sqrt2_exps and the values 1, -2, 1, -1; the two must be
       changed together for the files to match. */
    fputs("x,y\n0\nx^2-2,\ny-x\n", f);
    fclose(f);
    /* Otherwise a file left by an earlier run could pass for this run's answer. */
    remove(lib_out);
    char cmd[4096];
    snprintf(cmd, sizeof cmd, "%s -f %s -o %s", TARVIK_BIN, sys, cli_out);
    CHECK(system(cmd) == 0);
    test_sqrt2_over_rationals(lib_out);
    long n1 = 0, n2 = 0;
    char *a = read_file(cli_out, &n1);
    char *b = read_file(lib_out, &n2);
    CHECK(a != NULL && b != NULL && n1 > 0 && n1 == n2);
    if (a != NULL && b != NULL && n1 == n2) CHECK(memcmp(a, b, (size_t)n1) == 0);
    free(a);
    free(b);
}

/* ---------------------------------------------------------------- f4_julia */

/* Katsura-n in u_0 .. u_n: sum_l u_|l| u_|m-l| = u_m for m < n, and sum_l u_|l| = 1,
   built as dense quadratic polynomials modulo p. */
#define KN 5
#define KV (KN + 1)
/* Sized for KV*KV + KV + 1 = 43 terms per generator. The most that can be emitted is 22: 21
   products of two of the 6 variables and one linear term. */
struct flat_system {
    int32_t ngens, nterms;
    int32_t lens[KV];
    int32_t exps[KV * (KV * KV + KV + 1) * KV];
    int32_t cfs[KV * (KV * KV + KV + 1)];
};

/* Appends c times the variables a and b to the generator being built; -1 stands for no variable,
   and a == b gives a square. Zero coefficients are dropped. The count goes to lens[ngens], so the
   caller raises ngens only after a generator's last term. */
static void emit_term(struct flat_system *s, int64_t c, int a, int b, uint32_t p)
{
    /* The remainder of a negative c is negative in C, so p is added before the second reduction:
       -1 becomes 65520 for p = 65521. */
    const int64_t r = ((c % (int64_t)p) + p) % p;
    if (r == 0) return;
    int32_t *e = s->exps + (size_t)s->nterms * KV;
    memset(e, 0, KV * sizeof(int32_t));
    if (a >= 0) e[a]++;
    if (b >= 0) e[b]++;
    s->cfs[s->nterms++] = (int32_t)r;
    s->lens[s->ngens]++;
}

static void katsura(struct flat_system *s, uint32_t p)
{
    memset(s, 0, sizeof *s);
    for (int m = 0; m < KN; ++m) {
        int64_t q[KV][KV];
        memset(q, 0, sizeof q);
        for (int l = -KN; l <= KN; ++l) {
            const int i = abs(l), j = abs(m - l);
            if (j > KN) continue;
            /* Folds u_i*u_j and u_j*u_i into one entry of the upper triangle, so no monomial is
               emitted twice. For m = 0 this gives u_0^2 + 2*u_1^2 + ... + 2*u_5^2. */
            q[i < j ? i : j][i < j ? j : i]++;
        }
        for (int i = 0; i < KV; ++i)
            for (int j = i; j < KV; ++j) emit_term(s, q[i][j], i, j, p);
        emit_term(s, -1, m, -1, p);
        s->ngens++;
    }
    emit_term(s, 1, 0, -1, p);
    for (int i = 1; i < KV; ++i) emit_term(s, 2, i, -1, p);
    emit_term(s, -1, -1, -1, p);
    s->ngens++;
}

/* One canonical line per element: "c*x^e*..." with every exponent written. */
static void canonical_line(char *out, size_t cap, const int32_t *len, const int32_t *exp, const int32_t *cf,
                           int64_t first_term)
{
    size_t at = 0;
    out[0] = 0;
    for (int32_t j = 0; j < *len; ++j) {
        at += (size_t)snprintf(out + at, cap - at, j ? "+%u" : "%u", (unsigned)cf[first_term + j]);
        for (int v = 0; v < KV; ++v) {
            /* Exponents are laid out by term, KV each. A variable with exponent 0 leaves no
               factor, while exponent 1 is written out, as in "3*x0^1*x2^2". */
            const int32_t e = exp[(first_term + j) * KV + v];
            if (e != 0) at += (size_t)snprintf(out + at, cap - at, "*x%d^%d", v, e);
        }
    }
}

static void compare_with_reference(int32_t bld, const int32_t *blen, const int32_t *bexp, const int32_t *bcf,
                                   const char *path)
{
    FILE *f = fopen(path, "r");
    CHECK(f != NULL);
    if (f == NULL) return;
    static char line[1 << 16], mine[1 << 16];
    int32_t i = 0;
    int64_t first = 0;
    while (fgets(line, sizeof line, f) != NULL) {
        if (line[0] == '#' || line[0] == '\n') continue;
        line[strcspn(line, "\n")] = 0;
        CHECK(i < bld);
        if (i >= bld) break;
        /* Elements are matched by position, so the file must list the basis in the engine's order
           and each element's terms in the stored order. */
        canonical_line(mine, sizeof mine, blen + i, bexp, bcf, first);
        CHECK(strcmp(line, mine) == 0);
        /* Moves to the next element's first term, since exponents and coefficients are stored
           without gaps. */
        first += blen[i];
        ++i;
    }
    /* Catches a reference file with fewer elements than the basis; the check inside the loop
       catches one with more. */
    CHECK(i == bld);
    fclose(f);
}

static void test_f4_julia_katsura5(void)
{
    static struct flat_system s;
    katsura(&s, 65521);
    int32_t bld = 0, *blen = NULL, *bexp = NULL;
    void *bcf = NULL;
    const int64_t nt = f4_julia(counting_malloc, &bld, &blen, &bexp, &bcf, s.lens, s.exps, s.cfs, 65521, 0, 0, KV,
                                s.ngens, 12, 1, 0, 0, 2, 1, 0, 0);
    CHECK(nt == 528 && bld == 22);
    if (nt > 0) compare_with_reference(bld, blen, bexp, bcf, TARVIK_TEST_DATA "/gb/katsura-5.p16.gb");
    free_f4_julia_result_data(counting_free, &blen, &bexp, &bcf, bld, 65521);
    CHECK(blen == NULL && bexp == NULL && bcf == NULL);
    CHECK(live_blocks == 0);

    /* The engine sequence through its handles gives the same basis. */
    bs_t *bs = NULL;
    ht_t *bht = NULL;
    stat_t *st = NULL;
    CHECK(initialize_gba_input_data(&bs, &bht, &st, s.lens, s.exps, s.cfs, 65521, 0, 0, KV, s.ngens, 0, 12, 1, 0,
                                    0, 2, 0, 1, 0, 0) == 1);
    CHECK(core_gba(&bs, &bht, &st) == 1);
    CHECK(export_results_from_gba(&bld, &blen, &bexp, &bcf, counting_malloc, &bs, &bht, &st) == 528);
    if (bld == 22) compare_with_reference(bld, blen, bexp, bcf, TARVIK_TEST_DATA "/gb/katsura-5.p16.gb");
    free_f4_julia_result_data(counting_free, &blen, &bexp, &bcf, bld, 65521);
    /* Has to come before free_hash_table, which sets the handle to null. */
    free_shared_hash_data(bht);
    free_hash_table(&bht);
    free_basis(&bs);
    free(st);
    CHECK(bht == NULL && bs == NULL);
    CHECK(live_blocks == 0);
}

int main(void)
{
    test_sqrt2_over_rationals(NULL);
    test_sqrt2_modulo_prime();
    test_positive_dimension_and_no_solution();
    test_invalid_input_returns();
    test_answer_file_matches_command_line();
    test_f4_julia_katsura5();
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all library checks passed\n");
    return 0;
}
