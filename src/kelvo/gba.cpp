// Engine entry: validate, import, sort and normalise; then run the algorithm.
#include "kelvo/gba.h"

#include "kelvo/engine_input.h"
#include "kelvo/f4.h"
#include "kelvo/sba.h"
#include "kelvo/trace.h"


// Validates and imports the flat input into a basis, a hash table and a statistics record, then
// sends these three to one of two algorithms according to use_signatures. The import must have
// returned 1 before core_gba runs, since the caller's pointers are passed on only on that path.
// The two tracer entries forward to the F4 tracer and end the process when the statistics record
// asks for signatures.
int initialize_gba_input_data(bs_t **bsp, ht_t **bhtp, stat_t **stp, const int32_t *lens, const int32_t *exps,
                              void *cfs, uint32_t field_char, int32_t mon_order, int32_t elim_block_len,
                              int32_t nr_vars, int32_t nr_gens, int32_t nr_nf, int32_t ht_size,
                              int32_t nr_threads, int32_t max_nr_pairs, int32_t reset_ht, int32_t la_option,
                              int32_t use_signatures, int32_t reduce_gb, int32_t pbm_file, int32_t info_level,
                              int32_t keep_32_bit_coefficients)
{
    engine_options o = engine_options_of(field_char, mon_order, elim_block_len, nr_vars, nr_gens, nr_nf, ht_size,
                                         nr_threads, max_nr_pairs, reset_ht, la_option, use_signatures, reduce_gb,
                                         pbm_file, info_level);
    o.keep_32_bit_coefficients = keep_32_bit_coefficients != 0;
    engine_input in;
    const int v = set_up_engine_input(in, o, lens, exps, cfs);
    // Any result other than 1 goes back to the caller unchanged, before bsp, bhtp and stp are
    // used.
    if (v != 1) return v;
    // Every generator cancelled to zero during the import.
    if (in.st->ngens == 0) return -1;
    // At least one generator is left here, so preparation does not have to deal with an empty
    // basis.
    prepare_engine_input(in);
    in.hand_over(bsp, bhtp, stp);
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
