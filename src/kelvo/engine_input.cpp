// The engine's entry sequence, once for the library entries, the tracer and the driver.
#include "kelvo/engine_input.h"

#include "kelvo/basis.h"
#include "kelvo/engine_ops.h"
#include "kelvo/hash.h"
#include "kelvo/import.h"
#include "kelvo/params.h"

// Takes a run from raw arguments to a basis ready for computation. Options are packed here,
// set_up_engine_input validates them and fills the engine_input step by step, and
// prepare_engine_input works on the result, so it may follow only a set-up that returned 1.
// Whatever was built before an early return stays in the record for its destructor, unless
// hand_over has passed it on.
engine_options engine_options_of(uint32_t field_char, int32_t mon_order, int32_t elim_block_len, int32_t nr_vars,
                                 int32_t nr_gens, int32_t nr_nf, int32_t ht_size, int32_t nr_threads,
                                 int32_t max_nr_pairs, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                                 int32_t reduce_gb, int32_t pbm_file, int32_t info_level)
{
    // Fields without an argument, such as trace and prime_start, keep their defaults; a caller
    // that needs others sets them on the returned record.
    engine_options o;
    o.field_char = field_char;
    o.mon_order = mon_order;
    o.elim_block_len = elim_block_len;
    o.nr_vars = nr_vars;
    o.nr_gens = nr_gens;
    o.nr_nf = nr_nf;
    o.ht_size = ht_size;
    o.nr_threads = nr_threads;
    o.max_nr_pairs = max_nr_pairs;
    o.reset_ht = reset_ht;
    o.la_option = la_option;
    o.use_signatures = use_signatures;
    o.reduce_gb = reduce_gb;
    o.pbm_file = pbm_file;
    o.info_level = info_level;
    return o;
}

engine_input::~engine_input()
{
    // The tracer's table goes first because it borrows hash data that bht owns. That data is
    // released through bht, hence before bht itself.
    free_hash_table(&tht);
    if (bht != NULL) {
        free_shared_hash_data(bht);
        free_hash_table(&bht);
    }
    free_basis(&bs);
    free(st);
}

void engine_input::hand_over(bs_t **bsp, ht_t **bhtp, stat_t **stp)
{
    *bsp = bs;
    *bhtp = bht;
    *stp = st;
    // Clearing the pointers keeps the destructor from freeing what the caller now owns. The
    // tracer's table still shares data with the table handed over.
    bs = NULL;
    bht = NULL;
    st = NULL;
}

int set_up_engine_input(engine_input &in, engine_options &o, const int32_t *lens, const int32_t *exps,
                        const void *cfs)
{
    int32_t *invalid = NULL;
    // Options passed by address may be changed here, so later steps must read them from o, not
    // from earlier copies.
    const int v = validate_input_data(&invalid, cfs, lens, &o.field_char, &o.mon_order, &o.elim_block_len,
                                      &o.nr_vars, &o.nr_gens, &o.nr_nf, &o.ht_size, &o.nr_threads, &o.max_nr_pairs,
                                      &o.reset_ht, &o.la_option, &o.use_signatures, &o.reduce_gb, &o.info_level);
    if (v != 1) {
        free(invalid);
        return v;
    }
    in.st = initialize_statistics();
    const int32_t refused =
        o.trace ? check_and_set_meta_data_trace(in.st, lens, exps, cfs, invalid, o.field_char, o.mon_order,
                                                o.elim_block_len, o.nr_vars, o.nr_gens, o.nr_nf, o.ht_size,
                                                o.nr_threads, o.max_nr_pairs, o.reset_ht, o.la_option,
                                                o.use_signatures, o.reduce_gb, o.prime_start, o.nr_primes,
                                                o.pbm_file, o.info_level)
                : check_and_set_meta_data(in.st, lens, exps, cfs, invalid, o.field_char, o.mon_order,
                                          o.elim_block_len, o.nr_vars, o.nr_gens, o.nr_nf, o.ht_size, o.nr_threads,
                                          o.max_nr_pairs, o.reset_ht, o.la_option, o.use_signatures, o.reduce_gb,
                                          o.pbm_file, o.info_level);
    // The run record is already in the engine_input, so only the invalid marks are freed here.
    if (refused) {
        free(invalid);
        return 0;
    }
    // Must precede initialize_basis, because a basis has only the coefficient list of the run's
    // width.
    if (o.keep_32_bit_coefficients) keep_32_bit_coefficients_for_any_prime(in.st);
    in.bs = initialize_basis(in.st);
    in.bht = initialize_basis_hash_table(in.st);
    if (o.trace) in.tht = initialize_secondary_hash_table(in.bht, in.st);
    import_input_data(in.bs, in.bht, in.st, lens, exps, cfs, invalid);
    free(invalid);
    return 1;
}

void prepare_engine_input(engine_input &in)
{
    if (in.st->info_level > 0) print_initial_statistics(stderr, in.st);
    calculate_divmask(in.bht);
    // Only row pointers move: each row carries its coefficient slot in ROW_COEFFS, so the
    // coefficient lists need no reordering. The comparison is a process-wide slot, so no other run
    // may be set up in between.
    qsort_r(in.bs->hm, in.bs->ld, sizeof(hm_t *), initial_input_cmp, in.bht);
    if (in.st->fc > 0)
        normalize_initial_basis(in.bs, in.st->fc);
    else
        remove_content_of_initial_basis(in.bs);
}
