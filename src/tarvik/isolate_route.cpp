/*
 * Reads a list of parametrizations from a file, checks it, isolates the real roots of its entries
 * and writes the resulting boxes, reporting the outcome as an exit status. Isolation fills three
 * arrays that are counted by the list's nb, so the list has to outlive them.
 */
#include "tarvik/isolate_route.h"

#include "kelvo/data.h"
#include "tarvik/answer_boxes.h"
#include "tarvik/param_list_files.h"
#include "tarvik/real_boxes.h"

#include <cstdio>

// The -f file when it opens (decimal), else the -F file (raw).
static FILE *open_list_file(const files_gb *files, int *raw)
{
    FILE *f = files->in_file != NULL ? fopen(files->in_file, "rb") : NULL;
    *raw = 0;
    if (f == NULL && files->bin_file != NULL) {
        f = fopen(files->bin_file, "rb");
        *raw = 1;
    }
    return f;
}

int isolate_real_roots_route(const files_gb *files, int32_t precision, int32_t nr_threads, int32_t info_level)
{
    fprintf(stderr, "Real root isolation\n");
    int raw = 0;
    FILE *f = open_list_file(files, &raw);
    if (f == NULL) {
        fprintf(stderr, "Input file not found.\n");
        return 1;
    }
    mpz_param_array_t list;
    const int read_ok = read_param_list(f, raw, list);
    fclose(f);
    if (!read_ok) return 1;
    if (!check_param_list(list)) {
        mpz_param_array_clear(list);
        return 1;
    }
    // The clock starts after reading and checking, so the printed time covers isolation alone.
    const double rt0 = realtime();
    int64_t *lnbr = NULL;
    interval **lroots = NULL;
    real_point_t **lpts = NULL;
    isolate_real_roots_lparam(list, &lnbr, &lroots, &lpts, precision, nr_threads, info_level);
    if (info_level != 0) fprintf(stderr, "Total elapsed time = %.2f\n", realtime() - rt0);
    const int written = display_arrays_of_real_roots(files, list->nb, lpts, lnbr);
    // The count comes from list->nb, so this must precede the clearing of the list.
    free_lparam_real_roots(list->nb, lnbr, lroots, lpts);
    mpz_param_array_clear(list);
    return written ? 0 : 1;
}
