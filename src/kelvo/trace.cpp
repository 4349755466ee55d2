// Trace records and the learning run.
#include "kelvo/trace.h"

#include "kelvo/basis.h"
#include "kelvo/convert.h"
#include "kelvo/engine_ops.h"
#include "kelvo/f4.h"
#include "kelvo/hash.h"
#include "kelvo/invariant.h"
#include "kelvo/memory.h"
#include "kelvo/order.h"
#include "kelvo/symbol.h"
#include "kelvo/update.h"
#include "kelvo/width.h"

#include <cstring>
#include <vector>

static const char *DASH_LINE =
    "-----------------------------------------------------------------------------------------\n";

// Zeroed allocation matters here: the round slots start with NULL arrays, which construct_trace
// and add_lms_to_trace hand to realloc and free_trace to free.
trace_t *initialize_trace(void)
{
    trace_t *tr = (trace_t *)checked_calloc(1, sizeof(trace_t));
    tr->std = 8;
    tr->td = (td_t *)checked_calloc(tr->std, sizeof(td_t));
    tr->sts = 8;
    tr->ts = (ts_t *)checked_calloc(tr->sts, sizeof(ts_t));
    tr->rsz = 8;
    tr->rd = (len_t *)checked_calloc(tr->rsz, sizeof(len_t));
    return tr;
}

// tld counts two words per recorded row, so tld / 2 is the number of bit arrays. Each was
// allocated separately, unlike those of a matrix, which share one block.
static void free_round(td_t *td)
{
    free(td->tri);
    free(td->rri);
    if (td->rba != NULL)
        for (len_t k = 0; k < td->tld / 2; ++k) free(td->rba[k]);
    free(td->rba);
    free(td->nlms);
}

// Accepts a trace pointer that is already NULL. Only the first lts and ltd slots are walked, so a
// slot's arrays are released only once its count covers it.
void free_trace(trace_t **tracep)
{
    trace_t *tr = *tracep;
    if (tr == NULL) return;
    for (len_t i = 0; i < tr->lts; ++i) {
        free(tr->ts[i].tri);
        free(tr->ts[i].rri);
        free(tr->ts[i].nlms);
    }
    for (len_t i = 0; i < tr->ltd; ++i) free_round(tr->td + i);
    free(tr->lm);
    free(tr->lmh);
    free(tr->lmps);
    free(tr->ts);
    free(tr->td);
    free(tr->rd);
    free(tr);
    *tracep = NULL;
}

// Keeps NULL as NULL, while a non-NULL source with n = 0 still yields an array of one
// uninitialized element.
template <class T> static T *duplicate(const T *src, const size_t n)
{
    if (src == NULL) return NULL;
    T *dst = (T *)checked_malloc((n ? n : 1) * sizeof(T));
    if (n) memcpy(dst, src, n * sizeof(T));
    return dst;
}

// Starts from a plain struct copy for the scalar fields, then must replace each pointer, or two
// traces would free the same memory. Capacities shrink to the used counts, with at least one slot.
trace_t *copy_trace(const trace_t *src)
{
    trace_t *tr = (trace_t *)checked_calloc(1, sizeof(trace_t));
    *tr = *src;
    tr->std = src->ltd ? src->ltd : 1;
    tr->td = (td_t *)checked_calloc(tr->std, sizeof(td_t));
    for (len_t i = 0; i < src->ltd; ++i) {
        const td_t *s = src->td + i;
        td_t *d = tr->td + i;
        *d = *s;
        d->rri = duplicate(s->rri, s->rld);
        d->tri = duplicate(s->tri, s->tld);
        d->nlms = duplicate(s->nlms, s->nlm);
        // Both lengths count two words per row: with 40 reducers rld is 80, so each bit array has
        // (40 + 31) / 32 = 2 words. With no reducers the copy still takes one word, the minimum
        // construct_trace allocates.
        const len_t rows = s->tld / 2, words = (s->rld / 2 + 31) / 32;
        d->rba = (rba_t **)checked_malloc((rows ? rows : 1) * sizeof(rba_t *));
        for (len_t k = 0; k < rows; ++k) d->rba[k] = duplicate(s->rba[k], words ? words : 1);
    }
    tr->sts = src->lts ? src->lts : 1;
    tr->ts = (ts_t *)checked_calloc(tr->sts, sizeof(ts_t));
    for (len_t i = 0; i < src->lts; ++i) {
        const ts_t *s = src->ts + i;
        ts_t *d = tr->ts + i;
        *d = *s;
        d->rri = duplicate(s->rri, s->rld);
        d->tri = duplicate(s->tri, s->tld);
        d->nlms = duplicate(s->nlms, s->nlm);
    }
    tr->lm = duplicate(src->lm, src->lml);
    tr->lmps = duplicate(src->lmps, src->lml);
    tr->lmh = duplicate(src->lmh, src->lml);
    tr->rsz = src->rsz ? src->rsz : 1;
    tr->rd = (len_t *)checked_calloc(tr->rsz, sizeof(len_t));
    if (src->rld) memcpy(tr->rd, src->rd, src->rld * sizeof(len_t));
    return tr;
}

// Records one round in slot ltd without advancing ltd; learning_round does that once the new
// leading monomials are stored too. Rows of tr that are NULL leave no record, and a round with no
// row left touches nothing. The rows must carry the basis index and multiplier that selection and
// preprocessing wrote with a non-NULL tht.
void construct_trace(trace_t *trace, mat_t *mat)
{
    const len_t nrl = mat->nrl, nru = mat->nru;
    std::vector<len_t> kept;
    for (len_t i = 0; i < nrl; ++i)
        if (mat->tr[i] != NULL) kept.push_back(i);
    if (kept.empty()) return;
    if (trace->ltd == trace->std) {
        trace->td = (td_t *)checked_realloc(trace->td, 2 * (size_t)trace->std * sizeof(td_t));
        // realloc leaves the upper half undefined, and the reallocations below need NULL pointers
        // in a fresh slot.
        memset(trace->td + trace->std, 0, trace->std * sizeof(td_t));
        trace->std *= 2;
    }
    td_t *td = trace->td + trace->ltd;
    const len_t l = (len_t)kept.size();
    td->tri = (len_t *)checked_realloc(td->tri, 2 * (size_t)l * sizeof(len_t));
    // Each row takes two words, basis element first and multiplier second, the latter an entry of
    // tht. Three kept rows give tld = 6.
    for (len_t k = 0; k < l; ++k) {
        td->tri[2 * k] = mat->tr[kept[k]][ROW_BASIS_INDEX];
        td->tri[2 * k + 1] = mat->tr[kept[k]][ROW_MULTIPLIER];
    }
    td->tld = 2 * l;
    const len_t words = (nru + 31) / 32;
    std::vector<rba_t> used(words ? words : 1, 0);
    // The union over the kept rows decides which reducers are recorded: one used only by dropped
    // rows is left out.
    for (len_t k = 0; k < l; ++k)
        for (len_t w = 0; w < words; ++w) used[w] |= mat->rba[kept[k]][w];
    std::vector<len_t> reducers;
    for (len_t j = 0; j < nru; ++j)
        if ((used[j / 32] >> (j % 32)) & 1U) reducers.push_back(j);
    // No bit beyond the reducers: a kernel marks only the rows it reduced with.
    TARVIK_ASSERT(nru % 32 == 0 || (used[words ? words - 1 : 0] >> (nru % 32)) == 0);
    const len_t u = (len_t)reducers.size();
    // The size never becomes 0, for which realloc might free the array.
    td->rri = (len_t *)checked_realloc(td->rri, (u > 0 ? 2 * (size_t)u : 1) * sizeof(len_t));
    for (len_t c = 0; c < u; ++c) {
        // Bit j names reducer j because reducer j has leading column j.
        TARVIK_ASSERT(mat->rr[reducers[c]][ROW_HEADER_WORDS] == reducers[c]);
        td->rri[2 * c] = mat->rr[reducers[c]][ROW_BASIS_INDEX];
        td->rri[2 * c + 1] = mat->rr[reducers[c]][ROW_MULTIPLIER];
    }
    td->rld = 2 * u;
    // Re-pack each kept row's bits over the listed reducers only.
    const len_t uwords = (u + 31) / 32 ? (u + 31) / 32 : 1;
    td->rba = (rba_t **)checked_malloc(l * sizeof(rba_t *));
    for (len_t k = 0; k < l; ++k) {
        td->rba[k] = (rba_t *)checked_calloc(uwords, sizeof(rba_t));
        const rba_t *src = mat->rba[kept[k]];
        // Bit c now stands for the c-th listed reducer. With reducers 3 and 40, old bit 40 (word
        // 1, bit 8) becomes bit 1 of word 0, and old bit 3 becomes bit 0.
        for (len_t c = 0; c < u; ++c) {
            const len_t j = reducers[c];
            if ((src[j / 32] >> (j % 32)) & 1U) td->rba[k][c / 32] |= 1U << (c % 32);
        }
    }
}

// Stores the leading monomials as entries of the basis hash table. The np new elements are read
// from position bs->ld on, so this must run before update_basis_f4 takes them in, and before ltd
// advances, to land in the same slot as construct_trace's record.
void add_lms_to_trace(trace_t *trace, const bs_t *bs, const len_t np)
{
    td_t *td = trace->td + trace->ltd;
    td->nlms = (hm_t *)checked_realloc(td->nlms, (np ? np : 1) * sizeof(hm_t));
    for (len_t k = 0; k < np; ++k) td->nlms[k] = bs->hm[bs->ld + k][ROW_HEADER_WORDS];
    td->nlm = np;
}

// Looks at the first coefficient of the elements below bs->ld, so it must run while ld still
// covers the input.
template <class CF> static int zero_lead_in(CF *const *cfs, const bs_t *bs)
{
    for (bl_t i = 0; i < bs->ld; ++i)
        if (cfs[bs->hm[i][ROW_COEFFS]][0] == 0) return 1;
    return 0;
}

// The coefficient type depends on ff_bits; dispatch_width calls the lambda with a tag of the
// matching type.
int basis_has_zero_leading_coefficient(const bs_t *bs, const int32_t ff_bits)
{
    return dispatch_width(ff_bits, [&](auto tag) { return zero_lead_in(coefficients<decltype(tag)>(bs), bs); });
}


static void learning_round(trace_t *trace, ht_t *tht, bs_t *bs, ht_t *gbht, ht_t *sht, hi_t **hcmp, mat_t *mat,
                           ps_t *ps, stat_t *st)
{
    // Passing tht makes selection and preprocessing store each row's multiplier, which the trace
    // needs to name the row.
    select_spairs_by_minimal_degree(mat, bs, ps, st, sht, gbht, tht);
    symbolic_preprocessing(mat, bs, st, sht, tht, gbht);
    convert_hashes_to_columns(hcmp, mat, st, sht);
    // After the conversion a row's first term is a column index. Sorting must put the reducer with
    // leading column j at position j, as construct_trace relies on this to read the bit arrays.
    qsort(mat->rr, mat->nru, sizeof(hm_t *), matrix_row_cmp_decreasing);
    qsort(mat->tr, mat->nrl, sizeof(hm_t *), matrix_row_cmp_increasing);
    trace_linear_algebra(trace, mat, bs, st);
    // Without new elements ltd stays put, so the next recorded round reuses the slot.
    if (mat->np > 0) {
        convert_sparse_matrix_rows_to_basis_elements(-1, mat, bs, gbht, sht, *hcmp, st);
        add_lms_to_trace(trace, bs, mat->np);
        trace->ltd++;
    }
    clear_hash_table(sht);
    clear_matrix(mat);
    update_basis_f4(ps, bs, gbht, st, mat->np);
    // A constant in the basis makes further pairs pointless; emptying the pair set ends the
    // caller's loop.
    if (bs->constant == 1) ps->ld = 0;
}

int start_prime_run(prime_run_t *run, const bs_t *ggb, ht_t *gbht, const stat_t *gst, const uint32_t fc,
                    const char *head)
{
    run->ct = cputime();
    run->rt = realtime();
    run->st = copy_statistics(gst, fc);
    run->bs = copy_basis_mod_p(ggb, run->st);
    // This check comes before normalization, since a leading coefficient 0 has no inverse and the
    // element could not be made monic.
    if (basis_has_zero_leading_coefficient(run->bs, run->st->ff_bits)) {
        fprintf(stderr, "Prime %u divides a leading coefficient of the input.\n", fc);
        free_basis(&run->bs);
        free(run->st);
        run->st = NULL;
        return 0;
    }
    normalize_initial_basis(run->bs, fc);
    run->hcm = (hi_t *)checked_malloc(sizeof(hi_t));
    run->mat = (mat_t *)checked_calloc(1, sizeof(mat_t));
    run->ps = initialize_pairset();
    run->sht = initialize_secondary_hash_table(gbht, run->st);
    // The input elements already lie in hm. Setting ld to 0 lets update_basis_f4 treat them as
    // ngens new elements and form the first pairs.
    run->bs->ld = 0;
    update_basis_f4(run->ps, run->bs, gbht, run->st, (len_t)run->st->ngens);
    if (run->st->info_level > 1) {
        // head serves as a printf format and must take exactly one unsigned argument.
        if (head != NULL) printf(head, fc);
        printf("\ndeg     sel   pairs        mat          density           new data             time(rd)\n");
        printf("%s", DASH_LINE);
    }
    return 1;
}

void end_prime_run(prime_run_t *run)
{
    stat_t *st = run->st;
    st->size_basis = (int32_t)run->bs->lml;
    st->nterms_basis += listed_terms(run->bs);
    st->overall_ctime = cputime() - run->ct;
    st->overall_rtime = realtime() - run->rt;
    if (st->info_level > 0) {
        // Flushing standard output first keeps the round table ahead of the statistics on standard
        // error.
        fflush(stdout);
        print_final_statistics(stderr, st);
        fflush(stderr);
    }
    free(run->hcm);
    free_hash_table(&run->sht);
    free_pairset(&run->ps);
    // Frees the struct alone, so its rows must be gone by now.
    free(run->mat);
}

bs_t *f4_trace_learning_phase(trace_t *trace, ht_t *tht, const bs_t *ggb, ht_t *gbht, stat_t *gst,
                              const uint32_t fc)
{
    reset_trace_function_pointers(fc);
    prime_run_t run;
    if (!start_prime_run(&run, ggb, gbht, gst, fc, "Learning phase with prime p = %u\n")) return NULL;
    stat_t *st = run.st;
    bs_t *bs = run.bs;
    for (int32_t round = 1; run.ps->ld > 0; ++round) {
        const double rrt = realtime();
        if (gbht->esz > st->max_bht_size) st->max_bht_size = gbht->esz;
        st->current_rd = round;
        learning_round(trace, tht, bs, gbht, run.sht, &run.hcm, run.mat, run.ps, st);
        if (st->info_level > 1) printf("%13.2f sec\n", realtime() - rrt);
    }
    if (st->info_level > 1) printf("%s", DASH_LINE);
    final_remove_redundant_elements(bs, gbht);
    // The list is copied after redundant elements are removed and before the interreduction, and
    // its own arrays let the trace outlive bs.
    trace->lml = bs->lml;
    trace->lmps = duplicate(bs->lmps, bs->lml ? bs->lml : 1);
    trace->lm = duplicate(bs->lm, bs->lml ? bs->lml : 1);
    reduce_basis_no_hash_table_switching(bs, run.mat, &run.hcm, gbht, run.sht, st);
    end_prime_run(&run);
    // An empty trace keeps its initial slots, which avoids a realloc to size 0.
    if (trace->ltd > 0) {
        trace->td = (td_t *)checked_realloc(trace->td, trace->ltd * sizeof(td_t));
        trace->std = trace->ltd;
    }
    // The run worked on its own statistics copy, so the counters go back to gst before that copy
    // is freed. They replace gst's values rather than adding to them.
    gst->trace_nr_mult = st->trace_nr_mult + st->application_nr_mult;
    gst->trace_nr_add = st->trace_nr_add + st->application_nr_add;
    gst->trace_nr_red = st->trace_nr_red + st->application_nr_red;
    free(st);
    return bs;
}
