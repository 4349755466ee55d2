#include "tarvik/tarvik-data.h"

#include "kelvo/memory.h"

#include <cstdlib>

data_gens_ff_t *allocate_data_gens(void)
{
    data_gens_ff_t *gens = (data_gens_ff_t *)checked_calloc(1, sizeof(data_gens_ff_t));
    return gens;
}

static int64_t total_terms(const data_gens_ff_t *gens)
{
    int64_t t = 0;
    for (int32_t i = 0; i < gens->ngens; ++i) t += gens->lens[i];
    return t;
}

void clear_data_gens(data_gens_ff_t *gens)
{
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
