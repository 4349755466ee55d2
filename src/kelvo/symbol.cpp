// Pair selection and symbolic preprocessing: the rows of one F4 matrix.
#include "kelvo/symbol.h"

#include "kelvo/hash.h"
#include "kelvo/memory.h"
#include "kelvo/order.h"
#include "kelvo/update.h"

#include <cstring>
#include <vector>

hm_t *multiplied_row(const hm_t *elem, const exp_t *q, const val_t hq, const ht_t *bht, ht_t *sht)
{
    const len_t len = elem[ROW_LENGTH];
    const len_t evl = bht->evl;
    const len_t ebl = bht->ebl;
    while (sht->eld + len >= sht->esz) enlarge_hash_table(sht);
    hm_t *row = (hm_t *)checked_malloc((ROW_HEADER_WORDS + (size_t)len) * sizeof(hm_t));
    row[ROW_DEGREE] = elem[ROW_DEGREE];
    row[ROW_BASIS_INDEX] = 0;
    row[ROW_MULTIPLIER] = 0;
    row[ROW_COEFFS] = elem[ROW_COEFFS];
    row[ROW_UNROLL_REST] = elem[ROW_UNROLL_REST];
    row[ROW_LENGTH] = len;
    exp_t *v = sht->ev[0];
    const hm_t *terms = elem + ROW_HEADER_WORDS;
    hm_t *out = row + ROW_HEADER_WORDS;
    for (len_t l = 0; l < len; ++l) {
        const exp_t *t = bht->ev[terms[l]];
        // The degree words bound every exponent: checking them catches any 16-bit overflow.
        if ((uint32_t)t[0] + q[0] > MAX_EXPONENT_WORD ||
            (ebl && (uint32_t)t[ebl] + q[ebl] > MAX_EXPONENT_WORD))
            fail_exponent_overflow();
        for (len_t j = 0; j < evl; ++j) v[j] = (exp_t)(t[j] + q[j]);
        out[l] = insert_in_hash_table_with_value(v, hq + bht->hd[terms[l]].val, sht);
    }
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
    exp_t *q = bht->ev[0];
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
        hi_t lead_sht = 0;
        for (size_t g = 0; g < gens.size(); ++g) {
            if (g > 0 && gens[g] == gens[g - 1]) continue;
            const hm_t *elem = bs->hm[gens[g]];
            const hm_t lead = elem[ROW_HEADER_WORDS];
            const val_t hq = quotient_vector(q, bht->ev[lcm], bht->ev[lead], bht->evl, bht->hd[lcm].val,
                                             bht->hd[lead].val);
            hm_t *row = multiplied_row(elem, q, hq, bht, sht);
            if (tht != NULL) record_multiplier(row, gens[g], q, hq, tht);
            lead_sht = row[ROW_HEADER_WORDS];
            if (g == 0)
                mat->rr[nrr++] = row;
            else
                mat->tr[ntr++] = row;
            mat->nr++;
        }
        sht->hd[lead_sht].idx = COLUMN_PIVOT;
        i = j;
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

void find_multiplied_reducer(const bs_t *bs, const hi_t m, const ht_t *bht, len_t *nr, hm_t **rows,
                             ht_t *sht, ht_t *tht)
{
    const exp_t *em = sht->ev[m];
    const sdm_t ns = ~sht->hd[m].sdm;
    const len_t evl = bht->evl;
    const bl_t lml = bs->lml;
    const bl_t *lmps = bs->lmps;
    const sdm_t *lm = bs->lm;
    bl_t i = 0;
    const hm_t *elem = NULL;
    for (; i < lml; ++i) {
        if (lm[i] & ns) continue;
        elem = bs->hm[lmps[i]];
        if (vector_divides(bht->ev[elem[ROW_HEADER_WORDS]], em, evl)) break;
    }
    if (i == lml) return;
    const hm_t lead = elem[ROW_HEADER_WORDS];
    exp_t *q = bht->ev[0];
    const val_t hq = quotient_vector(q, em, bht->ev[lead], evl, sht->hd[m].val, bht->hd[lead].val);
    hm_t *row = multiplied_row(elem, q, hq, bht, sht);
    if (tht != NULL) record_multiplier(row, lmps[i], q, hq, tht);
    sht->hd[m].idx = COLUMN_PIVOT;
    rows[(*nr)++] = row;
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
    for (hl_t i = 1; i < sht->eld; ++i) {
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
