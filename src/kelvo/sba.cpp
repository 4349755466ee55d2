// Signature-based Gröbner bases with Schreyer signatures: the rows of degree d are the kept
// rows of degree d − 1 times each variable, minus those a syzygy or rewrite criterion
// covers, plus the generators of degree d; they are reduced in increasing signature order.
#include "kelvo/sba.h"

#include "kelvo/basis.h"
#include "kelvo/engine_ops.h"
#include "kelvo/f4.h"
#include "kelvo/hash.h"
#include "kelvo/la_special.h"
#include "kelvo/memory.h"
#include "kelvo/order.h"
#include "kelvo/update.h"

#include <algorithm>
#include <unordered_set>
#include <cstring>
#include <vector>

static const char *DASH_LINE_77 =
    "-----------------------------------------------------------------------------\n";

void add_syzygy_schreyer(crit_t *syz, const hm_t sm, const len_t si, const ht_t *ht)
{
    crit_t *c = syz + si;
    if (c->ld == c->sz) {
        c->sz = c->sz ? 2 * c->sz : 8;
        c->sdm = (sdm_t *)checked_realloc(c->sdm, (size_t)c->sz * sizeof(sdm_t));
        c->hm = (hm_t *)checked_realloc(c->hm, (size_t)c->sz * sizeof(hm_t));
    }
    c->sdm[c->ld] = ht->hd[sm].sdm;
    c->hm[c->ld] = sm;
    c->ld++;
}

namespace {

crit_t *new_criteria(const len_t n)
{
    crit_t *c = (crit_t *)checked_calloc(n ? n : 1, sizeof(crit_t));
    for (len_t i = 0; i < n; ++i) {
        c[i].sz = 8;
        c[i].sdm = (sdm_t *)checked_malloc(8 * sizeof(sdm_t));
        c[i].hm = (hm_t *)checked_malloc(8 * sizeof(hm_t));
    }
    return c;
}

void free_criteria(crit_t *c, const len_t n)
{
    for (len_t i = 0; i < n; ++i) {
        free(c[i].sdm);
        free(c[i].hm);
    }
    free(c);
}

// True when an entry of c divides monomial m.
bool criterion_covers(const crit_t &c, const hm_t m, const ht_t *ht)
{
    const sdm_t ns = ~ht->hd[m].sdm;
    const exp_t *em = ht->ev[m];
    for (len_t j = 0; j < c.ld; ++j) {
        if (c.sdm[j] & ns) continue;
        if (vector_divides(ht->ev[c.hm[j]], em, ht->evl)) return true;
    }
    return false;
}

// Index of monomial m times variable (words w); the table has room for it.
hm_t times_variable(const hm_t m, const variable_words w, ht_t *ht, exp_t *scratch)
{
    const exp_t *e = ht->ev[m];
    if (e[w.deg] == MAX_EXPONENT_WORD) fail_exponent_overflow();
    memcpy(scratch, e, ht->evl * sizeof(exp_t));
    scratch[w.exp]++;
    scratch[w.deg]++;
    const val_t h = ht->hd[m].val + ht->rn[w.exp] + ht->rn[w.deg];
    return insert_in_hash_table_with_value(scratch, h, ht);
}

struct sba_run {
    bs_t *in;
    bs_t *bs;
    ht_t *ht;
    stat_t *st;
    smat_t *smat;
    crit_t *syz;
    // Rewrite criterion of the current degree: the signatures (index, monomial) of the
    // previous rows already extended. All of one index share a degree here (the input is
    // homogeneous), so one of them divides a product's signature exactly when the product's
    // signature is one of them times a variable: a lookup per variable, not a scan.
    std::unordered_set<uint64_t> rew;
    hi_t *hcm;
    std::vector<exp_t> scratch;
    // Critical pairs of the result basis (Gebauer–Möller pruned) of degrees not done yet.
    ps_t *ps;
};

uint64_t signature_key(const len_t si, const hm_t m) { return (uint64_t)si << 32 | m; }

// True when sm·x_v / x_w, for some variable w of sm other than v, is the monomial of an
// extended previous row of index si.
bool rewritten(sba_run &r, const hm_t sm, const len_t v, const len_t si)
{
    if (r.rew.empty()) return false;
    const ht_t *ht = r.ht;
    const variable_words wv = words_of_variable(ht, v);
    const exp_t *e = ht->ev[sm];
    exp_t *q = r.scratch.data();
    for (len_t w = 0; w < ht->nv; ++w) {
        const variable_words ww = words_of_variable(ht, w);
        if (w == v || e[ww.exp] == 0) continue;
        memcpy(q, e, ht->evl * sizeof(exp_t));
        q[wv.exp]++;
        q[wv.deg]++;
        q[ww.exp]--;
        q[ww.deg]--;
        const val_t h = ht->hd[sm].val + ht->rn[wv.exp] + ht->rn[wv.deg] - ht->rn[ww.exp] - ht->rn[ww.deg];
        const hi_t m = find_in_hash_table(q, h, ht);
        if (m != 0 && r.rew.count(signature_key(si, m))) return true;
    }
    return false;
}

void grow_rows(smat_t *smat)
{
    smat->csz = smat->csz ? 2 * smat->csz : 8;
    smat->cr = (hm_t **)checked_realloc(smat->cr, (size_t)smat->csz * sizeof(hm_t *));
}

// The previous rows times every variable, skipping what the criteria cover.
void extend_previous_rows(sba_run &r)
{
    smat_t *smat = r.smat;
    ht_t *ht = r.ht;
    const len_t nv = (len_t)r.st->nvars;
    for (len_t ii = smat->pld; ii > 0; --ii) {
        hm_t *prow = smat->pr[ii - 1];
        const len_t si = prow[SIG_ROW_INDEX];
        const hm_t sm = prow[SIG_ROW_MONOMIAL];
        const len_t len = prow[SIG_ROW_LENGTH];
        ensure_hash_table_room(ht, nv);
        int built = 0;
        for (len_t v = 0; v < nv; ++v) {
            const variable_words w = words_of_variable(ht, v);
            const hm_t nsm = times_variable(sm, w, ht, r.scratch.data());
            if (criterion_covers(r.syz[si], nsm, ht)) {
                r.st->num_syz_crit++;
                continue;
            }
            if (rewritten(r, sm, v, si)) {
                r.st->num_rew_crit++;
                continue;
            }
            if (smat->cld == smat->csz) grow_rows(smat);
            ensure_hash_table_room(ht, (hl_t)len + 6);
            hm_t *row = (hm_t *)checked_malloc((SIG_ROW_HEADER_WORDS + (size_t)len) * sizeof(hm_t));
            memcpy(row, prow, SIG_ROW_HEADER_WORDS * sizeof(hm_t));
            row[SIG_ROW_MONOMIAL] = nsm;
            for (len_t j = 0; j < len; ++j)
                row[SIG_ROW_HEADER_WORDS + j] = times_variable(prow[SIG_ROW_HEADER_WORDS + j], w, ht, r.scratch.data());
            smat->cr[smat->cld++] = row;
            built = 1;
        }
        if (built) r.rew.insert(signature_key(si, sm));
        free(prow);
        smat->pr[ii - 1] = NULL;
    }
}

// The generators of degree cd leave the input basis (from its end) as signature rows.
void enter_generators(sba_run &r, const len_t ngd)
{
    smat_t *smat = r.smat;
    bs_t *in = r.in;
    for (len_t k = 0; k < ngd; ++k) {
        const bl_t l = in->ld - 1;
        hm_t *g = in->hm[l];
        const len_t len = g[ROW_LENGTH];
        hm_t *row = (hm_t *)checked_malloc((SIG_ROW_HEADER_WORDS + (size_t)len) * sizeof(hm_t));
        row[SIG_ROW_MONOMIAL] = in->sm[l];
        row[SIG_ROW_INDEX] = in->si[l];
        row[SIG_ROW_COEFFS] = smat->pld;
        row[SIG_ROW_UNROLL_REST] = g[ROW_UNROLL_REST];
        row[SIG_ROW_LENGTH] = len;
        memcpy(row + SIG_ROW_HEADER_WORDS, g + ROW_HEADER_WORDS, (size_t)len * sizeof(hm_t));
        smat->pc32[smat->pld++] = in->cf_32[g[ROW_COEFFS]];
        in->cf_32[g[ROW_COEFFS]] = NULL;
        free(g);
        in->hm[l] = NULL;
        in->ld--;
        if (smat->cld == smat->csz) grow_rows(smat);
        smat->cr[smat->cld++] = row;
    }
}

void sba_convert_hashes_to_columns(sba_run &r)
{
    const double ct = cputime();
    const double rt = realtime();
    smat_t *smat = r.smat;
    ht_t *ht = r.ht;
    std::vector<hi_t> cols;
    for (len_t i = 0; i < smat->cld; ++i) {
        const hm_t *row = smat->cr[i];
        for (len_t j = 0; j < row[SIG_ROW_LENGTH]; ++j) {
            const hm_t t = row[SIG_ROW_HEADER_WORDS + j];
            if (ht->hd[t].idx != COLUMN_UNSEEN) continue;
            ht->hd[t].idx = COLUMN_SEEN;
            cols.push_back(t);
        }
    }
    qsort_r(cols.data(), cols.size(), sizeof(hi_t), hcm_cmp, ht);
    const len_t nc = (len_t)cols.size();
    for (len_t j = 0; j < nc; ++j) ht->hd[cols[j]].idx = j;
    r.hcm = (hi_t *)checked_realloc(r.hcm, (nc ? nc : 1) * sizeof(hi_t));
    memcpy(r.hcm, cols.data(), (size_t)nc * sizeof(hi_t));
    smat->nc = nc;
    int64_t terms = 0;
    const hd_t *hd = ht->hd;
#pragma omp parallel for num_threads(r.st->nthrds) schedule(static) reduction(+ : terms)
    for (len_t i = 0; i < smat->cld; ++i) {
        hm_t *row = smat->cr[i];
        const len_t len = row[SIG_ROW_LENGTH];
        for (len_t j = 0; j < len; ++j) row[SIG_ROW_HEADER_WORDS + j] = hd[row[SIG_ROW_HEADER_WORDS + j]].idx;
        terms += len;
    }
    r.st->convert_ctime += cputime() - ct;
    r.st->convert_rtime += realtime() - rt;
    if (r.st->info_level > 1) {
        const double density = smat->cld && nc ? 100.0 * (double)terms / smat->cld / nc : 0.0;
        printf("%4d    %7u x %-7u %8.2f%%", smat->cd, smat->cld, nc, density);
        fflush(stdout);
    }
}

void sba_convert_columns_to_hashes(sba_run &r)
{
    smat_t *smat = r.smat;
    for (len_t i = 0; i < smat->cld; ++i) {
        hm_t *row = smat->cr[i];
        for (len_t j = 0; j < row[SIG_ROW_LENGTH]; ++j) row[SIG_ROW_HEADER_WORDS + j] = r.hcm[row[SIG_ROW_HEADER_WORDS + j]];
    }
    for (len_t j = 0; j < smat->nc; ++j) r.ht->hd[r.hcm[j]].idx = 0;
}

bool lead_divides(const hm_t a, const hm_t b, const ht_t *ht)
{
    if (ht->hd[a].sdm & ~ht->hd[b].sdm) return false;
    return vector_divides(ht->ev[a], ht->ev[b], ht->evl);
}

// Pairs of degree at most d are settled: the rows of every degree up to d span the ideal's
// part of that degree, so their S-polynomials reduce to zero.
void drop_settled_pairs(ps_t *ps, const deg_t d)
{
    len_t k = 0;
    for (len_t i = 0; i < ps->ld; ++i)
        if (ps->p[i].deg > d) ps->p[k++] = ps->p[i];
    ps->ld = k;
}

// Kept rows whose leading monomial no old element's divides become basis elements.
len_t add_new_elements(sba_run &r)
{
    smat_t *smat = r.smat;
    bs_t *bs = r.bs;
    const ht_t *ht = r.ht;
    bs->lo = bs->ld;
    std::vector<len_t> fresh;
    for (len_t i = 0; i < smat->cld; ++i) {
        const hm_t lead = smat->cr[i][SIG_ROW_HEADER_WORDS];
        bool divisible = false;
        for (bl_t e = 0; e < bs->lo && !divisible; ++e) divisible = lead_divides(bs->hm[e][ROW_HEADER_WORDS], lead, ht);
        if (!divisible) fresh.push_back(i);
    }
    check_enlarge_basis(bs, (len_t)fresh.size(), r.st);
    for (const len_t i : fresh) {
        const hm_t *src = smat->cr[i];
        const len_t len = src[SIG_ROW_LENGTH];
        const bl_t s = bs->ld;
        hm_t *row = (hm_t *)checked_malloc((ROW_HEADER_WORDS + (size_t)len) * sizeof(hm_t));
        const hm_t lead = src[SIG_ROW_HEADER_WORDS];
        row[ROW_DEGREE] = (hm_t)ht->hd[lead].deg;
        row[ROW_BASIS_INDEX] = 0;
        row[ROW_MULTIPLIER] = 0;
        row[ROW_COEFFS] = s;
        row[ROW_UNROLL_REST] = src[SIG_ROW_UNROLL_REST];
        row[ROW_LENGTH] = len;
        memcpy(row + ROW_HEADER_WORDS, src + SIG_ROW_HEADER_WORDS, (size_t)len * sizeof(hm_t));
        cf32_t *cf = (cf32_t *)checked_malloc((len ? len : 1) * sizeof(cf32_t));
        memcpy(cf, smat->cc32[src[SIG_ROW_COEFFS]], (size_t)len * sizeof(cf32_t));
        bs->hm[s] = row;
        bs->cf_32[s] = cf;
        bs->red[s] = 0;
        if (ht->hd[lead].deg == 0) bs->constant = 1;
        bs->ld++;
    }
    // The pairs of the new elements, through the F4 pair update (which counts them in).
    bs->ld = bs->lo;
    update_basis_f4(r.ps, bs, r.ht, r.st, (len_t)fresh.size());
    return (len_t)fresh.size();
}

void list_all_elements(bs_t *bs, const ht_t *ht)
{
    for (bl_t i = 0; i < bs->ld; ++i) {
        bs->lmps[i] = i;
        bs->lm[i] = ht->hd[bs->hm[i][ROW_HEADER_WORDS]].sdm;
    }
    bs->lml = bs->ld;
}

// One degree: rows built, sorted, reduced; returns the number of new elements.
len_t run_degree(sba_run &r)
{
    smat_t *smat = r.smat;
    bs_t *in = r.in;
    len_t ngd = 0;
    while (ngd < in->ld && (deg_t)in->hm[in->ld - 1 - ngd][ROW_DEGREE] == smat->cd) ++ngd;
    free(smat->pr);
    smat->pr = smat->cr;
    smat->pld = smat->cld;
    free(smat->pc32);
    smat->pc32 = smat->cc32;
    smat->cc32 = NULL;
    const len_t prev = smat->cld;
    smat->nc = smat->nz = smat->cld = 0;
    smat->csz = ngd + prev * (len_t)r.st->nvars;
    smat->cr = (hm_t **)checked_calloc(smat->csz ? smat->csz : 1, sizeof(hm_t *));
    if (smat->csz == 0) smat->csz = 1;
    smat->pc32 = (cf32_t **)checked_realloc(smat->pc32, ((size_t)prev + ngd + 1) * sizeof(cf32_t *));
    r.rew.clear();
    extend_previous_rows(r);
    enter_generators(r, ngd);
    qsort_r(smat->cr, smat->cld, sizeof(hm_t *), matrix_row_cmp_by_increasing_signature, r.ht);
    sba_convert_hashes_to_columns(r);
    sba_linear_algebra(smat, r.syz, r.st, r.ht);
    sba_convert_columns_to_hashes(r);
    return add_new_elements(r);
}

void release_matrix(smat_t *smat)
{
    for (len_t i = 0; i < smat->cld; ++i) {
        free(smat->cr[i]);
        free(smat->cc32[i]);
    }
    free(smat->cr);
    free(smat->cc32);
    free(smat->pr);
    free(smat->pc32);
    free(smat);
}

} // namespace

int core_sba_schreyer(bs_t **bsp, ht_t **htp, stat_t **stp)
{
    stat_t *st = *stp;
    require_special_width(st, "The signature-based algorithm", 1);
    if (st->homogeneous != 1) {
        fprintf(stderr, "The signature-based algorithm needs homogeneous input.\n");
        exit(1);
    }
    sba_run r;
    r.in = *bsp;
    r.ht = *htp;
    r.st = st;
    bs_t *in = r.in;
    if (in->sm == NULL) {
        in->sm = (sm_t *)checked_calloc(in->sz, sizeof(sm_t));
        in->si = (si_t *)checked_calloc(in->sz, sizeof(si_t));
    }
    qsort_r(in->hm, in->ld, sizeof(hm_t *), initial_input_cmp_sig, r.ht);
    for (bl_t i = 0; i < in->ld; ++i) {
        in->sm[i] = in->hm[i][ROW_HEADER_WORDS];
        in->si[i] = (si_t)i;
    }
    r.scratch.assign(r.ht->evl, 0);
    r.hcm = (hi_t *)checked_malloc(sizeof(hi_t));
    r.smat = (smat_t *)checked_calloc(1, sizeof(smat_t));
    r.smat->cd = in->ld > 0 ? (deg_t)in->hm[in->ld - 1][ROW_DEGREE] : 0;
    r.syz = new_criteria((len_t)st->ngens);
    r.bs = initialize_basis(st);
    r.ps = initialize_pairset();
    if (st->info_level > 1) {
        printf("\n deg           mat          density           new data              time(rd)\n");
        printf("%s", DASH_LINE_77);
    }
    st->current_rd = 0;
    for (;;) {
        const double rrt = realtime();
        if (r.ht->esz > st->max_bht_size) st->max_bht_size = r.ht->esz;
        st->current_rd++;
        const len_t nlm = run_degree(r);
        r.smat->nlm = nlm;
        if (st->info_level > 1) {
            printf("%7u new %7u zero", nlm, r.smat->nz);
            fflush(stdout);
        }
        const deg_t done = r.smat->cd++;
        if (st->info_level > 1) printf("%13.2f sec\n", realtime() - rrt);
        // A degree without new elements proves nothing about higher ones: stop only once
        // no generator is left and every critical pair lies in a degree already done.
        if (r.bs->constant == 1) break;
        drop_settled_pairs(r.ps, done);
        if (in->ld == 0 && r.ps->ld == 0) break;
    }
    if (st->info_level > 1) printf("%s", DASH_LINE_77);
    bs_t *bs = r.bs;
    list_all_elements(bs, r.ht);
    if (st->reduce_gb == 1) {
        ht_t *sht = initialize_secondary_hash_table(r.ht, st);
        mat_t *mat = (mat_t *)checked_calloc(1, sizeof(mat_t));
        reduce_basis(bs, mat, &r.hcm, &r.ht, &sht, st);
        if (sht != NULL) free_hash_table(&sht);
        free(mat);
    }
    *bsp = bs;
    *htp = r.ht;
    *stp = st;
    release_matrix(r.smat);
    free_criteria(r.syz, (len_t)st->ngens);
    free(r.hcm);
    free_pairset(&r.ps);
    free_basis(&in);
    printf("size of basis     %7u\n", bs->ld);
    printf("#syzygy criteria  %7ld\n", (long)st->num_syz_crit);
    printf("#rewrite criteria %7ld\n", (long)st->num_rew_crit);
    return 1;
}
