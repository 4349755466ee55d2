/*
 * Creates, copies and releases the record that holds an input system. Array sizes are derived from
 * lens, ngens and nvars: each term has nvars exponents in exps and two slots in mpz_cfs. That is
 * why releasing and copying both start by counting terms. A copy gets its own version of the
 * arrays that clearing frees, so either record can be changed or freed alone.
 */
#include "tarvik/tarvik-data.h"

#include "kelvo/memory.h"

#include <cstdlib>
#include <cstring>

data_gens_ff_t *allocate_data_gens(void)
{
    data_gens_ff_t *gens = (data_gens_ff_t *)checked_calloc(1, sizeof(data_gens_ff_t));
    return gens;
}

// Sums in 64 bits and needs a non-null lens when ngens is positive. With lens 3 and 2 the result
// is 5, which means 10 slots in mpz_cfs.
static int64_t total_terms(const data_gens_ff_t *gens)
{
    int64_t t = 0;
    for (int32_t i = 0; i < gens->ngens; ++i) t += gens->lens[i];
    return t;
}

void clear_data_gens(data_gens_ff_t *gens)
{
    // This block must run before lens is freed below, since the count of big integers to clear
    // comes from it.
    if (gens->mpz_cfs != NULL) {
        // Linear forms added later grow ngens and lens, so the term count is recomputed.
        const int64_t nt = gens->lens != NULL ? total_terms(gens) : 0;
        for (int64_t i = 0; i < 2 * nt; ++i) {
            if (gens->mpz_cfs[i] == NULL) continue;
            mpz_clear(*gens->mpz_cfs[i]);
            free(gens->mpz_cfs[i]);
        }
        free(gens->mpz_cfs);
        gens->mpz_cfs = NULL;
    }
    if (gens->vnames != NULL) {
        for (int32_t i = 0; i < gens->nvars; ++i) free(gens->vnames[i]);
        free(gens->vnames);
        gens->vnames = NULL;
    }
    free(gens->lens);
    free(gens->exps);
    free(gens->cfs);
    free(gens->random_linear_form);
    // Nulled pointers make a second clear harmless; the scalar fields keep their values.
    gens->lens = NULL;
    gens->exps = NULL;
    gens->cfs = NULL;
    gens->random_linear_form = NULL;
}

void free_data_gens(data_gens_ff_t **gensp)
{
    data_gens_ff_t *gens = *gensp;
    if (gens == NULL) return;
    clear_data_gens(gens);
    free(gens);
    *gensp = NULL;
}

// Null stays null: a record may lack an array.
template <class T> static T *copy_array(const T *src, int64_t count)
{
    return src == NULL ? NULL : checked_copy_array(src, (size_t)(count > 0 ? count : 0));
}

data_gens_ff_t *copy_data_gens(const data_gens_ff_t *src)
{
    data_gens_ff_t *gens = allocate_data_gens();
    *gens = *src;
    // The struct assignment above left gens pointing at the arrays of src, so each owned pointer
    // is replaced below; one left shared would be freed twice.
    const int64_t nt = src->lens != NULL ? total_terms(src) : 0;
    gens->lens = copy_array(src->lens, src->ngens);
    gens->exps = copy_array(src->exps, nt * src->nvars);
    // Over the rationals cfs is unused (zeros, and not grown with an added form).
    if (src->field_char > 0)
        gens->cfs = copy_array(src->cfs, nt);
    else if (src->cfs != NULL)
        gens->cfs = (int32_t *)checked_calloc((size_t)(nt > 0 ? nt : 1), sizeof(int32_t));
    gens->random_linear_form = copy_array(src->random_linear_form, src->nvars);
    if (src->vnames != NULL) {
        gens->vnames = (char **)checked_malloc((size_t)(src->nvars > 0 ? src->nvars : 1) * sizeof(char *));
        for (int32_t i = 0; i < src->nvars; ++i) gens->vnames[i] = src->vnames[i] ? strdup(src->vnames[i]) : NULL;
    }
    if (src->mpz_cfs != NULL) {
        gens->mpz_cfs = (mpz_t **)checked_malloc((size_t)(nt > 0 ? 2 * nt : 1) * sizeof(mpz_t *));
        for (int64_t i = 0; i < 2 * nt; ++i) {
            gens->mpz_cfs[i] = NULL;
            // Empty slots stay null, as clear_data_gens expects.
            if (src->mpz_cfs[i] == NULL) continue;
            gens->mpz_cfs[i] = (mpz_t *)checked_malloc(sizeof(mpz_t));
            mpz_init_set(*gens->mpz_cfs[i], *src->mpz_cfs[i]);
        }
    }
    return gens;
}
