// Route selection. Routes of later stages end with one line saying they are not
// available yet and status 1.
#include "tarvik/dispatcher.h"

#include "tarvik/zero_dim_route.h"

#include <cstdio>

static int32_t route_not_available(const char *what)
{
    fprintf(stderr, "%s is not available yet.\n", what);
    return 1;
}

static void warn_elimination_basis(void)
{
    fprintf(stderr, "Warning: elim order not available for rational parametrizations\n");
    fprintf(stderr, "Computing Groebner basis\n");
}

// Zero-dimensional route over a prime field; with -g (or -e) it prints the basis.
static int32_t prime_field_route(int32_t la_option, int32_t use_signatures, int32_t nr_threads,
                                 int32_t info_level, int32_t initial_hts, int32_t max_pairs,
                                 int32_t elim_block_len, int32_t update_ht, int32_t generate_pbm, int32_t print_gb,
                                 int32_t get_param, int32_t precision, files_gb *files, data_gens_ff_t *gens)
{
    // A block-order basis is never handed to the solving code: -e alone prints the basis.
    if (elim_block_len > 0 && print_gb == 0) {
        warn_elimination_basis();
        print_gb = 2;
    }
    int32_t dim = -2;
    int64_t dquot = -1;
    const int code = real_tarvik_qq(&dim, &dquot, gens, initial_hts, nr_threads, max_pairs, elim_block_len,
                                    update_ht, la_option, use_signatures, info_level, print_gb, generate_pbm,
                                    precision, files, -1, get_param);
    if (code == RESULT_INVALID_INPUT) fprintf(stderr, "Problem when checking meta data\n");
    return code == 0 ? 0 : 1;
}

int32_t core_tarvik(int32_t la_option, int32_t use_signatures, int32_t nr_threads, int32_t info_level,
                    int32_t initial_hts, int32_t max_pairs, int32_t elim_block_len, int32_t update_ht,
                    int32_t generate_pbm, int32_t reduce_gb, int32_t print_gb, int32_t get_param,
                    int32_t genericity_handling, int32_t saturate, int32_t colon, int32_t normal_form,
                    int32_t normal_form_matrix, int32_t is_gb, int32_t precision, files_gb *files,
                    data_gens_ff_t *gens)
{
    (void)reduce_gb;
    (void)genericity_handling;
    (void)normal_form_matrix;
    (void)is_gb;
    if (gens->field_char > 0) {
        if (use_signatures > 0) return route_not_available("The signature-based route");
        if (saturate == 1) return route_not_available("The saturation route");
        if (colon == 1) return route_not_available("The colon route");
        if (normal_form != 0) return route_not_available("The normal-form route");
        if (print_gb == 0 && elim_block_len == 0)
            return route_not_available("Solving zero-dimensional systems over a prime field");
        return prime_field_route(la_option, use_signatures, nr_threads, info_level, initial_hts, max_pairs,
                                 elim_block_len, update_ht, generate_pbm, print_gb, get_param, precision, files,
                                 gens);
    }
    if (saturate == 1) return route_not_available("The saturation route over the rationals");
    if (print_gb != 0 || elim_block_len != 0)
        return route_not_available("Groebner bases over the rationals");
    return route_not_available("Solving zero-dimensional systems over the rationals");
}
