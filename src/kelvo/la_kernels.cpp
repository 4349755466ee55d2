// Row-reduction kernels modulo a prime: one dense accumulator row is reduced by sparse or
// dense pivots, lazily, i.e. an entry is reduced modulo p only when its column is visited.
//
// Width classes (the arithmetic that keeps the lazy accumulation exact):
//   8, 16, 17 bit: e += (p - v)·k; each addition is below 2^36, so an entry takes 2^27
//                  eliminations before it could leave the signed 64-bit range.
//   31 bit:        e -= v·k, plus p² when negative; 0 <= e < p² < 2^63 (p <= 3037000499).
//   32 bit:        split accumulators lo/hi of 32-bit halves, folded by 2^32 and 2^64 mod p.
#include "kelvo/la.h"
#include "kelvo/la_terms.h"
#include "kelvo/memory.h"

#include <immintrin.h>

#include <atomic>
#include <type_traits>

namespace {

// x mod p for x < 2^64, p < 2^32, by the reciprocal m = floor((2^64 - 1) / p): since
// x·m / 2^64 > x / p - 1, the quotient estimate is short by at most one.
struct modulus {
    uint64_t p;
    uint64_t m;
    // The division is paid once here, so that rem needs only multiplications; prime must not be
    // zero.
    explicit modulus(const uint64_t prime) : p(prime), m(UINT64_MAX / prime) {}
    inline uint64_t rem(const uint64_t x) const
    {
        // Example with p = 7 and x = 21: m = 2635249153387078802, and 21·m is 6 short of 3·2^64,
        // so q = 2 instead of 3. Then r = 21 - 14 = 7, and the single conditional subtraction
        // gives 0.
        const uint64_t q = (uint64_t)(((unsigned __int128)x * m) >> 64);
        uint64_t r = x - q * p;
        return r >= p ? r - p : r;
    }
};

inline const hm_t *load_pivot(hm_t *const *pivs, const len_t c)
{
    // Other threads may install pivots while a row is being reduced. The acquire load makes the
    // contents of a row visible together with its pointer, provided the pointer was stored with
    // release ordering. The const_cast is there because atomic_ref is given a non-const object;
    // the slot is only read.
    return std::atomic_ref<hm_t *>(const_cast<hm_t *&>(pivs[c])).load(std::memory_order_acquire);
}

// Operation counts of one kernel call, published with one atomic addition per counter.
struct op_counts {
    // red counts eliminations, terms the pivot entries they touched. Both stay local to the call,
    // so the inner loop does no atomic work.
    uint64_t red = 0;
    uint64_t terms = 0;
};

// Selects at compile time which group of statistics a kernel feeds; none removes the counting code
// from publish altogether, so those kernels can pass a NULL st.
enum class counters { none, application, trace };

template <counters C> void publish(stat_t *st, const op_counts &n)
{
    if constexpr (C == counters::none) {
        return;
    } else {
        // A call without any elimination skips the atomic additions.
        if (st == NULL || n.red == 0) return;
        // Multiplications and additions are kept in thousands: 2500 terms add 2.5 to both, as a
        // term costs one of each.
        const double k = (double)n.terms / 1000.0;
        uint64_t &red = C == counters::trace ? st->trace_nr_red : st->application_nr_red;
        double &mult = C == counters::trace ? st->trace_nr_mult : st->application_nr_mult;
        double &add = C == counters::trace ? st->trace_nr_add : st->application_nr_add;
        // Relaxed ordering is enough because the counters are plain sums and no other data is
        // published through them.
        std::atomic_ref<uint64_t>(red).fetch_add(n.red, std::memory_order_relaxed);
        std::atomic_ref<double>(mult).fetch_add(k, std::memory_order_relaxed);
        std::atomic_ref<double>(add).fetch_add(k, std::memory_order_relaxed);
    }
}

// First column c' >= c below nc with a nonzero entry (nc when there is none).
inline len_t next_nonzero(const int64_t *dr, len_t c, const len_t nc)
{
    // Skips zero blocks of four, then the scalar loop finds the exact column and also handles a
    // tail shorter than four. With nc = 10, c = 0 and only dr[6] nonzero, block 0..3 is skipped,
    // block 4..7 stops the loop at c = 4, and the scalar loop ends at 6.
    for (; c + 4 <= nc; c += 4) {
        const __m256i x = _mm256_loadu_si256((const __m256i *)(dr + c));
        if (!_mm256_testz_si256(x, x)) break;
    }
    while (c < nc && dr[c] == 0) ++c;
    return c;
}

inline len_t next_nonzero_split(const uint64_t *lo, const uint64_t *hi, len_t c, const len_t nc)
{
    // A column counts as empty only if both words are zero, so the halves are combined before the
    // test. A column found here may still be a multiple of p; take settles that.
    for (; c + 4 <= nc; c += 4) {
        const __m256i x = _mm256_or_si256(_mm256_loadu_si256((const __m256i *)(lo + c)),
                                          _mm256_loadu_si256((const __m256i *)(hi + c)));
        if (!_mm256_testz_si256(x, x)) break;
    }
    while (c < nc && (lo[c] | hi[c]) == 0) ++c;
    return c;
}

// ---- Elimination steps of the width classes -------------------------------------------

// Sparse terms cols[j], cfs[j] for j in [0, len): the first os one by one, then four per step.
template <class S, typename CF>
inline void sparse_terms_by_four(int64_t *dr, const hm_t *cols, const CF *cfs, const len_t os, const len_t len,
                                 const uint64_t f, const int64_t p2)
{
    // len - os must be a multiple of four, otherwise the last step would read beyond the row. With
    // len = 10 and os = 2, terms 0 and 1 go singly, then 2..5 and 6..9.
    len_t j = 0;
    for (; j < os; ++j) S::apply(dr[cols[j]], f, cfs[j], p2);
    for (; j < len; j += 4) {
        S::apply(dr[cols[j]], f, cfs[j], p2);
        S::apply(dr[cols[j + 1]], f, cfs[j + 1], p2);
        S::apply(dr[cols[j + 2]], f, cfs[j + 2], p2);
        S::apply(dr[cols[j + 3]], f, cfs[j + 3], p2);
    }
}

// Sixteen 16-bit coefficients per step, products widened to 32 bits.
inline void sparse_terms_by_sixteen(int64_t *dr, const hm_t *cols, const cf16_t *cfs, const len_t len, const uint64_t f)
{
    // The remainder is handled first, so that the vector loop needs no tail: len = 37 gives 5
    // single terms and two steps of sixteen.
    const len_t os = len % 16;
    len_t j = 0;
    for (; j < os; ++j) dr[cols[j]] += (int64_t)(f * cfs[j]);
    // f is below 2^16 for a 16-bit prime, so the cast keeps its bits even if the short turns
    // negative; the unsigned high multiplication below reads them back as the same value.
    const __m256i vf = _mm256_set1_epi16((short)f);
    alignas(32) uint32_t pr[16];
    for (; j < len; j += 16) {
        const __m256i k = _mm256_loadu_si256((const __m256i *)(cfs + j));
        // The two halves of a 32-bit product are computed separately. For f = 3 and k = 40000 the
        // product 120000 has low half 54464 and high half 1.
        const __m256i lo = _mm256_mullo_epi16(k, vf);
        const __m256i hi = _mm256_mulhi_epu16(k, vf);
        // Unpacking works within 128-bit lanes, so a holds products 0..3 and 8..11, and b holds
        // 4..7 and 12..15. The two permutes below put them back in order, 0..7 and 8..15; without
        // them products would be added to the wrong columns.
        const __m256i a = _mm256_unpacklo_epi16(lo, hi);
        const __m256i b = _mm256_unpackhi_epi16(lo, hi);
        _mm256_store_si256((__m256i *)pr, _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_store_si256((__m256i *)(pr + 8), _mm256_permute2x128_si256(a, b, 0x31));
        const hm_t *t = cols + j;
        // pr is unsigned, so products of 2^31 and more are widened without a sign. The columns are
        // scattered, hence the scalar additions.
        for (int i = 0; i < 16; ++i) dr[t[i]] += pr[i];
    }
}

// ---- Width classes ------------------------------------------------------------------

struct class_8 {
    using cf_t = cf8_t;
    using step = additive_step;
    static inline void eliminate(int64_t *dr, const hm_t *piv, const cf_t *cfs, const uint64_t f, const int64_t p2)
    {
        // The stored unroll rest is the row length modulo four, which is the head length that
        // sparse_terms_by_four requires.
        sparse_terms_by_four<step>(dr, piv + ROW_HEADER_WORDS, cfs, piv[ROW_UNROLL_REST], piv[ROW_LENGTH], f, p2);
    }
};

struct class_16 {
    using cf_t = cf16_t;
    using step = additive_step;
    static inline void eliminate(int64_t *dr, const hm_t *piv, const cf_t *cfs, const uint64_t f, const int64_t)
    {
        // Computes its own head length modulo 16, so the unroll rest stored in the row is not
        // used. The unnamed p² parameter keeps the signature common to the classes that the plain
        // accumulator calls.
        sparse_terms_by_sixteen(dr, piv + ROW_HEADER_WORDS, cfs, piv[ROW_LENGTH], f);
    }
};

struct class_17 {
    using cf_t = cf32_t;
    using step = additive_step;
    static inline void eliminate(int64_t *dr, const hm_t *piv, const cf_t *cfs, const uint64_t f, const int64_t p2)
    {
        // Same storage as the 31-bit class, but with the additive step: entries only grow, so no
        // sign test is needed per term.
        sparse_terms_by_eight<step>(dr, piv + ROW_HEADER_WORDS, cfs, piv[ROW_LENGTH], f, p2);
    }
};

struct class_31 {
    using cf_t = cf32_t;
    using step = subtractive_step;
    static inline void eliminate(int64_t *dr, const hm_t *piv, const cf_t *cfs, const uint64_t f, const int64_t p2)
    {
        // The subtractive step keeps an entry in [0, p²) by adding p² back when it falls below
        // zero. The added p² does not change the residue.
        sparse_terms_by_eight<step>(dr, piv + ROW_HEADER_WORDS, cfs, piv[ROW_LENGTH], f, p2);
    }
};

// Carries only the coefficient type. Its elimination lives in the specialised accumulator below,
// and without a step type this class cannot instantiate the dense kernels.
struct class_32 {
    using cf_t = cf32_t;
};

// Accumulator of the classes up to 31 bits: dr itself.
template <class K> struct plain_accumulator {
    using cf_t = typename K::cf_t;
    // Owned by the caller and updated in place, so the remainder can be read from dr after the
    // accumulator is gone.
    int64_t *dr;
    modulus md;
    int64_t p2;
    // The two unnamed parameters are needed by the 32-bit specialisation; accepting them here lets
    // the kernel construct either accumulator the same way. The square is formed in unsigned
    // arithmetic before the cast.
    plain_accumulator(int64_t *d, const len_t, const hi_t, const uint32_t fc)
        : dr(d), md(fc), p2((int64_t)((uint64_t)fc * fc))
    {}
    inline len_t next(const len_t c, const len_t nc) const { return next_nonzero(dr, c, nc); }
    inline uint64_t take(const len_t c)
    {
        // The cast to unsigned requires a non-negative entry, which the width classes maintain.
        // The residue is written back, so a free column is left in its final form.
        const uint64_t v = md.rem((uint64_t)dr[c]);
        dr[c] = (int64_t)v;
        return v;
    }
    inline void eliminate(const hm_t *piv, const cf_t *cfs, const uint64_t v)
    {
        // v must be the nonzero residue from take, and the pivot's leading coefficient must be 1,
        // as the factor is derived from v alone. With p = 7 and v = 3 the additive factor is 4,
        // and 3 + 4·1 = 7 is zero modulo p.
        K::eliminate(dr, piv, cfs, K::step::factor(v, md.p), p2);
    }
    inline void clear(const len_t c) { dr[c] = 0; }
};

// The high halves of the 32-bit class live in a per-thread buffer that only grows, so a
// call allocates nothing once the thread has seen the widest matrix.
struct high_halves {
    uint64_t *w = NULL;
    size_t cap = 0;
    ~high_halves() { free(w); }
    uint64_t *get(const size_t n)
    {
        // Growing does not copy the old contents, since an accumulator refills the part it uses.
        // Two 32-bit accumulators alive on one thread would share this buffer and overwrite each
        // other.
        if (n > cap) {
            free(w);
            w = (uint64_t *)checked_malloc(n * sizeof(uint64_t));
            cap = n;
        }
        return w;
    }
};
// One buffer per thread lets rows be reduced in parallel without locking; the destructor releases
// it when the thread ends.
thread_local high_halves high_scratch;

// Accumulator of the 32-bit class: value = hi·2^32 + lo, the low halves kept in dr itself.
// Every product (p - v)·k < 2^64 adds its halves, each below 2^32, so neither word wraps
// before 2^32 - 1 eliminations.
template <> struct plain_accumulator<class_32> {
    using cf_t = cf32_t;
    uint64_t *lo;
    uint64_t *hi;
    modulus md;
    uint64_t red_32;
    uint64_t red_64;
    plain_accumulator(int64_t *d, const len_t nc, const hi_t dpiv, const uint32_t fc)
        : lo((uint64_t *)d), hi(high_scratch.get(nc)), md(fc)
    {
        // red_32 and red_64 are 2^32 and 2^64 modulo p, the weights with which take folds the high
        // word.
        folding_constants_32(fc, &red_32, &red_64);
        // Splits the loaded entries: 2^32 + 5 becomes hi = 1, lo = 5. Columns left of dpiv keep
        // whatever an earlier call left in hi, so nothing may read or write them; pivots used from
        // dpiv on must have no entries further left.
        for (len_t c = dpiv; c < nc; ++c) {
            hi[c] = lo[c] >> 32;
            lo[c] &= 0xFFFFFFFFu;
        }
    }
    inline len_t next(const len_t c, const len_t nc) const { return next_nonzero_split(lo, hi, c, nc); }
    inline uint64_t take(const len_t c)
    {
        const uint64_t h = hi[c];
        // The high word can itself exceed 32 bits, so its upper half weighs 2^64 and its lower
        // half 2^32. Each factor is below 2^32, so neither product overflows, and the sum of three
        // residues stays far below 2^64.
        const uint64_t a = md.rem((h >> 32) * red_64);
        const uint64_t b = md.rem((h & 0xFFFFFFFFu) * red_32);
        // For p = 4294967291 the weights are 5 and 25; hi = 3 and lo = 7 give 3·5 + 7 = 22.
        const uint64_t v = md.rem(a + b + md.rem(lo[c]));
        lo[c] = v;
        hi[c] = 0;
        return v;
    }
    inline void eliminate(const hm_t *piv, const cf_t *cfs, const uint64_t v)
    {
        // v is nonzero and below p, so f lies in 1..p - 1. Adding f times the pivot row brings
        // column c to a multiple of p; clear then sets both its words to zero.
        const uint64_t f = md.p - v;
        const hm_t *cols = piv + ROW_HEADER_WORDS;
        const len_t len = piv[ROW_LENGTH];
        for (len_t j = 0; j < len; ++j) {
            const uint64_t prod = f * cfs[j];
            lo[cols[j]] += prod & 0xFFFFFFFFu;
            hi[cols[j]] += prod >> 32;
        }
    }
    inline void clear(const len_t c)
    {
        lo[c] = 0;
        hi[c] = 0;
    }
};

// ---- Known-pivot kernel ---------------------------------------------------------------

// Reduces dr from dpiv on by the pivots in pivs. A learning kernel sets bit m of rba for every
// reducer row (m < ncl) it uses. Returns the free entries as a new row, or NULL.
template <class K, counters C, bool Learn>
hm_t *known_pivot_kernel(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                         const hm_t tmp_pos, const len_t bi, const len_t mh, const uint32_t fc, stat_t *st)
{
    using CF = typename K::cf_t;
    const len_t nc = mat->nc;
    // Must come before the accumulator is built; with no column to visit there is no remainder.
    if (dpiv >= nc) return NULL;
    const len_t ncl = mat->ncl;
    CF *const *bcf = coefficients<CF>(bs);
    CF *const *mcf = coefficients<CF>(mat);
    plain_accumulator<K> acc(dr, nc, dpiv, fc);
    op_counts ops;
    len_t nfree = 0;
    len_t first_free = nc;
    // Goes strictly from left to right. A pivot has no entries left of its own column, so an
    // elimination changes nothing already passed, and free residues stay final. A pivot that
    // another thread installs after its column was passed is not applied in this call.
    for (len_t c = acc.next(dpiv, nc); c < nc; c = acc.next(c + 1, nc)) {
        const uint64_t v = acc.take(c);
        // The entry was a nonzero multiple of p; take has already stored zero.
        if (v == 0) continue;
        const hm_t *piv = load_pivot(pivs, c);
        if (piv == NULL) {
            if (nfree++ == 0) first_free = c;
            continue;
        }
        // Pivots left of ncl index the coefficient arrays of the basis, the others those of the
        // matrix. Mixing them up would pair a row with foreign coefficients.
        const CF *cfs = c < ncl ? bcf[piv[ROW_COEFFS]] : mcf[piv[ROW_COEFFS]];
        acc.eliminate(piv, cfs, v);
        // With additive steps the column now holds a multiple of p, not zero. Left in place, it
        // would be collected below as a term of the result.
        acc.clear(c);
        ops.red++;
        ops.terms += piv[ROW_LENGTH];
        // Column 70 sets bit 6 of word 2. Bits are only added, so the caller decides when rba
        // starts empty.
        if (Learn && c < ncl) rba[c / 32] |= (rba_t)1 << (c % 32);
    }
    publish<C>(st, ops);
    if (nfree == 0) return NULL;

    // Every visited entry is now reduced modulo p and is either zero or free.
    hm_t *row = (hm_t *)checked_malloc((ROW_HEADER_WORDS + (size_t)nfree) * sizeof(hm_t));
    // nfree is the exact length, since the nonzero entries from first_free on are the free ones
    // counted above. The leading coefficient is not scaled to 1 here.
    CF *cf = (CF *)checked_malloc((size_t)nfree * sizeof(CF));
    hm_t *terms = row + ROW_HEADER_WORDS;
    len_t n = 0;
    // Ascending columns put the leading term first, where users of the row expect it.
    for (len_t c = first_free; c < nc; ++c) {
        if (dr[c] == 0) continue;
        terms[n] = c;
        cf[n] = (CF)dr[c];
        n++;
    }
    row[ROW_DEGREE] = 0;
    row[ROW_BASIS_INDEX] = Learn ? bi : 0;
    row[ROW_MULTIPLIER] = Learn ? mh : 0;
    // The row refers to its coefficients by this slot in the matrix, so rows reduced at the same
    // time need different tmp_pos values. The free entries also remain in dr, and the caller must
    // clear them before reusing it.
    row[ROW_COEFFS] = tmp_pos;
    row[ROW_UNROLL_REST] = n % 4;
    row[ROW_LENGTH] = n;
    coefficients<CF>(mat)[tmp_pos] = cf;
    return row;
}

// ---- Dense kernels --------------------------------------------------------------------

inline cf32_t *normalize_dense(cf32_t *row, const len_t len, const uint32_t fc)
{
    // The overloads let the dense template pick the width's routine from its coefficient type.
    return normalize_dense_matrix_row_ff_32(row, len, fc);
}
inline cf16_t *normalize_dense(cf16_t *row, const len_t len, const uint32_t fc)
{
    return normalize_dense_matrix_row_ff_16(row, len, fc);
}
inline cf8_t *normalize_dense(cf8_t *row, const len_t len, const uint32_t fc)
{
    return normalize_dense_matrix_row_ff_8(row, len, fc);
}

// Reduces the pivot-block columns [from, ncl) of dr by the reducer rows.
template <class K>
void reduce_by_reducers(int64_t *dr, const mat_t *mat, const bs_t *bs, hm_t *const *pivs, const len_t from,
                        const modulus &md, const int64_t p2)
{
    using CF = typename K::cf_t;
    using S = typename K::step;
    const len_t ncl = mat->ncl;
    CF *const *bcf = coefficients<CF>(bs);
    // Visits only columns below ncl, but the eliminations also write to columns from ncl on, which
    // stay unreduced for the next stage. When from >= ncl the loop does not run.
    for (len_t c = next_nonzero(dr, from, ncl); c < ncl; c = next_nonzero(dr, c + 1, ncl)) {
        const uint64_t v = md.rem((uint64_t)dr[c]);
        dr[c] = (int64_t)v;
        if (v == 0) continue;
        const hm_t *piv = load_pivot(pivs, c);
        // Without a reducer the residue stays in dr, and nothing reports it to the caller.
        if (piv == NULL) continue;
        // The vector term loop of the class, as in the known-pivot kernels.
        K::eliminate(dr, piv, bcf[piv[ROW_COEFFS]], S::factor(v, md.p), p2);
        // Removes the multiple of p that an additive step leaves in the pivot column.
        dr[c] = 0;
    }
}

// Dense step on dr[0, len) against pivot coefficients pv[0, len).
template <class S, typename CF>
inline void dense_terms(int64_t *dr, const CF *pv, const len_t len, const uint64_t f, const int64_t p2)
{
    // A dense pivot is applied over its whole length, zeros included; len = 7 gives three single
    // terms and one step of four.
    const len_t os = len % 4;
    len_t j = 0;
    for (; j < os; ++j) S::apply(dr[j], f, pv[j], p2);
    for (; j < len; j += 4) {
        S::apply(dr[j], f, pv[j], p2);
        S::apply(dr[j + 1], f, pv[j + 1], p2);
        S::apply(dr[j + 2], f, pv[j + 2], p2);
        S::apply(dr[j + 3], f, pv[j + 3], p2);
    }
}

// Reduces dr[from, n) by the dense pivots dpivs (dpivs[c] covers columns c .. n - 1) and
// returns the normalised rest from the first free column, which goes to *first; or NULL.
template <class K>
typename K::cf_t *reduce_by_dense_pivots(int64_t *dr, const len_t from, const len_t n, typename K::cf_t *const *dpivs,
                                         len_t *first, const modulus &md, const int64_t p2)
{
    using CF = typename K::cf_t;
    using S = typename K::step;
    // n stands for no free column yet; afterwards np keeps the first one, while the loop goes on
    // to reduce the columns to its right.
    len_t np = n;
    for (len_t c = next_nonzero(dr, from, n); c < n; c = next_nonzero(dr, c + 1, n)) {
        const uint64_t v = md.rem((uint64_t)dr[c]);
        dr[c] = (int64_t)v;
        if (v == 0) continue;
        // Acquire: a pivot seen is a finished row (installed with release ordering).
        const CF *pv = std::atomic_ref<CF *>(const_cast<CF *&>(dpivs[c])).load(std::memory_order_acquire);
        // The pivot array starts at its own column, hence dr + c and length n - c. Unlike in the
        // sparse kernel, the column is not cleared afterwards.
        if (pv != NULL)
            dense_terms<S>(dr + c, pv, n - c, S::factor(v, md.p), p2);
        else if (np == n)
            np = c;
    }
    if (np == n) {
        *first = (len_t)-1;
        // Everything cancelled, but dr may still hold multiples of p in eliminated columns, so it
        // is not guaranteed to be zero.
        return NULL;
    }
    // Holds columns np .. n - 1 only, so that row[0] is the leading entry, the same layout as in
    // dpivs.
    CF *row = (CF *)checked_calloc(n - np, sizeof(CF));
    for (len_t j = 0; j < n - np; ++j) {
        if (dr[np + j] == 0) continue;
        // Needed although the columns were visited before: an eliminated column can hold a
        // multiple of p. With p = 7 and v = 3 the additive step leaves 7, which becomes 0 here.
        const uint64_t v = md.rem((uint64_t)dr[np + j]);
        dr[np + j] = (int64_t)v;
        row[j] = (CF)v;
    }
    normalize_dense(row, n - np, (uint32_t)md.p);
    *first = np;
    return row;
}

template <class K>
typename K::cf_t *old_pivot_kernel(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                                   const uint32_t fc)
{
    using CF = typename K::cf_t;
    const modulus md(fc);
    const int64_t p2 = (int64_t)((uint64_t)fc * fc);
    reduce_by_reducers<K>(dr, mat, bs, pivs, dpiv, md, p2);
    const len_t ncl = mat->ncl;
    const len_t ncr = mat->ncr;
    // Indexed from ncl: with ncl = 100, column 103 goes to row[3]. The row has full width ncr and
    // is not normalised, and the caller takes ownership of it.
    CF *row = (CF *)checked_calloc(ncr, sizeof(CF));
    int any = 0;
    for (len_t c = ncl; c < ncl + ncr; ++c) {
        if (dr[c] == 0) continue;
        const uint64_t v = md.rem((uint64_t)dr[c]);
        dr[c] = (int64_t)v;
        if (v == 0) continue;
        row[c - ncl] = (CF)v;
        any = 1;
    }
    if (any) return row;
    // All entries vanished modulo p; NULL spares the caller a scan of the row.
    free(row);
    return NULL;
}

template <class K>
typename K::cf_t *all_pivot_kernel(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc, hm_t *const *pivs,
                                   typename K::cf_t *const *dpivs, const uint32_t fc)
{
    const modulus md(fc);
    const int64_t p2 = (int64_t)((uint64_t)fc * fc);
    // *pc is read as a column of the whole matrix but written back relative to ncl, or as
    // (len_t)-1 when nothing is left. The reducers must go first, since they still change the
    // columns that the dense pivots handle.
    reduce_by_reducers<K>(dr, mat, bs, pivs, *pc, md, p2);
    const len_t ncl = mat->ncl;
    len_t first = 0;
    typename K::cf_t *row = reduce_by_dense_pivots<K>(dr + ncl, 0, mat->nc - ncl, dpivs, &first, md, p2);
    *pc = first;
    return row;
}

template <class K>
typename K::cf_t *dense_new_pivot_kernel(int64_t *dr, len_t *pc, typename K::cf_t *const *pivs, const len_t ncr,
                                         const uint32_t fc)
{
    const modulus md(fc);
    const int64_t p2 = (int64_t)((uint64_t)fc * fc);
    len_t first = 0;
    // Here both dr and *pc are already relative to the dense block, and no sparse reducers take
    // part. On return *pc is the leading column of the new row, or (len_t)-1.
    typename K::cf_t *row = reduce_by_dense_pivots<K>(dr, *pc, ncr, pivs, &first, md, p2);
    *pc = first;
    return row;
}

} // namespace

// 2^64 does not fit in 64 bits, so it is formed as twice 2^63 mod p, reduced again. For p = 7 the
// results are 4 and 2·1 = 2.
void folding_constants_32(const uint32_t p, uint64_t *red_32, uint64_t *red_64)
{
    *red_32 = ((uint64_t)1 << 32) % p;
    *red_64 = (2 * (((uint64_t)1 << 63) % p)) % p;
}

// ---- Named kernels --------------------------------------------------------------------

hm_t *reduce_dense_row_by_known_pivots_sparse_17_bit(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                                     const hi_t dpiv, const hm_t tmp_pos, stat_t *st)
{
    // Learn is false, so rba is never touched and may be NULL.
    return known_pivot_kernel<class_17, counters::application, false>(NULL, dr, mat, bs, pivs, dpiv, tmp_pos, 0, 0,
                                                                      st->fc, st);
}

hm_t *reduce_dense_row_by_known_pivots_sparse_31_bit(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                                     const hi_t dpiv, const hm_t tmp_pos, stat_t *st)
{
    return known_pivot_kernel<class_31, counters::application, false>(NULL, dr, mat, bs, pivs, dpiv, tmp_pos, 0, 0,
                                                                      st->fc, st);
}

hm_t *reduce_dense_row_by_known_pivots_sparse_32_bit(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                                     const hi_t dpiv, const hm_t tmp_pos, stat_t *st)
{
    // dr comes in with ordinary 64-bit entries, not halves; the accumulator splits them itself.
    return known_pivot_kernel<class_32, counters::application, false>(NULL, dr, mat, bs, pivs, dpiv, tmp_pos, 0, 0,
                                                                      st->fc, st);
}

hm_t *reduce_dense_row_by_known_pivots_sparse_ff_16(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                                    const hi_t dpiv, const hm_t tmp_pos, const uint32_t fc)
{
    // Takes the prime directly and collects no statistics, hence the NULL st.
    return known_pivot_kernel<class_16, counters::none, false>(NULL, dr, mat, bs, pivs, dpiv, tmp_pos, 0, 0, fc, NULL);
}

hm_t *reduce_dense_row_by_known_pivots_sparse_ff_8(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                                   const hi_t dpiv, const hm_t tmp_pos, const uint32_t fc)
{
    return known_pivot_kernel<class_8, counters::none, false>(NULL, dr, mat, bs, pivs, dpiv, tmp_pos, 0, 0, fc, NULL);
}

hm_t *trace_reduce_dense_row_by_known_pivots_sparse_17_bit(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs,
                                                           hm_t *const *pivs, const hi_t dpiv, const hm_t tmp_pos,
                                                           const len_t bi, const len_t mh, stat_t *st)
{
    // The learning variants record bi and mh in the header of the resulting row and count into the
    // trace statistics. When NULL is returned, the bits set in rba remain.
    return known_pivot_kernel<class_17, counters::trace, true>(rba, dr, mat, bs, pivs, dpiv, tmp_pos, bi, mh, st->fc,
                                                               st);
}

hm_t *trace_reduce_dense_row_by_known_pivots_sparse_31_bit(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs,
                                                           hm_t *const *pivs, const hi_t dpiv, const hm_t tmp_pos,
                                                           const len_t bi, const len_t mh, stat_t *st)
{
    return known_pivot_kernel<class_31, counters::trace, true>(rba, dr, mat, bs, pivs, dpiv, tmp_pos, bi, mh, st->fc,
                                                               st);
}

hm_t *trace_reduce_dense_row_by_known_pivots_sparse_32_bit(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs,
                                                           hm_t *const *pivs, const hi_t dpiv, const hm_t tmp_pos,
                                                           const len_t bi, const len_t mh, stat_t *st)
{
    return known_pivot_kernel<class_32, counters::trace, true>(rba, dr, mat, bs, pivs, dpiv, tmp_pos, bi, mh, st->fc,
                                                               st);
}

hm_t *trace_reduce_dense_row_by_known_pivots_sparse_ff_16(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs,
                                                          hm_t *const *pivs, const hi_t dpiv, const hm_t tmp_pos,
                                                          const len_t bi, const len_t mh, const uint32_t fc)
{
    // Learns the reducers used, without any counting.
    return known_pivot_kernel<class_16, counters::none, true>(rba, dr, mat, bs, pivs, dpiv, tmp_pos, bi, mh, fc, NULL);
}

hm_t *trace_reduce_dense_row_by_known_pivots_sparse_ff_8(rba_t *rba, int64_t *dr, mat_t *mat, const bs_t *bs,
                                                         hm_t *const *pivs, const hi_t dpiv, const hm_t tmp_pos,
                                                         const len_t bi, const len_t mh, const uint32_t fc)
{
    return known_pivot_kernel<class_8, counters::none, true>(rba, dr, mat, bs, pivs, dpiv, tmp_pos, bi, mh, fc, NULL);
}

cf32_t *reduce_dense_row_by_old_pivots_17_bit(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                              const hi_t dpiv, const uint32_t fc)
{
    // New pivots are left out: only reducers with columns below ncl are applied.
    return old_pivot_kernel<class_17>(dr, mat, bs, pivs, dpiv, fc);
}

cf32_t *reduce_dense_row_by_old_pivots_31_bit(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                              const hi_t dpiv, const uint32_t fc)
{
    return old_pivot_kernel<class_31>(dr, mat, bs, pivs, dpiv, fc);
}

cf16_t *reduce_dense_row_by_old_pivots_ff_16(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs,
                                             const hi_t dpiv, const uint32_t fc)
{
    return old_pivot_kernel<class_16>(dr, mat, bs, pivs, dpiv, fc);
}

cf8_t *reduce_dense_row_by_old_pivots_ff_8(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv,
                                           const uint32_t fc)
{
    return old_pivot_kernel<class_8>(dr, mat, bs, pivs, dpiv, fc);
}

cf32_t *reduce_dense_row_by_all_pivots_17_bit(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc, hm_t *const *pivs,
                                              cf32_t *const *dpivs, const uint32_t fc)
{
    // On entry *pc is the start column in the full matrix, on return the lead within the dense
    // block.
    return all_pivot_kernel<class_17>(dr, mat, bs, pc, pivs, dpivs, fc);
}

cf32_t *reduce_dense_row_by_all_pivots_31_bit(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc, hm_t *const *pivs,
                                              cf32_t *const *dpivs, const uint32_t fc)
{
    return all_pivot_kernel<class_31>(dr, mat, bs, pc, pivs, dpivs, fc);
}

cf16_t *reduce_dense_row_by_all_pivots_ff_16(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc, hm_t *const *pivs,
                                             cf16_t *const *dpivs, const uint32_t fc)
{
    return all_pivot_kernel<class_16>(dr, mat, bs, pc, pivs, dpivs, fc);
}

cf8_t *reduce_dense_row_by_all_pivots_ff_8(int64_t *dr, mat_t *mat, const bs_t *bs, len_t *pc, hm_t *const *pivs,
                                           cf8_t *const *dpivs, const uint32_t fc)
{
    return all_pivot_kernel<class_8>(dr, mat, bs, pc, pivs, dpivs, fc);
}

cf32_t *reduce_dense_row_by_dense_new_pivots_17_bit(int64_t *dr, len_t *pc, cf32_t *const *pivs, const len_t ncr,
                                                    const uint32_t fc)
{
    // The returned row is normalised and starts at the new *pc, so it has ncr - *pc entries.
    return dense_new_pivot_kernel<class_17>(dr, pc, pivs, ncr, fc);
}

cf32_t *reduce_dense_row_by_dense_new_pivots_31_bit(int64_t *dr, len_t *pc, cf32_t *const *pivs, const len_t ncr,
                                                    const uint32_t fc)
{
    return dense_new_pivot_kernel<class_31>(dr, pc, pivs, ncr, fc);
}

cf16_t *reduce_dense_row_by_dense_new_pivots_ff_16(int64_t *dr, len_t *pc, cf16_t *const *pivs, const len_t ncr,
                                                   const uint32_t fc)
{
    return dense_new_pivot_kernel<class_16>(dr, pc, pivs, ncr, fc);
}

cf8_t *reduce_dense_row_by_dense_new_pivots_ff_8(int64_t *dr, len_t *pc, cf8_t *const *pivs, const len_t ncr,
                                                 const uint32_t fc)
{
    return dense_new_pivot_kernel<class_8>(dr, pc, pivs, ncr, fc);
}
