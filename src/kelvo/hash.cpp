// Monomial hash tables: linear random hash, triangular probing, short divisor masks.
#include "kelvo/hash.h"

#include "kelvo/memory.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <omp.h>

// Keeps one copy of each distinct exponent vector and names it by an index, so that rows can hold
// and compare monomials as integers. A lookup hashes the vector, probes the map hmap for an index
// and confirms it against the stored hash and vector; a miss yields the empty slot where the new
// index is published. Insertion never grows a table, so callers must make room first. Growing
// keeps indices but moves the vectors, while resetting or clearing makes old indices meaningless.
// Secondary tables borrow the hash weights and mask bounds of the basis table, which makes stored
// hashes usable in both.
static const hl_t MAP_SIZE_LIMIT = (hl_t)1 << 32;
// Entry indices are 32-bit; index 0 is scratch, so at most 2^32 - 1 entries.
static const hl_t ENTRY_LIMIT = ((hl_t)1 << 32) - 1;

// Publication order of the map: an entry's vector and data (ev, hd) are written first and
// its index is stored into the map slot last, with release; a search loads the slot with
// acquire, so that an index it sees names a complete entry. Searches run concurrently with
// each other and with one insertion at a time (one inserting thread in symbolic
// preprocessing, the critical section of check_insert_in_hash_table); the table never
// grows during such a phase (callers make room first), so ev, hd and hmap stay put.
static inline hi_t load_slot(const hi_t *map, const hl_t k)
{
    return std::atomic_ref<const hi_t>(map[k]).load(std::memory_order_acquire);
}

static inline void publish_slot(hi_t *map, const hl_t k, const hi_t e)
{
    std::atomic_ref<hi_t>(map[k]).store(e, std::memory_order_release);
}

static void set_mask_variables(ht_t *ht, const stat_t *st)
{
    const len_t nv = ht->nv;
    ht->ndv = nv < 32 ? nv : 32;
    // The mask bits are shared out evenly: 5 variables get 6 bits each and use 30, while 20
    // variables get one bit each. Beyond 32 variables, only the first 32 take part.
    ht->bpv = nv > 32 ? 1 : (nv > 0 ? 32 / nv : 32);
    ht->dv = (len_t *)checked_calloc(ht->ndv ? ht->ndv : 1, sizeof(len_t));
    const len_t nev = st->nev > 0 ? (len_t)st->nev : 0;
    if (nev == 0 || nev >= ht->ndv) {
        for (len_t i = 0; i < ht->ndv; ++i) ht->dv[i] = i + 1;
    } else {
        // With an elimination block, word nev + 1 holds the second block's degree and is stepped
        // over. For nev = 2 and four variables, dv becomes 1, 2, 4, 5.
        len_t i = 0;
        for (; i < nev; ++i) ht->dv[i] = i + 1;
        for (len_t pos = nev + 2; i < ht->ndv; ++i, ++pos) ht->dv[i] = pos;
    }
    // The bounds start at zero, so each vector sets every bit in use and the filter rejects
    // nothing until calculate_divmask chooses real bounds.
    ht->dm = (sdm_t *)checked_calloc((size_t)ht->ndv * ht->bpv + 1, sizeof(sdm_t));
}

// Fills the weights with a xorshift sequence from a fixed seed, so runs with the same layout hash
// alike. The weights are forced odd because an odd factor is invertible modulo a power of two: two
// vectors that differ in a single word cannot share a hash.
static void set_hash_weights(ht_t *ht)
{
    ht->rn = (val_t *)checked_calloc(ht->evl, sizeof(val_t));
    uint32_t s = 0x92d68ca2;
    for (len_t k = 1; k <= ht->evl; ++k) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        ht->rn[ht->evl - k] = (val_t)(s | 1);
    }
    ht->rsd = s;
}

// Allocates entry data, pointer array and vector block for esz entries.
static void allocate_entries(ht_t *ht)
{
    ht->hd = (hd_t *)calloc(ht->esz, sizeof(hd_t));
    ht->ev = (exp_t **)malloc(ht->esz * sizeof(exp_t *));
    if (ht->hd == NULL || ht->ev == NULL) {
        fprintf(stderr, "Computation needs too much memory on this machine,\n");
        fprintf(stderr, "could not initialize exponent vector for hash table,\n");
        exit(1);
    }
    // All vectors lie in one zeroed block with stride evl. ev[0] is therefore the start of the
    // block, which entry_vector, copying, growing and freeing rely on.
    exp_t *block = (exp_t *)calloc(ht->esz * ht->evl, sizeof(exp_t));
    if (block == NULL) {
        fprintf(stderr, "Exponent storage needs too much memory on this machine,\n");
        fprintf(stderr, "initialization failed, esz = %lu,\n", (unsigned long)ht->esz);
        exit(1);
    }
    for (hl_t i = 0; i < ht->esz; ++i) ht->ev[i] = block + i * ht->evl;
}

// A zero slot means empty. This works because index 0 is the scratch entry and is never published
// in the map.
static void allocate_map(ht_t *ht)
{
    ht->hmap = (hi_t *)calloc(ht->hsz, sizeof(hi_t));
    if (ht->hmap == NULL) {
        fprintf(stderr, "Computation needs too much memory on this machine,\n");
        fprintf(stderr, "could not initialize exponent vector for hash table,\n");
        exit(1);
    }
}

ht_t *initialize_basis_hash_table(stat_t *st)
{
    ht_t *ht = (ht_t *)checked_calloc(1, sizeof(ht_t));
    ht->nv = (len_t)st->nvars;
    // Word 0 holds a degree in both layouts. With an elimination block there is a second degree
    // word at ebl: for 5 variables and nev = 2, evl is 7, ebl is 3, and the variables occupy words
    // 1, 2, 4, 5 and 6.
    if (st->nev > 0) {
        ht->evl = ht->nv + 2;
        ht->ebl = (len_t)st->nev + 1;
    } else {
        ht->evl = ht->nv + 1;
        ht->ebl = 0;
    }
    ht->hsz = (hl_t)1 << st->init_hts;
    // Half as many entries as slots keeps the map at most half full, so probing soon meets an
    // empty slot. With init_hts = 12 there are 4096 slots and 2048 entries.
    ht->esz = ht->hsz / 2;
    set_mask_variables(ht, st);
    set_hash_weights(ht);
    allocate_map(ht);
    allocate_entries(ht);
    ht->eld = 1;
    st->max_bht_size = ht->esz;
    return ht;
}

// A new table record with the layout, hash weights and divisor thresholds of bht.
static ht_t *table_beside(const ht_t *bht)
{
    ht_t *ht = (ht_t *)checked_calloc(1, sizeof(ht_t));
    ht->nv = bht->nv;
    ht->evl = bht->evl;
    ht->ebl = bht->ebl;
    // These arrays are borrowed, not copied. Equal weights let a hash stored in one table serve in
    // the other, and the owner must outlive any hashing or masking done here.
    ht->rn = bht->rn;
    ht->dv = bht->dv;
    ht->dm = bht->dm;
    ht->ndv = bht->ndv;
    ht->bpv = bht->bpv;
    ht->rsd = bht->rsd;
    return ht;
}

ht_t *initialize_secondary_hash_table(const ht_t *bht, const stat_t *st)
{
    ht_t *ht = table_beside(bht);
    // Starts at a 32nd of the basis table's initial map, but with no fewer than 8 slots: init_hts
    // = 12 gives 128 slots and 64 entries.
    ht->hsz = st->init_hts < 8 ? (hl_t)1 << 3 : (hl_t)1 << (st->init_hts - 5);
    ht->esz = ht->hsz / 2;
    allocate_map(ht);
    allocate_entries(ht);
    ht->eld = 1;
    return ht;
}

// Copies map, entry data and vectors under the same indices, so rows written for bht can be read
// with the copy. The weights and mask bounds stay shared; dv is duplicated.
ht_t *copy_hash_table(const ht_t *bht, const stat_t *st)
{
    ht_t *ht = table_beside(bht);
    ht->dv = (len_t *)checked_malloc((ht->ndv ? ht->ndv : 1) * sizeof(len_t));
    memcpy(ht->dv, bht->dv, ht->ndv * sizeof(len_t));
    ht->hsz = bht->hsz;
    ht->esz = bht->esz;
    ht->eld = bht->eld;
    allocate_map(ht);
    memcpy(ht->hmap, bht->hmap, ht->hsz * sizeof(hi_t));
    allocate_entries(ht);
    // Entries from eld on are written before they are read: left as allocated (zero), their
    // pages stay untouched until the copy grows into them.
    memcpy(ht->hd, bht->hd, ht->eld * sizeof(hd_t));
    memcpy(ht->ev[0], bht->ev[0], ht->eld * ht->evl * sizeof(exp_t));
    // elo serves no lookup; here it marks a deep copy, which owns its dv.
    ht->elo = 1;
    return ht;
}

// Releases the arrays that free_hash_table leaves alone in an ordinary table. Tables that borrowed
// them can still be freed afterwards, but can no longer hash or compute masks.
void free_shared_hash_data(ht_t *ht)
{
    if (ht == NULL) return;
    free(ht->rn);
    ht->rn = NULL;
    free(ht->dv);
    ht->dv = NULL;
    free(ht->dm);
    ht->dm = NULL;
}

void free_hash_table(ht_t **htp)
{
    ht_t *ht = *htp;
    if (ht == NULL) return;
    free(ht->hmap);
    free(ht->hd);
    if (ht->ev != NULL) {
        free(ht->ev[0]);
        free(ht->ev);
    }
    if (ht->elo == 1) free(ht->dv);
    free(ht);
    *htp = NULL;
}

// Meant for the table that owns the weights and mask data, as tables borrowing them lose them too.
void full_free_hash_table(ht_t **htp)
{
    ht_t *ht = *htp;
    if (ht == NULL) return;
    free(ht->dv);
    ht->dv = NULL;
    ht->elo = 0;
    free(ht->rn);
    ht->rn = NULL;
    free(ht->dm);
    ht->dm = NULL;
    free_hash_table(htp);
}

// Finds the slot of vector a with hash h: the entry index, or 0 with *slot the empty slot.
static inline hi_t probe(const exp_t *a, const val_t h, const ht_t *ht, hl_t *slot)
{
    const hl_t mask = ht->hsz - 1;
    hl_t k = h;
    for (hl_t i = 0; i < ht->hsz; ++i) {
        // The steps grow by one each time, which visits every slot once when hsz is a power of
        // two. With 8 slots and h = 13 the order is 5, 6, 0, 3, 7, 4, 2, 1. Entries are not
        // removed singly, so the first empty slot proves that the vector is absent.
        k = (k + i) & mask;
        const hi_t e = load_slot(ht->hmap, k);
        if (e == 0) {
            *slot = k;
            return 0;
        }
        // eld may lag behind a slot just published by another thread; esz does not move.
        TARVIK_ASSERT(e < ht->esz);
        // Different hashes prove different vectors and save touching the vector. Equal hashes
        // prove nothing, hence the full comparison that follows.
        if (ht->hd[e].val != h) continue;
        if (vectors_equal(a, entry_vector(ht, e), ht->evl)) return e;
    }
    fprintf(stderr, "Monomial hash table map is full; cannot insert a new monomial.\n");
    exit(1);
}

// The slot must come from a probe for the same vector with no insertion in between, otherwise a
// slot in use could be overwritten.
static inline hi_t insert_new_entry(const exp_t *a, const val_t h, ht_t *ht, const hl_t slot)
{
    // Growing here would move arrays that other threads may be searching, so a full table ends the
    // process.
    if (ht->eld >= ht->esz) {
        fprintf(stderr, "Monomial hash table has no free entry left (internal error).\n");
        exit(1);
    }
    const hi_t e = (hi_t)ht->eld;
    exp_t *v = ht->ev[e];
    memcpy(v, a, ht->evl * sizeof(exp_t));
    hd_t *d = ht->hd + e;
    d->sdm = divmask_of_vector(a, ht);
    // The total degree is the sum of both degree words when there is an elimination block.
    d->deg = (deg_t)a[0] + (ht->ebl ? (deg_t)a[ht->ebl] : 0);
    d->val = h;
    publish_slot(ht->hmap, slot, e);
    ht->eld++;
    return e;
}

hi_t insert_in_hash_table(const exp_t *a, ht_t *ht)
{
    const val_t h = hash_of_vector(a, ht);
    hl_t slot = 0;
    const hi_t e = probe(a, h, ht, &slot);
    if (e != 0) return e;
    return insert_new_entry(a, h, ht, slot);
}

// The value must equal hash_of_vector under this table's weights; with another value the same
// monomial could get a second entry.
hi_t insert_in_hash_table_with_value(const exp_t *a, const val_t h, ht_t *ht)
{
    hl_t slot = 0;
    const hi_t e = probe(a, h, ht, &slot);
    if (e != 0) return e;
    return insert_new_entry(a, h, ht, slot);
}

hi_t find_in_hash_table(const exp_t *a, const val_t h, const ht_t *ht)
{
    hl_t slot = 0;
    return probe(a, h, ht, &slot);
}

len_t check_insert_in_hash_table(const exp_t *a, val_t h, ht_t *ht)
{
    // Zero stands for a hash not supplied. A vector whose hash really is zero is merely hashed
    // again, with the same result.
    if (h == 0) h = hash_of_vector(a, ht);
    hl_t slot = 0;
    hi_t e = probe(a, h, ht, &slot);
    if (e != 0) return e;
    // The search is repeated under the lock: another thread may have inserted a meanwhile.
#pragma omp critical
    {
        e = probe(a, h, ht, &slot);
        if (e == 0) e = insert_new_entry(a, h, ht, slot);
    }
    return e;
}

// Returns 0 when a listed leading monomial divides a, equality included, and otherwise the index
// of a. Zero is unambiguous since no entry has that index.
hi_t check_lm_divisibility_and_insert_in_hash_table(const exp_t *a, ht_t *ht, const bs_t *bs)
{
    const sdm_t mask = divmask_of_vector(a, ht);
    for (bl_t i = 0; i < bs->lml; ++i) {
        if (!mask_admits_division(bs->lm[i], mask)) continue;
        const exp_t *b = ht->ev[bs->hm[bs->lmps[i]][ROW_HEADER_WORDS]];
        if (vector_divides(b, a, ht->evl)) return 0;
    }
    return insert_in_hash_table(a, ht);
}

static void fail_enlarge(const char *what, const hl_t n)
{
    fprintf(stderr, what, (unsigned long)n);
    exit(1);
}

// Doubles entries and map. Indices stay valid, but pointers into ev, hd or hmap do not, so none
// may be held across the call and no other thread may use the table.
void enlarge_hash_table(ht_t *ht)
{
    if (ht->esz >= ENTRY_LIMIT) {
        fprintf(stderr, "Monomial hash table holds 2^32 - 1 entries and cannot grow further.\n");
        exit(1);
    }
    const hl_t old_esz = ht->esz;
    hl_t esz = 2 * old_esz;
    // Doubling 2^31 entries would give 2^32, one more than the limit allows.
    if (esz > ENTRY_LIMIT) esz = ENTRY_LIMIT;
    hd_t *hd = (hd_t *)realloc(ht->hd, esz * sizeof(hd_t));
    if (hd == NULL) fail_enlarge("Enlarging hash table failed for esz = %lu,\n", esz);
    ht->hd = hd;
    memset(ht->hd + ht->eld, 0, (esz - ht->eld) * sizeof(hd_t));
    exp_t **ev = (exp_t **)realloc(ht->ev, esz * sizeof(exp_t *));
    if (ev == NULL) fail_enlarge("Enlarging hash table failed for esz = %lu,\n", esz);
    ht->ev = ev;
    exp_t *block = (exp_t *)realloc(ht->ev[0], esz * ht->evl * sizeof(exp_t));
    if (block == NULL) {
        fprintf(stderr, "Enlarging exponent vector for hash table failed\n");
        exit(1);
    }
    memset(block + old_esz * ht->evl, 0, (esz - old_esz) * ht->evl * sizeof(exp_t));
    // The block may have moved, so the old pointers are recomputed together with the new ones.
    for (hl_t i = 0; i < esz; ++i) ht->ev[i] = block + i * ht->evl;
    ht->esz = esz;

    // At this size only the entries grow. The slots keep their meaning because the mask is
    // unchanged, so no rebuild is needed.
    if (ht->hsz == MAP_SIZE_LIMIT) {
        printf("Exponent space is now 2^32 elements wide, we cannot\n");
        printf("enlarge the hash table any further, thus fill in gets\n");
        printf("over 50%% and performance of hashing may get worse.\n");
        return;
    }
    if (ht->hsz > MAP_SIZE_LIMIT) {
        printf("Hash table is full, we can no longer enlarge\n");
        exit(1);
    }
    ht->hsz *= 2;
    free(ht->hmap);
    ht->hmap = (hi_t *)calloc(ht->hsz, sizeof(hi_t));
    if (ht->hmap == NULL) fail_enlarge("Enlarging hash table failed for hsz = %lu,\n", ht->hsz);
    const hl_t mask = ht->hsz - 1;
    // A slot depends on the map size, so every index is placed anew from its stored hash. The
    // entries are known to be distinct, so no vectors are compared.
    for (hl_t e = 1; e < ht->eld; ++e) {
        hl_t k = ht->hd[e].val;
        for (hl_t i = 0; i < ht->hsz; ++i) {
            k = (k + i) & mask;
            if (ht->hmap[k] == 0) {
                ht->hmap[k] = (hi_t)e;
                break;
            }
        }
    }
}

// Chooses the mask bounds from the spread of exponents now in the table. Masks computed under
// different bounds cannot be compared, so masks kept outside the table must be renewed after this
// call.
void calculate_divmask(ht_t *ht)
{
    const len_t ndv = ht->ndv;
    if (ht->eld <= 1) return;
    for (len_t i = 0; i < ndv; ++i) {
        exp_t lo = ht->ev[1][ht->dv[i]];
        exp_t hi = lo;
        for (hl_t e = 2; e < ht->eld; ++e) {
            const exp_t x = ht->ev[e][ht->dv[i]];
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
        const len_t diff = (len_t)hi - lo;
        // With 4 bits and exponents from 0 to 12, step is 3 and the bounds are 3, 4, 5, 6; an
        // exponent of 5 then sets three bits. The step is at least 1, so an exponent of zero sets
        // none.
        const len_t step = diff >= ht->bpv ? diff / ht->bpv : 1;
        for (len_t k = 0; k < ht->bpv; ++k) ht->dm[i * ht->bpv + k] = (sdm_t)(step + k);
    }
    for (hl_t e = 1; e < ht->eld; ++e) ht->hd[e].sdm = divmask_of_vector(ht->ev[e], ht);
}

void reset_hash_table_indices(ht_t *ht, const hi_t *hcm, const len_t len)
{
    for (len_t i = 0; i < len; ++i) ht->hd[hcm[i]].idx = 0;
}

void clear_hash_table(ht_t *ht)
{
    // The vectors may stay, since an insertion overwrites all words of its entry.
    memset(ht->hd, 0, ht->esz * sizeof(hd_t));
    memset(ht->hmap, 0, ht->hsz * sizeof(hi_t));
    ht->eld = 1;
}

// Refills the table with just the monomials that basis rows and pair lcms still use, and renumbers
// those references. Indices held anywhere else become invalid. The size stays, as the survivors
// all fitted before.
void reset_hash_table(ht_t *bht, bs_t *bs, ps_t *ps, stat_t *st)
{
    const double ct = cputime();
    const double rt = realtime();
    exp_t **old_ev = bht->ev;
    bht->ev = (exp_t **)malloc(bht->esz * sizeof(exp_t *));
    if (bht->ev == NULL) {
        fprintf(stderr, "Computation needs too much memory on this machine,\n");
        fprintf(stderr, "cannot reset ht->ev, esz = %lu\n", (unsigned long)bht->esz);
        exit(1);
    }
    exp_t *block = (exp_t *)calloc(bht->esz * bht->evl, sizeof(exp_t));
    if (block == NULL) {
        fprintf(stderr, "Computation needs too much memory on this machine,\n");
        fprintf(stderr, "resetting table failed, esz = %lu\n", (unsigned long)bht->esz);
        exit(1);
    }
    for (hl_t i = 0; i < bht->esz; ++i) bht->ev[i] = block + i * bht->evl;
    memset(bht->hmap, 0, bht->hsz * sizeof(hi_t));
    memset(bht->hd, 0, bht->esz * sizeof(hd_t));
    bht->eld = 1;

    for (bl_t i = 0; i < bs->ld; ++i) {
        hm_t *row = bs->hm[i];
        const len_t len = row[ROW_LENGTH];
        for (len_t j = ROW_HEADER_WORDS; j < len + ROW_HEADER_WORDS; ++j)
            row[j] = insert_in_hash_table(old_ev[row[j]], bht);
    }
    for (len_t i = 0; i < ps->ld; ++i)
        ps->p[i].lcm = check_insert_in_hash_table(old_ev[ps->p[i].lcm], 0, bht);

    // The old vectors are needed until the last row and pair has been renumbered.
    free(old_ev[0]);
    free(old_ev);
    st->rht_ctime += cputime() - ct;
    st->rht_rtime += realtime() - rt;
}

// Rewrites a row from column numbers to bht indices, going through hcm to the entry in sht. The
// caller must have made room for the new monomials, because the threads insert without growing
// bht.
void insert_in_basis_hash_table_pivots(hm_t *row, ht_t *bht, const ht_t *sht, const hi_t *hcm,
                                       const stat_t *st)
{
    const len_t len = row[ROW_LENGTH];
    hm_t *terms = row + ROW_HEADER_WORDS;
    // Small rows are not worth a parallel region and its lock traffic.
    const int nthrds = len < 8192 ? 1 : st->nthrds;
#pragma omp parallel for num_threads(nthrds) schedule(static)
    for (len_t l = 0; l < len; ++l) {
        const hi_t m = hcm[terms[l]];
        // sht vectors are immutable while bht is filled; pass the stored hash.
        terms[l] = check_insert_in_hash_table(sht->ev[m], sht->hd[m].val, bht);
    }
}
