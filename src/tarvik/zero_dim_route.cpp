// The zero-dimensional route: set-up and learning run; the prime-field basis answer.
#include "tarvik/zero_dim_route.h"

#include "kelvo/basis.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/import.h"
#include "kelvo/params.h"
#include "tarvik/answer_basis_ff.h"

struct route_input {
    bs_t *bs;
    ht_t *bht;
    stat_t *st;
};

static void release_route_input(route_input *in)
{
    if (in->bht != NULL) {
        free_shared_hash_data(in->bht);
        free_hash_table(&in->bht);
    }
    free_basis(&in->bs);
    free(in->st);
    in->st = NULL;
}

// Validation, parameters, import, sorting and normalisation of the input system.
static int set_up_input(route_input *in, data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads,
                        int32_t max_nr_pairs, int32_t elim_block_len, int32_t reset_ht, int32_t la_option,
                        int32_t use_signatures, int32_t info_level, int32_t pbm_file)
{
    uint32_t field_char = (uint32_t)gens->field_char;
    int32_t mon_order = 0, nr_vars = gens->nvars, nr_gens = gens->ngens, nr_nf = 0, reduce_gb = 1;
    void *cfs = field_char > 0 ? (void *)gens->cfs : (void *)gens->mpz_cfs;
    int32_t *invalid = NULL;
    const int v = validate_input_data(&invalid, cfs, gens->lens, &field_char, &mon_order, &elim_block_len,
                                      &nr_vars, &nr_gens, &nr_nf, &ht_size, &nr_threads, &max_nr_pairs,
                                      &reset_ht, &la_option, &use_signatures, &reduce_gb, &info_level);
    if (v == -1) fprintf(stderr, "Invalid input generators, tarvik now terminates.\n");
    if (v != 1) {
        free(invalid);
        return RESULT_INVALID_INPUT;
    }
    in->st = initialize_statistics();
    const int32_t nr_primes = nr_threads > 1 ? nr_threads : 1;
    if (check_and_set_meta_data_trace(in->st, gens->lens, gens->exps, cfs, invalid, field_char, mon_order,
                                      elim_block_len, nr_vars, nr_gens, nr_nf, ht_size, nr_threads, max_nr_pairs,
                                      reset_ht, la_option, use_signatures, reduce_gb, 1073741824u, nr_primes,
                                      pbm_file, info_level)) {
        free(invalid);
        return RESULT_INVALID_INPUT;
    }
    in->bs = initialize_basis(in->st);
    in->bht = initialize_basis_hash_table(in->st);
    import_input_data(in->bs, in->bht, in->st, gens->lens, gens->exps, cfs, invalid);
    free(invalid);
    if (in->st->ngens == 0) {
        fprintf(stderr, "Invalid input generators, tarvik now terminates.\n");
        return RESULT_INVALID_INPUT;
    }
    if (in->st->info_level > 0) print_initial_statistics(stderr, in->st);
    calculate_divmask(in->bht);
    qsort_r(in->bs->hm, in->bs->ld, sizeof(hm_t *), initial_input_cmp, in->bht);
    if (in->st->fc > 0)
        normalize_initial_basis(in->bs, in->st->fc);
    else
        remove_content_of_initial_basis(in->bs);
    return 0;
}

static int is_unit_basis(const bs_t *bs, const ht_t *ht)
{
    return bs->lml == 1 && (ht->nv == 0 || ht->hd[bs->hm[bs->lmps[0]][ROW_HEADER_WORDS]].deg == 0);
}

int tarvik_trace_qq(int32_t *dim_ptr, int64_t *dquot_ptr, data_gens_ff_t *gens, int32_t ht_size,
                    int32_t nr_threads, int32_t max_nr_pairs, int32_t elim_block_len, int32_t reset_ht,
                    int32_t la_option, int32_t use_signatures, int32_t info_level, int32_t print_gb,
                    int32_t pbm_file, files_gb *files, int32_t round)
{
    (void)round;
    if (gens->field_char == 0 || print_gb == 0) {
        fprintf(stderr, "Solving by a parametrization is not available yet.\n");
        return -1;
    }
    route_input in = {NULL, NULL, NULL};
    const int code = set_up_input(&in, gens, ht_size, nr_threads, max_nr_pairs, elim_block_len, reset_ht,
                                  la_option, use_signatures, info_level, pbm_file);
    if (code != 0) {
        release_route_input(&in);
        return code;
    }
    if (core_gba(&in.bs, &in.bht, &in.st) == 0) {
        printf("Problem with F4, stopped computation.\n");
        exit(1);
    }
    if (in.bs->lml == 1 && in.st->info_level > 0) fprintf(stderr, "Grobner basis has a single element\n");
    if (is_unit_basis(in.bs, in.bht)) {
        *dquot_ptr = 0;
        *dim_ptr = 0;
        if (in.st->info_level > 0) fprintf(stderr, "No solution\n");
    }
    const int written = print_ff_basis_data(files->out_file, in.bs, in.bht, in.st, gens, print_gb);
    release_route_input(&in);
    return written ? 0 : -1;
}

int real_tarvik_qq(int32_t *dim_ptr, int64_t *dquot_ptr, data_gens_ff_t *gens, int32_t ht_size,
                   int32_t nr_threads, int32_t max_nr_pairs, int32_t elim_block_len, int32_t reset_ht,
                   int32_t la_option, int32_t use_signatures, int32_t info_level, int32_t print_gb,
                   int32_t pbm_file, int32_t precision, files_gb *files, int32_t round, int32_t get_param)
{
    (void)precision;
    (void)get_param;
    return tarvik_trace_qq(dim_ptr, dquot_ptr, gens, ht_size, nr_threads, max_nr_pairs, elim_block_len, reset_ht,
                           la_option, use_signatures, info_level, print_gb, pbm_file, files, round);
}
