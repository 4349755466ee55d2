// Engine entry: validate, import, sort and normalise; then run the algorithm.
#include "kelvo/gba.h"

#include "kelvo/basis.h"
#include "kelvo/f4.h"
#include "kelvo/hash.h"
#include "kelvo/import.h"
#include "kelvo/params.h"
#include "kelvo/sba.h"
#include "kelvo/trace.h"


int initialize_gba_input_data(bs_t **bsp, ht_t **bhtp, stat_t **stp, const int32_t *lens, const int32_t *exps,
                              void *cfs, uint32_t field_char, int32_t mon_order, int32_t elim_block_len,
                              int32_t nr_vars, int32_t nr_gens, int32_t nr_nf, int32_t ht_size,
                              int32_t nr_threads, int32_t max_nr_pairs, int32_t reset_ht, int32_t la_option,
                              int32_t use_signatures, int32_t reduce_gb, int32_t pbm_file, int32_t info_level,
                              int32_t keep_32_bit_coefficients)
{
    stat_t *st = initialize_statistics();
    int32_t *invalid = NULL;
    const int v = validate_input_data(&invalid, cfs, lens, &field_char, &mon_order, &elim_block_len, &nr_vars,
                                      &nr_gens, &nr_nf, &ht_size, &nr_threads, &max_nr_pairs, &reset_ht,
                                      &la_option, &use_signatures, &reduce_gb, &info_level);
    if (v != 1) {
        free(invalid);
        free(st);
        return v;
    }
    if (check_and_set_meta_data(st, lens, exps, cfs, invalid, field_char, mon_order, elim_block_len, nr_vars,
                                nr_gens, nr_nf, ht_size, nr_threads, max_nr_pairs, reset_ht, la_option,
                                use_signatures, reduce_gb, pbm_file, info_level)) {
        free(invalid);
        free(st);
        return 0;
    }
    if (keep_32_bit_coefficients) keep_32_bit_coefficients_for_any_prime(st);
    bs_t *bs = initialize_basis(st);
    ht_t *bht = initialize_basis_hash_table(st);
    import_input_data(bs, bht, st, lens, exps, cfs, invalid);
    free(invalid);
    if (st->ngens == 0) {
        // Every generator cancelled to zero during the import.
        free_basis(&bs);
        free_shared_hash_data(bht);
        free_hash_table(&bht);
        free(st);
        return -1;
    }
    if (st->info_level > 0) print_initial_statistics(stderr, st);
    calculate_divmask(bht);
    qsort_r(bs->hm, bs->ld, sizeof(hm_t *), initial_input_cmp, bht);
    if (st->fc > 0)
        normalize_initial_basis(bs, st->fc);
    else
        remove_content_of_initial_basis(bs);
    *bsp = bs;
    *bhtp = bht;
    *stp = st;
    return 1;
}

int core_gba(bs_t **bsp, ht_t **bhtp, stat_t **stp)
{
    if ((*stp)->use_signatures != 0) return core_sba_schreyer(bsp, bhtp, stp);
    return core_f4(bsp, bhtp, stp);
}

bs_t *gba_trace_learning_phase(trace_t *trace, ht_t *tht, const bs_t *ggb, ht_t *gbht, stat_t *gst, const uint32_t fc)
{
    if (gst->use_signatures != 0) exit(1);
    return f4_trace_learning_phase(trace, tht, ggb, gbht, gst, fc);
}

bs_t *gba_trace_application_phase(const trace_t *trace, const ht_t *tht, const bs_t *ggb, ht_t *lbht, stat_t *gst,
                                  const uint32_t fc)
{
    if (gst->use_signatures != 0) exit(1);
    return f4_trace_application_phase(trace, tht, ggb, lbht, gst, fc);
}
