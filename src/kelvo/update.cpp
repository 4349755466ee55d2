// Pair update: Buchberger and Gebauer–Möller criteria, redundant elements, lead list.
#include "kelvo/update.h"

#include "kelvo/hash.h"
#include "kelvo/memory.h"
#include "kelvo/order.h"

#include <cstring>
#include <vector>

// Below these sizes a parallel region costs more than the loop it would share.
static const len_t PARALLEL_PAIRS = 2048;
// Eight times the limit above. It applies to loops that only compare and mark, whereas forming a
// new pair also computes an lcm and inserts it into the table.
static const len_t PARALLEL_OLD_PAIRS = 16384;

void fail_exponent_overflow(void)
{
    fprintf(stderr, "Degree overflow: the computation needs a monomial with an exponent or a "
                    "block degree above 65535.\n");
    exit(1);
}

ps_t *initialize_pairset(void)
{
    ps_t *ps = (ps_t *)checked_calloc(1, sizeof(ps_t));
    ps->sz = 192;
    ps->p = (spair_t *)checked_calloc(ps->sz, sizeof(spair_t));
    return ps;
}

void free_pairset(ps_t **psp)
{
    ps_t *ps = *psp;
    if (ps == NULL) return;
    free(ps->p);
    free(ps);
    *psp = NULL;
}

// Tells whether monomial a divides monomial b. The masks can only rule a division out; when they
// admit one, the exponent vectors decide.
static inline int divides_by_mask(const hi_t a, const hi_t b, const ht_t *ht)
{
    if (!mask_admits_division(ht->hd[a].sdm, ht->hd[b].sdm)) return 0;
    return vector_divides(ht->ev[a], ht->ev[b], ht->evl);
}

static void ensure_pair_room(ps_t *ps, const bs_t *bs, const len_t npivs)
{
    // Each new element pairs with all elements before it. With 10 old and 3 new elements that is
    // 10 + 11 + 12 = 33 pairs, computed as 10 * 3 + 3 * 2 / 2. The pairs already stored are added,
    // in 64 bits so that the product cannot wrap.
    const uint64_t need = (uint64_t)bs->ld * npivs + (uint64_t)npivs * (npivs ? npivs - 1 : 0) / 2 + ps->ld;
    if (need < ps->sz) return;
    uint64_t sz = 2 * (uint64_t)ps->sz;
    if (need > sz) sz = need;
    if (sz > UINT32_MAX) {
        fprintf(stderr, "The pair set needs more than 2^32 pairs, cannot store them.\n");
        exit(1);
    }
    ps->p = (spair_t *)checked_realloc(ps->p, sz * sizeof(spair_t));
    memset(ps->p + ps->sz, 0, (sz - ps->sz) * sizeof(spair_t));
    ps->sz = (len_t)sz;
}

// Writes lcm(a, b) into l with its degree words; returns 0 when a degree word overflows.
static inline int lcm_vector(exp_t *l, const exp_t *a, const exp_t *b, const ht_t *ht)
{
    // Word 0 holds the degree of the first variable block and word ebl that of the second; with
    // ebl = 0 there is one block. For exponents (1, 2) and (3, 0) the result is (3, 2) with degree
    // 5. The sums are kept in 32 bits because a degree of 65536 would be stored as 0 in its word,
    // and only the wide sum reveals that.
    const len_t evl = ht->evl;
    const len_t ebl = ht->ebl;
    uint32_t d0 = 0, d1 = 0;
    if (ebl == 0) {
        for (len_t j = 1; j < evl; ++j) {
            l[j] = a[j] > b[j] ? a[j] : b[j];
            d0 += l[j];
        }
        l[0] = (exp_t)d0;
    } else {
        for (len_t j = 1; j < ebl; ++j) {
            l[j] = a[j] > b[j] ? a[j] : b[j];
            d0 += l[j];
        }
        for (len_t j = ebl + 1; j < evl; ++j) {
            l[j] = a[j] > b[j] ? a[j] : b[j];
            d1 += l[j];
        }
        l[0] = (exp_t)d0;
        l[ebl] = (exp_t)d1;
    }
    return d0 <= MAX_EXPONENT_WORD && d1 <= MAX_EXPONENT_WORD;
}

// The degree words at 0 and ebl are skipped. They are nonzero for coprime monomials such as x and
// y too, and would make those seem to share a variable.
static inline int share_a_variable(const exp_t *a, const exp_t *b, const ht_t *ht)
{
    for (len_t j = 1; j < ht->evl; ++j) {
        if (j == ht->ebl) continue;
        if (a[j] != 0 && b[j] != 0) return 1;
    }
    return 0;
}

// Region 1: the pairs of every older element with element n, at ps->p[pl .. pl+n). The
// lcms and their hash values come first, their map slots prefetched, so that the
// insertions into the large basis table then find their slots in the cache; lv and hv
// are reused buffers.
static void form_new_pairs(ps_t *ps, const bs_t *bs, ht_t *bht, const stat_t *st, const bl_t n,
                           std::vector<exp_t> &lv, std::vector<val_t> &hv)
{
    // The pairs are written behind the counted ones, and ps->ld stays unchanged until compaction.
    // The pair with element i sits exactly i slots after pl, which prune_old_pairs relies on.
    const len_t pl = ps->ld;
    const len_t evl = bht->evl;
    const hm_t lead_n = bs->hm[n][ROW_HEADER_WORDS];
    const deg_t rdeg_n = (deg_t)bs->hm[n][ROW_DEGREE];
    lv.resize((size_t)n * evl + 1);
    hv.resize((size_t)n + 1);
    int overflow = 0;
    const int shared = n >= PARALLEL_PAIRS;
#pragma omp parallel num_threads(st->nthrds) if (shared) reduction(| : overflow)
    {
#pragma omp for schedule(static)
        for (bl_t i = 0; i < n; ++i) {
            spair_t *pp = ps->p + pl + i;
            exp_t *l = lv.data() + (size_t)i * evl;
            pp->gen1 = i;
            pp->gen2 = n;
            // lcm 0 marks an overflow for the second pass.
            pp->lcm = 0;
            if (!lcm_vector(l, bht->ev[bs->hm[i][ROW_HEADER_WORDS]], bht->ev[lead_n], bht)) {
                // The overflow is only noted here, and the run ends after the parallel region. The
                // pair's hash value is not set, so the second pass has to skip it.
                overflow |= 1;
                pp->deg = PAIR_DEG_DELETED;
                continue;
            }
            pp->lcm = 1;
            hv[i] = hash_of_vector(l, bht);
            prefetch_map_slot(bht, hv[i]);
        }
#pragma omp for schedule(static)
        for (bl_t i = 0; i < n; ++i) {
            spair_t *pp = ps->p + pl + i;
            if (pp->lcm == 0) continue;
            const exp_t *l = lv.data() + (size_t)i * evl;
            const hm_t lead_i = bs->hm[i][ROW_HEADER_WORDS];
            // On one thread the lock is pure cost.
            pp->lcm = shared ? check_insert_in_hash_table(l, hv[i], bht) : insert_in_hash_table_with_value(l, hv[i], bht);
            // A redundant element still gets a slot and a real lcm, since old pairs that contain
            // it look that lcm up in prune_old_pairs.
            if (bs->red[i]) {
                pp->deg = PAIR_DEG_DELETED;
            } else if (!share_a_variable(bht->ev[lead_i], bht->ev[lead_n], bht)) {
                // Coprime leading monomials make the pair superfluous, but it keeps its own mark
                // for now: prune_new_pairs uses it to discard all pairs with the same lcm.
                pp->deg = PAIR_DEG_PRODUCT;
            } else if (bht->ebl == 0) {
                pp->deg = bht->hd[pp->lcm].deg;
            } else {
                const deg_t dl = bht->hd[pp->lcm].deg;
                // With a second block, the pair's degree takes the row degrees into account. If
                // the lcm has degree 7 and element i has lead degree 4 and row degree 6, then di =
                // 7 - 4 + 6 = 9. The larger of di and dn is kept.
                const deg_t di = dl - bht->hd[lead_i].deg + (deg_t)bs->hm[i][ROW_DEGREE];
                const deg_t dn = dl - bht->hd[lead_n].deg + rdeg_n;
                pp->deg = di > dn ? di : dn;
            }
        }
    }
    if (overflow) fail_exponent_overflow();
}

// Region 2: Gebauer–Möller test of the old pairs against the new element n.
static void prune_old_pairs(ps_t *ps, const bs_t *bs, const ht_t *bht, const stat_t *st, const bl_t n)
{
    // An old pair is dropped when the new leading monomial divides its lcm and both its elements
    // have pairs with n of different lcm and no higher degree. Leads x^2y and xy^2 have lcm
    // x^2y^2; a new xy gives x^2y and xy^2 instead, so with degrees 4, 3 and 3 the old pair goes.
    // The new pairs must still be unsorted, as they are found by element number.
    const len_t pl = ps->ld;
    spair_t *p = ps->p;
    const hm_t lead_n = bs->hm[n][ROW_HEADER_WORDS];
#pragma omp parallel for num_threads(st->nthrds) schedule(static) if (pl >= PARALLEL_OLD_PAIRS)
    for (len_t i = 0; i < pl; ++i) {
        const hi_t L = p[i].lcm;
        const spair_t *pa = p + pl + p[i].gen1;
        const spair_t *pb = p + pl + p[i].gen2;
        if (pa->lcm != L && pb->lcm != L && p[i].deg >= pa->deg && p[i].deg >= pb->deg &&
            divides_by_mask(lead_n, L, bht))
            p[i].deg = PAIR_DEG_DELETED;
    }
}

// Chain criterion, then equal lcms and the product criterion, on the sorted new pairs.
static void prune_new_pairs(spair_t *pp, const len_t n, const ht_t *bht, std::vector<sdm_t> &masks)
{
    // The lcms' masks side by side: the inner loop then scans one array.
    masks.resize(n);
    // The masks follow the sorted order of the pairs, so they have to be collected after the sort.
    for (len_t k = 0; k < n; ++k) masks[k] = bht->hd[pp[k].lcm].sdm;
    // A pair is deleted when the lcm of an earlier pair of no higher degree properly divides its
    // own. Only earlier pairs are tried, so the sort has to place divisors before their multiples
    // and equal lcms side by side.
    for (len_t j = 1; j < n; ++j) {
        if (pp[j].deg < 0) continue;
        const hi_t lj = pp[j].lcm;
        const sdm_t mj = masks[j];
        for (len_t k = 0; k < j; ++k) {
            if (!mask_admits_division(masks[k], mj)) continue;
            // Equal lcms divide each other, so they are left to the group pass below, which also
            // weighs the product mark.
            if (pp[k].deg == PAIR_DEG_DELETED || pp[k].lcm == lj || pp[k].deg > pp[j].deg) continue;
            if (vector_divides(bht->ev[pp[k].lcm], bht->ev[lj], bht->evl)) {
                pp[j].deg = PAIR_DEG_DELETED;
                break;
            }
        }
    }
    len_t start = 0;
    while (start < n) {
        len_t end = start + 1;
        while (end < n && pp[end].lcm == pp[start].lcm) ++end;
        for (len_t j = start; j < end; ++j) {
            if (pp[j].deg == PAIR_DEG_PRODUCT) {
                // One coprime pair is enough to discard its whole group, including members already
                // passed.
                for (len_t k = start; k < end; ++k) pp[k].deg = PAIR_DEG_DELETED;
                break;
            }
            if (pp[j].deg < 0) continue;
            // Within a group, a pair gives way to an earlier survivor of no higher degree: degrees
            // 4, 4 and 6 leave just the first.
            for (len_t k = start; k < j; ++k) {
                if (pp[k].deg != PAIR_DEG_DELETED && pp[k].deg <= pp[j].deg) {
                    pp[j].deg = PAIR_DEG_DELETED;
                    break;
                }
            }
        }
        start = end;
    }
}

// Works in place and keeps the order of the survivors; the write position never passes the read
// position. Old and new pairs are adjacent, so one pass covers both.
static len_t compact_pairs(spair_t *p, const len_t len)
{
    len_t k = 0;
    for (len_t i = 0; i < len; ++i)
        if (p[i].deg >= 0) p[k++] = p[i];
    return k;
}

// Region 3: elements on the lead list that element n makes redundant.
static void mark_redundant(bs_t *bs, const ht_t *bht, stat_t *st, const bl_t n)
{
    // The gap is the row degree minus the degree of the leading monomial. Divisibility alone does
    // not retire an element; its gap must be at least that of n. With a gap of 2 for n, an element
    // with gap 1 stays even if its lead is divisible.
    const hm_t lead_n = bs->hm[n][ROW_HEADER_WORDS];
    const uint32_t gap_n = (uint32_t)((deg_t)bs->hm[n][ROW_DEGREE] - bht->hd[lead_n].deg);
    int64_t count = 0;
#pragma omp parallel for num_threads(st->nthrds) schedule(static) reduction(+ : count) if (bs->lml >= PARALLEL_OLD_PAIRS)
    for (bl_t i = 0; i < bs->lml; ++i) {
        const bl_t e = bs->lmps[i];
        if (bs->red[e]) continue;
        const hm_t lead_e = bs->hm[e][ROW_HEADER_WORDS];
        const uint32_t gap_e = (uint32_t)((deg_t)bs->hm[e][ROW_DEGREE] - bht->hd[lead_e].deg);
        if (gap_e >= gap_n && divides_by_mask(lead_n, lead_e, bht)) {
            bs->red[e] = 1;
            count++;
        }
    }
    st->num_redundant += count;
}

static void update_lead_list(bs_t *bs, const ht_t *bht, stat_t *st)
{
    // Redundant entries are removed only when st->mo is 0 and new ones have appeared since the
    // last update. Otherwise they stay listed, so readers of the list must check bs->red. lmps and
    // lm are moved together because they share positions.
    if (st->mo == 0 && st->num_redundant_old < st->num_redundant) {
        bl_t k = 0;
        for (bl_t i = 0; i < bs->lml; ++i) {
            if (bs->red[bs->lmps[i]]) continue;
            bs->lmps[k] = bs->lmps[i];
            bs->lm[k] = bs->lm[i];
            k++;
        }
        bs->lml = k;
    }
    bl_t k = bs->lml;
    for (bl_t i = bs->lo; i < bs->ld; ++i) {
        if (bs->red[i]) continue;
        bs->lmps[k] = i;
        bs->lm[k] = bht->hd[bs->hm[i][ROW_HEADER_WORDS]].sdm;
        k++;
    }
    bs->lml = k;
    // Moving lo up to ld ensures that each element is appended to the list just once.
    bs->lo = bs->ld;
    st->num_redundant_old = st->num_redundant;
}

// Takes npivs elements stored from bs->ld on, not yet counted, and adds them one at a time. For
// each it forms the new pairs, prunes old ones, sorts and prunes the new ones, then compacts. With
// npivs = 0 only the lead list is refreshed.
void update_basis_f4(ps_t *ps, bs_t *bs, ht_t *bht, stat_t *st, const len_t npivs)
{
    const double ct = cputime();
    const double rt = realtime();
    // Room for the whole batch is made at once, so the pair array does not move inside the loop.
    ensure_pair_room(ps, bs, npivs);
    std::vector<sdm_t> masks;
    std::vector<exp_t> lv;
    std::vector<val_t> hv;
    for (len_t k = 0; k < npivs; ++k) {
        const bl_t n = bs->ld;
        const deg_t dn = (deg_t)bs->hm[n][ROW_DEGREE];
        if (dn > bs->mltdeg) bs->mltdeg = dn;
        // Room for up to n new lcms is made before any insertion, as the parallel passes hold
        // pointers into the table.
        ensure_hash_table_room(bht, n);
        form_new_pairs(ps, bs, bht, st, n, lv, hv);
        prune_old_pairs(ps, bs, bht, st, n);
        spair_t *pp = ps->p + ps->ld;
        qsort_r(pp, n, sizeof(spair_t), spair_cmp_update, bht);
        prune_new_pairs(pp, n, bht, masks);
        const len_t before = ps->ld + n;
        ps->ld = compact_pairs(ps->p, before);
        // mltdeg already includes dn, so an element that equals the highest degree so far skips
        // this scan: with a maximum of 7, degree 5 is scanned and degree 7 is not.
        if (dn < bs->mltdeg) mark_redundant(bs, bht, st, n);
        st->num_gb_crit += before - ps->ld;
        // Counting the element last keeps it from pairing with itself, yet lets the next one of
        // the batch pair with it.
        bs->ld++;
    }
    update_lead_list(bs, bht, st);
    st->update_ctime += cputime() - ct;
    st->update_rtime += realtime() - rt;
}

// Updates the lead list without forming pairs. Here divisibility of leading monomials decides
// alone, with no comparison of degree gaps. A new element is tested against earlier, non-redundant
// ones of the same batch, then retires listed elements that it divides.
void update_lm(bs_t *bs, const ht_t *bht, stat_t *st)
{
    for (bl_t k = bs->lo; k < bs->ld; ++k) {
        const hm_t lead_k = bs->hm[k][ROW_HEADER_WORDS];
        int redundant = 0;
        for (bl_t j = bs->lo; j < k; ++j) {
            if (bs->red[j]) continue;
            if (divides_by_mask(bs->hm[j][ROW_HEADER_WORDS], lead_k, bht)) {
                redundant = 1;
                break;
            }
        }
        if (redundant) {
            bs->red[k] = 1;
            st->num_redundant++;
            continue;
        }
        // One pass marks the entries that k makes redundant and closes the gaps, also dropping
        // those marked before. Then k is appended, so later elements of the batch can retire it in
        // turn.
        bl_t w = 0;
        for (bl_t i = 0; i < bs->lml; ++i) {
            const bl_t e = bs->lmps[i];
            if (!bs->red[e] && divides_by_mask(lead_k, bs->hm[e][ROW_HEADER_WORDS], bht)) {
                bs->red[e] = 1;
                st->num_redundant++;
            }
            if (bs->red[e]) continue;
            bs->lmps[w] = e;
            bs->lm[w] = bs->lm[i];
            w++;
        }
        bs->lmps[w] = k;
        bs->lm[w] = bht->hd[lead_k].sdm;
        bs->lml = w + 1;
    }
    bs->lo = bs->ld;
    st->num_redundant_old = st->num_redundant;
}
