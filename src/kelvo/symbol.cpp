// Pair selection and symbolic preprocessing: the rows of one F4 matrix.
#include "kelvo/symbol.h"

#include "kelvo/hash.h"
#include "kelvo/memory.h"
#include "kelvo/order.h"
#include "kelvo/parallel_work.h"
#include "kelvo/update.h"

#include <algorithm>
#include <cstring>
#include <omp.h>
#include <vector>

static hm_t *new_row_like(const hm_t *elem)
{
    const len_t len = elem[ROW_LENGTH];
    hm_t *row = (hm_t *)checked_malloc((ROW_HEADER_WORDS + (size_t)len) * sizeof(hm_t));
    row[ROW_DEGREE] = elem[ROW_DEGREE];
    row[ROW_BASIS_INDEX] = 0;
    row[ROW_MULTIPLIER] = 0;
    row[ROW_COEFFS] = elem[ROW_COEFFS];
    row[ROW_UNROLL_REST] = elem[ROW_UNROLL_REST];
    row[ROW_LENGTH] = len;
    return row;
}

// How far ahead the term loop prefetches the basis entries and the symbolic map slots.
static const len_t PREFETCH_TERMS = 16;
static const len_t PREFETCH_SLOTS = 8;

// Enters the terms of elem times q (hash hq) in sht through v, a scratch vector. With
// LOOKUP_ONLY the table is only searched (several threads may do so at once): absent
// terms get 0 and are counted in *missing. Returns 0 when an exponent word would pass
// 65535 (nothing is entered from that term on).
template <bool LOOKUP_ONLY>
static int enter_multiplied_terms(hm_t *out, const hm_t *elem, const exp_t *q, const val_t hq, const ht_t *bht,
                                  ht_t *sht, exp_t *v, len_t *missing)
{
    const len_t len = elem[ROW_LENGTH];
    const len_t evl = bht->evl;
    const len_t ebl = bht->ebl;
    const hm_t *terms = elem + ROW_HEADER_WORDS;
    const hd_t *bhd = bht->hd;
    len_t miss = 0;
    for (len_t l = 0; l < len; ++l) {
        // Every term costs a few dependent cache misses: start them early.
        if (l + PREFETCH_TERMS < len) {
            __builtin_prefetch(bhd + terms[l + PREFETCH_TERMS]);
            __builtin_prefetch(entry_vector(bht, terms[l + PREFETCH_TERMS]));
        }
        if (l + PREFETCH_SLOTS < len) prefetch_map_slot(sht, hq + bhd[terms[l + PREFETCH_SLOTS]].val);
        const exp_t *t = entry_vector(bht, terms[l]);
        // The degree words bound every exponent: checking them catches any 16-bit overflow.
        if ((uint32_t)t[0] + q[0] > MAX_EXPONENT_WORD || (ebl && (uint32_t)t[ebl] + q[ebl] > MAX_EXPONENT_WORD))
            return 0;
        for (len_t j = 0; j < evl; ++j) v[j] = (exp_t)(t[j] + q[j]);
        const val_t h = hq + bhd[terms[l]].val;
        if constexpr (LOOKUP_ONLY) {
            out[l] = find_in_hash_table(v, h, sht);
            miss += out[l] == 0;
        } else {
            out[l] = insert_in_hash_table_with_value(v, h, sht);
        }
    }
    if constexpr (LOOKUP_ONLY) *missing = miss;
    return 1;
}

hm_t *multiplied_row(const hm_t *elem, const exp_t *q, const val_t hq, const ht_t *bht, ht_t *sht)
{
    const len_t len = elem[ROW_LENGTH];
    while (sht->eld + len >= sht->esz) enlarge_hash_table(sht);
    hm_t *row = new_row_like(elem);
    if (!enter_multiplied_terms<false>(row + ROW_HEADER_WORDS, elem, q, hq, bht, sht, sht->ev[0], NULL))
        fail_exponent_overflow();
    return row;
}

static void record_multiplier(hm_t *row, const bl_t bi, const exp_t *q, const val_t hq, ht_t *tht)
{
    if (tht->esz - tht->eld <= 1) enlarge_hash_table(tht);
    row[ROW_BASIS_INDEX] = bi;
    row[ROW_MULTIPLIER] = insert_in_hash_table_with_value(q, hq, tht);
}

// q = lcm / lead into out; returns the hash value of q.
static val_t quotient_vector(exp_t *out, const exp_t *m, const exp_t *lead, const len_t evl, const val_t hm,
                             const val_t hl)
{
    for (len_t j = 0; j < evl; ++j) out[j] = (exp_t)(m[j] - lead[j]);
    return hm - hl;
}

static len_t select_run_length(const ps_t *ps, const stat_t *st, const ht_t *bht)
{
    const spair_t *p = ps->p;
    const deg_t md = p[0].deg;
    len_t run = 1;
    while (run < ps->ld && p[run].deg <= md) ++run;
    const len_t mnsel = (len_t)st->mnsel;
    if (mnsel >= run) return run;
    const hi_t L = p[mnsel].lcm;
    for (len_t j = mnsel + 1; j < run; ++j)
        if (p[j].lcm != L) return j - 1;
    (void)bht;
    return run;
}

static void ensure_rows(hm_t ***rows, const len_t sz)
{
    *rows = (hm_t **)checked_realloc(*rows, (sz ? sz : 1) * sizeof(hm_t *));
}

// One row to build: elem multiplied up to monomial mi of table mt.
struct row_job {
    const hm_t *elem;
    bl_t bi;
    const ht_t *mt;
    hi_t mi;
};

static val_t job_multiplier(const row_job &jb, const ht_t *bht, exp_t *q)
{
    const hm_t lead = jb.elem[ROW_HEADER_WORDS];
    return quotient_vector(q, entry_vector(jb.mt, jb.mi), entry_vector(bht, lead), bht->evl, jb.mt->hd[jb.mi].val,
                           bht->hd[lead].val);
}

// Enters the terms that the search did not find, one by one in row order.
// scratch holds 2 evl words; it must not lie in sht, which may grow here.
static void insert_missing_terms(hm_t *row, const row_job &jb, const ht_t *bht, ht_t *sht, exp_t *scratch)
{
    exp_t *q = scratch;
    exp_t *v = scratch + bht->evl;
    const val_t hq = job_multiplier(jb, bht, q);
    const len_t len = row[ROW_LENGTH];
    const len_t evl = bht->evl;
    const hm_t *terms = jb.elem + ROW_HEADER_WORDS;
    hm_t *out = row + ROW_HEADER_WORDS;
    for (len_t l = 0; l < len; ++l) {
        if (out[l] != 0) continue;
        const exp_t *t = entry_vector(bht, terms[l]);
        for (len_t j = 0; j < evl; ++j) v[j] = (exp_t)(t[j] + q[j]);
        if (sht->esz - sht->eld <= 1) enlarge_hash_table(sht);
        out[l] = insert_in_hash_table_with_value(v, hq + bht->hd[terms[l]].val, sht);
    }
}

// Builds rows[k] for the n jobs: the threads multiply the rows and search their terms in
// sht, which nobody changes meanwhile; then the terms not found are entered in job and
// term order, on one thread. So the entries' order does not depend on the thread count,
// and no lock is taken per new monomial.
static void build_rows_batch(const row_job *jobs, const len_t n, hm_t **rows, const ht_t *bht, ht_t *sht,
                             const int nthrds, exp_t *scratch, const size_t words, len_t *missing)
{
    int overflow = 0;
    // A batch of few terms is built sooner by one thread than by a team that must be woken.
    const uint64_t enough = parallel_work().row_terms;
    uint64_t terms = 0;
    for (len_t k = 0; k < n && terms < enough; ++k) terms += jobs[k].elem[ROW_LENGTH];
    const int nt = n > 1 && terms >= enough ? nthrds : 1;
#pragma omp parallel for num_threads(nt) schedule(dynamic, 1) reduction(| : overflow)
    for (len_t k = 0; k < n; ++k) {
        exp_t *q = scratch + words * (size_t)omp_get_thread_num();
        const val_t hq = job_multiplier(jobs[k], bht, q);
        rows[k] = new_row_like(jobs[k].elem);
        if (!enter_multiplied_terms<true>(rows[k] + ROW_HEADER_WORDS, jobs[k].elem, q, hq, bht, sht,
                                          q + bht->evl, &missing[k]))
            overflow |= 1;
    }
    if (overflow) fail_exponent_overflow();
    for (len_t k = 0; k < n; ++k)
        if (missing[k] > 0) insert_missing_terms(rows[k], jobs[k], bht, sht, scratch);
}

// The jobs go in batches, from `first` jobs on doubling: rows built together cannot find
// each other's new monomials, so small first batches fill an empty table for the large
// ones (a table that has most monomials already is best served by one batch).
static void build_rows_parallel(const row_job *jobs, const len_t n, hm_t **rows, const ht_t *bht, ht_t *sht,
                                const int nthrds, const len_t first)
{
    // Each thread's scratch on cache lines of its own: the product is written per term.
    const size_t words = ((size_t)2 * bht->evl + 63) / 32 * 32;
    std::vector<exp_t> scratch(words * (size_t)nthrds);
    std::vector<len_t> missing(n);
    len_t batch = first > 0 ? first : 1;
    for (len_t k = 0; k < n;) {
        const len_t m = std::min(batch, n - k);
        build_rows_batch(jobs + k, m, rows + k, bht, sht, nthrds, scratch.data(), words, missing.data() + k);
        k += m;
        if (k > batch) batch = k;
    }
}

void copy_rows_into_table(const bs_t *bs, const bl_t *elems, const len_t n, hm_t **rows, const ht_t *bht,
                          ht_t *sht, const int nthrds)
{
    std::vector<row_job> jobs(n);
    for (len_t k = 0; k < n; ++k) {
        const hm_t *elem = bs->hm[elems[k]];
        jobs[k] = {elem, elems[k], bht, elem[ROW_HEADER_WORDS]};
    }
    build_rows_parallel(jobs.data(), n, rows, bht, sht, nthrds, n / 64);
    for (len_t k = 0; k < n; ++k) memcpy(rows[k], jobs[k].elem, ROW_HEADER_WORDS * sizeof(hm_t));
}

void select_spairs_by_minimal_degree(mat_t *mat, const bs_t *bs, ps_t *psl, stat_t *st, ht_t *sht,
                                     ht_t *bht, ht_t *tht)
{
    const double ct = cputime();
    const double rt = realtime();
    spair_t *p = psl->p;
    qsort_r(p, psl->ld, sizeof(spair_t), spair_cmp, bht);
    const deg_t md = p[0].deg;
    const len_t nps = select_run_length(psl, st, bht);
    if (st->info_level > 1) {
        printf("%3d  %6u %7u", md, nps, psl->ld);
        fflush(stdout);
    }
    st->num_pairsred += nps;
    mat->sz = 2 * nps;
    ensure_rows(&mat->rr, mat->sz);
    ensure_rows(&mat->tr, mat->sz);
    mat->nr = mat->nc = mat->ncl = mat->ncr = 0;
    len_t nrr = 0, ntr = 0;

    std::vector<bl_t> gens;
    std::vector<row_job> jobs;
    std::vector<uint8_t> reducer;
    for (len_t i = 0; i < nps;) {
        const hi_t lcm = p[i].lcm;
        len_t j = i;
        gens.clear();
        for (; j < nps && p[j].lcm == lcm; ++j) {
            gens.push_back(p[j].gen1);
            gens.push_back(p[j].gen2);
        }
        qsort(gens.data(), gens.size(), sizeof(bl_t), gens_cmp);
        mat->nc++;
        for (size_t g = 0; g < gens.size(); ++g) {
            if (g > 0 && gens[g] == gens[g - 1]) continue;
            jobs.push_back({bs->hm[gens[g]], gens[g], bht, lcm});
            reducer.push_back(g == 0);
        }
        i = j;
    }
    std::vector<hm_t *> rows(jobs.size());
    exp_t *q = bht->ev[0];
    // The table starts the round empty: small first batches.
    if (st->nthrds > 1)
        build_rows_parallel(jobs.data(), (len_t)jobs.size(), rows.data(), bht, sht, st->nthrds,
                            (len_t)jobs.size() / 64);
    for (size_t k = 0; k < jobs.size(); ++k) {
        const row_job &jb = jobs[k];
        const hm_t lead = jb.elem[ROW_HEADER_WORDS];
        const val_t hq = quotient_vector(q, bht->ev[jb.mi], bht->ev[lead], bht->evl, bht->hd[jb.mi].val,
                                         bht->hd[lead].val);
        if (st->nthrds <= 1) rows[k] = multiplied_row(jb.elem, q, hq, bht, sht);
        hm_t *row = rows[k];
        // Multipliers enter tht in row order whichever way the rows were built.
        if (tht != NULL) record_multiplier(row, jb.bi, q, hq, tht);
        if (reducer[k])
            mat->rr[nrr++] = row;
        else
            mat->tr[ntr++] = row;
        mat->nr++;
        sht->hd[row[ROW_HEADER_WORDS]].idx = COLUMN_PIVOT;
    }
    memset(q, 0, bht->evl * sizeof(exp_t));
    ensure_rows(&mat->tr, ntr);
    st->num_rowsred += mat->nr - mat->nc;
    st->current_deg = md;
    memmove(p, p + nps, (size_t)(psl->ld - nps) * sizeof(spair_t));
    psl->ld -= nps;
    st->select_ctime += cputime() - ct;
    st->select_rtime += realtime() - rt;
}

// Position in the lead list of the first element whose leading monomial divides entry m
// of sht, or lml. Only reads the tables.
static bl_t first_divisor_position(const bs_t *bs, const ht_t *sht, const hi_t m, const ht_t *bht)
{
    const exp_t *em = entry_vector(sht, m);
    const sdm_t mask = sht->hd[m].sdm;
    const len_t evl = bht->evl;
    const bl_t lml = bs->lml;
    const sdm_t *lm = bs->lm;
    for (bl_t i = 0; i < lml; ++i) {
        if (!mask_admits_division(lm[i], mask)) continue;
        if (vector_divides(entry_vector(bht, bs->hm[bs->lmps[i]][ROW_HEADER_WORDS]), em, evl)) return i;
    }
    return lml;
}

void find_multiplied_reducer(const bs_t *bs, const hi_t m, const ht_t *bht, len_t *nr, hm_t **rows,
                             ht_t *sht, ht_t *tht)
{
    const bl_t i = first_divisor_position(bs, sht, m, bht);
    if (i == bs->lml) return;
    const hm_t *elem = bs->hm[bs->lmps[i]];
    const hm_t lead = elem[ROW_HEADER_WORDS];
    exp_t *q = bht->ev[0];
    const val_t hq = quotient_vector(q, sht->ev[m], bht->ev[lead], bht->evl, sht->hd[m].val, bht->hd[lead].val);
    hm_t *row = multiplied_row(elem, q, hq, bht, sht);
    if (tht != NULL) record_multiplier(row, bs->lmps[i], q, hq, tht);
    sht->hd[m].idx = COLUMN_PIVOT;
    rows[(*nr)++] = row;
}

// Symbolic preprocessing in waves: the monomials not examined yet are searched for
// reducers at once (the search only reads), then the reducer rows are built at once; the
// monomials these rows bring form the next wave. Which monomials get a reducer, and which
// reducer, is as in the one-by-one order, and the reducer rows are sorted by their distinct
// leading columns afterwards. A learning run's multipliers go to tht in row order, on the
// calling thread.
static len_t preprocess_in_waves(mat_t *mat, const bs_t *bs, ht_t *sht, ht_t *tht, const ht_t *bht,
                                 const int nthrds, len_t nrr)
{
    std::vector<hi_t> wave;
    std::vector<bl_t> found;
    std::vector<row_job> jobs;
    std::vector<hm_t *> rows;
    for (hl_t lo = 1; lo < sht->eld;) {
        const hl_t hi = sht->eld;
        wave.clear();
        for (hl_t i = lo; i < hi; ++i) {
            if (sht->hd[i].idx != COLUMN_UNSEEN) continue;
            sht->hd[i].idx = COLUMN_SEEN;
            wave.push_back((hi_t)i);
        }
        mat->nc += (len_t)wave.size();
        found.resize(wave.size());
        const int nt = wave.size() < parallel_work().wave_monomials ? 1 : nthrds;
#pragma omp parallel for num_threads(nt) schedule(dynamic, 32)
        for (size_t k = 0; k < wave.size(); ++k) found[k] = first_divisor_position(bs, sht, wave[k], bht);
        jobs.clear();
        for (size_t k = 0; k < wave.size(); ++k) {
            if (found[k] == bs->lml) continue;
            const bl_t bi = bs->lmps[found[k]];
            jobs.push_back({bs->hm[bi], bi, sht, wave[k]});
        }
        rows.resize(jobs.size());
        build_rows_parallel(jobs.data(), (len_t)jobs.size(), rows.data(), bht, sht, nthrds, (len_t)jobs.size());
        while (nrr + jobs.size() > mat->sz) {
            mat->sz *= 2;
            ensure_rows(&mat->rr, mat->sz);
        }
        for (size_t k = 0; k < jobs.size(); ++k) {
            sht->hd[jobs[k].mi].idx = COLUMN_PIVOT;
            if (tht != NULL) {
                exp_t *q = bht->ev[0];
                record_multiplier(rows[k], jobs[k].bi, q, job_multiplier(jobs[k], bht, q), tht);
            }
            mat->rr[nrr++] = rows[k];
        }
        lo = hi;
    }
    return nrr;
}

void allocate_reducer_bit_arrays(mat_t *mat)
{
    // One zeroed block for all rows: large blocks come from fresh pages, so rounds that
    // never set a bit pay nothing for them. rba[0] owns the block.
    const size_t words = (mat->nru + 31) / 32 ? (mat->nru + 31) / 32 : 1;
    mat->rbal = mat->nrl;
    mat->rba = (rba_t **)checked_malloc((mat->nrl ? mat->nrl : 1) * sizeof(rba_t *));
    mat->rba[0] = NULL;
    if (mat->nrl == 0) return;
    rba_t *block = (rba_t *)checked_calloc((size_t)mat->nrl * words, sizeof(rba_t));
    mat->rba[0] = block;
    for (len_t i = 1; i < mat->nrl; ++i) mat->rba[i] = block + (size_t)i * words;
}

void symbolic_preprocessing(mat_t *mat, const bs_t *bs, stat_t *st, ht_t *sht, ht_t *tht, const ht_t *bht)
{
    const double ct = cputime();
    const double rt = realtime();
    const len_t r = mat->nc;
    uint64_t cap = mat->sz ? mat->sz : 1;
    while (cap <= sht->eld + r) cap *= 2;
    mat->sz = (len_t)cap;
    ensure_rows(&mat->rr, mat->sz);
    len_t nrr = r;
    if (st->nthrds > 1) nrr = preprocess_in_waves(mat, bs, sht, tht, bht, st->nthrds, nrr);
    for (hl_t i = 1; i < sht->eld && st->nthrds <= 1; ++i) {
        if (sht->hd[i].idx != COLUMN_UNSEEN) continue;
        sht->hd[i].idx = COLUMN_SEEN;
        mat->nc++;
        if (nrr == mat->sz) {
            mat->sz *= 2;
            ensure_rows(&mat->rr, mat->sz);
        }
        find_multiplied_reducer(bs, (hi_t)i, bht, &nrr, mat->rr, sht, tht);
    }
    ensure_rows(&mat->rr, nrr);
    mat->nru = nrr;
    mat->nrl = mat->nr - r;
    mat->nr = mat->nru + mat->nrl;
    mat->sz = mat->nr;
    allocate_reducer_bit_arrays(mat);
    if (sht->esz > st->max_sht_size) st->max_sht_size = sht->esz;
    st->symbol_ctime += cputime() - ct;
    st->symbol_rtime += realtime() - rt;
}

void select_tbr(const bs_t *tbr, const exp_t *mul, const len_t start, mat_t *mat, stat_t *st, ht_t *sht,
                ht_t *bht, ht_t *tht)
{
    (void)st;
    (void)tht;
    mat->sz = 100;
    ensure_rows(&mat->rr, mat->sz);
    ensure_rows(&mat->tr, tbr->ld > start ? tbr->ld - start : 1);
    mat->nr = mat->nc = mat->ncl = mat->ncr = 0;
    len_t ntr = 0;
    for (bl_t i = start; i < tbr->ld; ++i) {
        const hm_t *elem = tbr->hm[i];
        // mul is the zero vector: the terms keep their own hash values.
        hm_t *row = multiplied_row(elem, mul, 0, bht, sht);
        mat->tr[ntr++] = row;
        mat->nr++;
    }
}
