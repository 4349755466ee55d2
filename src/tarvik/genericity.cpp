// Variable exchanges and linear forms in a new last variable, for systems whose staircase
// or parametrization is not in generic position.
#include "tarvik/genericity.h"

#include "kelvo/memory.h"
#include "tarvik/zero_dim_route.h"

#include <cstdio>
#include <cstring>

// The sum is kept in 64 bits and counts terms, so an exponent row takes nvars slots per term.
static int64_t total_terms(const data_gens_ff_t *gens)
{
    int64_t t = 0;
    for (int32_t i = 0; i < gens->ngens; ++i) t += gens->lens[i];
    return t;
}

// Swaps the names and the exponent columns of variables k and nvars - 1 in place; coefficients and
// term order stay as they are. The exchange is its own inverse, which undo_variable_order_change
// relies on to restore the input order.
static void exchange_with_last(data_gens_ff_t *gens, const int32_t k)
{
    const int32_t n = gens->nvars;
    char *name = gens->vnames[k];
    gens->vnames[k] = gens->vnames[n - 1];
    gens->vnames[n - 1] = name;
    const int64_t nt = total_terms(gens);
    for (int64_t t = 0; t < nt; ++t) {
        int32_t *e = gens->exps + t * n;
        const int32_t x = e[k];
        e[k] = e[n - 1];
        e[n - 1] = x;
    }
}

int undo_variable_order_change(data_gens_ff_t *gens)
{
    if (gens->linear_form_base_coef > 0) return 0;
    if (gens->change_var_order >= 0 && gens->change_var_order < gens->nvars - 1)
        exchange_with_last(gens, gens->change_var_order);
    // With change_var_order starting at -1 and three variables, the first call undoes nothing and
    // moves to 0, the second puts variable 0 back and moves to 1, and the third puts variable 1
    // back, reaches 2 and returns 0 with the input order restored.
    gens->change_var_order += 1;
    return gens->change_var_order != gens->nvars - 1;
}

int change_variable_order_in_input_system(data_gens_ff_t *gens, const int32_t info_level)
{
    if (gens->nvars < 2 || !undo_variable_order_change(gens)) return 0;
    exchange_with_last(gens, gens->change_var_order);
    if (info_level > 0) {
        printf("\nChanging variable order for possibly more generic staircase:\n");
        for (int32_t i = 0; i < gens->nvars; ++i) printf(i + 1 < gens->nvars ? "%s, " : "%s\n", gens->vnames[i]);
    }
    return 1;
}

char *fresh_variable_name(const data_gens_ff_t *gens)
{
    char name[32];
    // Tries A, A0, A1 and so on; with A and A0 taken the result is A1. The returned string is a
    // strdup copy that the receiver owns.
    for (int64_t k = -1;; ++k) {
        if (k < 0)
            snprintf(name, sizeof(name), "A");
        else
            snprintf(name, sizeof(name), "A%ld", (long)k);
        int used = 0;
        for (int32_t i = 0; i < gens->nvars && !used; ++i) used = strcmp(name, gens->vnames[i]) == 0;
        if (!used) return strdup(name);
    }
}

// Appends the generator x_1 + ... + x_n + A (coefficients set by the callers) and the
// variable A; every existing term gets exponent 0 in A.
static void extend_system(data_gens_ff_t *gens)
{
    const int32_t n = gens->nvars, m = n + 1;
    const int64_t nt = total_terms(gens);
    // Rows grow from n to m entries, so the old array cannot be extended in place. With n = 2 and
    // nt = 3 the new one holds 6 rows of 3, the last three being the unit rows of the new
    // generator.
    int32_t *exps = (int32_t *)checked_calloc((size_t)(nt + m) * m, sizeof(int32_t));
    for (int64_t t = 0; t < nt; ++t) memcpy(exps + t * m, gens->exps + t * n, n * sizeof(int32_t));
    for (int32_t j = 0; j < m; ++j) exps[(nt + j) * m + j] = 1;
    free(gens->exps);
    gens->exps = exps;
    gens->vnames = (char **)checked_realloc(gens->vnames, (size_t)m * sizeof(char *));
    // nvars is still n here, so the name search reads the n old names and not the slot being
    // filled.
    gens->vnames[n] = fresh_variable_name(gens);
    gens->lens = (int32_t *)checked_realloc(gens->lens, (size_t)(gens->ngens + 1) * sizeof(int32_t));
    gens->lens[gens->ngens] = m;
    if (gens->field_char > 0) {
        gens->cfs = (int32_t *)checked_realloc(gens->cfs, (size_t)(nt + m) * sizeof(int32_t));
        for (int32_t j = 0; j < m; ++j) gens->cfs[nt + j] = 1;
    } else {
        // Rational coefficients are pairs, numerator at 2t and denominator at 2t + 1, each in its
        // own allocation.
        gens->mpz_cfs = (mpz_t **)checked_realloc(gens->mpz_cfs, (size_t)2 * (nt + m) * sizeof(mpz_t *));
        for (int64_t j = 2 * nt; j < 2 * (nt + m); ++j) {
            gens->mpz_cfs[j] = (mpz_t *)checked_malloc(sizeof(mpz_t));
            mpz_init_set_ui(*gens->mpz_cfs[j], 1);
        }
    }
    gens->nvars = m;
    gens->ngens += 1;
    gens->nterms = (int32_t)(nt + m);
    gens->random_linear_form = (int32_t *)checked_realloc(gens->random_linear_form, (size_t)m * sizeof(int32_t));
    memset(gens->random_linear_form, 0, (size_t)m * sizeof(int32_t));
}

// Coefficient j (0-based) of the form, as a residue or a rational numerator.
static void set_form_coefficient(data_gens_ff_t *gens, const int32_t j, const mpz_t c)
{
    // The form is the last generator and has nvars terms, so its terms are the last nvars of the
    // system; this holds only after extend_system.
    const int64_t t = total_terms(gens) - gens->nvars + j;
    if (gens->field_char > 0) {
        // The floor residue is never negative: -2 modulo 7 is stored as 5.
        gens->cfs[t] = (int32_t)mpz_fdiv_ui(c, (unsigned long)gens->field_char);
    } else {
        mpz_set(*gens->mpz_cfs[2 * t], c);
        mpz_set_ui(*gens->mpz_cfs[2 * t + 1], 1);
    }
}

int add_linear_form_to_input_system(data_gens_ff_t *gens, const int32_t info_level)
{
    const int32_t b = gens->linear_form_base_coef;
    // Only the first form extends the system; later calls overwrite its coefficients, so
    // generators and variables do not pile up.
    if (b == 0) extend_system(gens);
    mpz_t c;
    mpz_init(c);
    for (int32_t k = 1; k < gens->nvars; ++k) {
        // For b = 2 and three original variables the coefficients are 1, 4 and 9, and the added
        // variable gets 1 below; b = 0 gives all ones.
        mpz_ui_pow_ui(c, (unsigned long)k, (unsigned long)b);
        set_form_coefficient(gens, k - 1, c);
    }
    mpz_set_ui(c, 1);
    set_form_coefficient(gens, gens->nvars - 1, c);
    mpz_clear(c);
    gens->linear_form_base_coef = b + 1;
    gens->rand_linear = 0;
    if (info_level > 0) {
        printf("\nAdding a linear form with an extra variable ");
        printf("(lowest w.r.t. monomial order)\n");
        printf("[coefficients of linear form are k^%d for k looping over variable index 1...n]\n", b);
    }
    return 1;
}

int add_random_linear_form_to_input_system(data_gens_ff_t *gens, const int32_t info_level)
{
    if (gens->linear_form_base_coef == 0) extend_system(gens);
    gens->linear_form_base_coef += 1;
    if (info_level > 0) {
        printf("\nAdding a linear form with an extra variable ");
        printf("(lowest w.r.t. monomial order)\n");
        printf("[coefficients of linear form are randomly chosen]\n");
    }
    seed_random_once();
    mpz_t c;
    mpz_init(c);
    for (int32_t j = 0; j < gens->nvars; ++j) {
        int32_t v = 0;
        while (v == 0) {
            v = (int8_t)(rand() & 0xff);
            // The draw lies in -128..127. The remainder keeps its sign and can be 0, as for 6
            // modulo 3, so the zero test comes after it.
            if (gens->field_char > 0) v = v % gens->field_char;
        }
        gens->random_linear_form[j] = v;
        mpz_set_si(c, v);
        set_form_coefficient(gens, j, c);
    }
    mpz_clear(c);
    gens->rand_linear = 1;
    return 1;
}
