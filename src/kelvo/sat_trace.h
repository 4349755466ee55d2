// The saturation tracer: learn a saturation modulo two primes, replay it modulo further ones.
#pragma once

#include "kelvo/data.h"

// Each returns the saturated basis modulo fc (owned by the caller) of the rational basis ggb
// by the rational polynomial in slot 0 of gsat, or NULL when fc divides a leading
// coefficient of ggb or of φ (the caller takes the next prime).
//
// Phase 1 records which steps added elements and the final leading monomials; it fills the
// operation table for fc itself and writes the enlarged basis table back through gbhtp.
bs_t *f4sat_trace_learning_phase_1(trace_t *trace, ht_t *tht, const bs_t *ggb, const bs_t *gsat, ht_t **gbhtp,
                                   stat_t *gst, const uint32_t fc);
// Phase 2 (after phase 1, same trace) records every F4 round and the reducer rows and kernel
// size of every step, with one mark per step: the number of recorded rounds before it.
bs_t *f4sat_trace_learning_phase_2(trace_t *trace, ht_t *tht, const bs_t *ggb, const bs_t *gsat, ht_t **gbhtp,
                                   stat_t *gst, const uint32_t fc);
// The replay on the caller's copy lbht of the basis table; NULL for a prime that behaves
// differently, after releasing everything it made. As for the F4 replay, the caller fills the
// operation table once for fc's class (reset_trace_function_pointers) so that replays may
// run in parallel, each with its own gst.
bs_t *f4sat_trace_application_phase(const trace_t *trace, const ht_t *tht, const bs_t *ggb, const bs_t *gsat,
                                    ht_t *lbht, stat_t *gst, const uint32_t fc);
// A test variant: full F4 rounds with exact linear algebra and one step of degree 0 after the
// round of the trace's first mark; the trace's lead list on the result.
bs_t *f4sat_trace_application_test_phase(const trace_t *trace, const ht_t *tht, const bs_t *ggb,
                                         const bs_t *gsat, ht_t *lbht, stat_t *gst, const uint32_t fc);
