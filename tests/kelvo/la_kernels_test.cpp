// Row-reduction kernels modulo a prime against a naive reduction of the same accumulator,
// for every width class, plus their edge cases, learning bits, counters and normalisation.
#include "kelvo/la.h"
#include "kelvo/width.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

typedef std::vector<uint64_t> dense_t;

// The product is formed in 128 bits because two residues near 2^32 already multiply to almost
// 2^64, and larger operands would overflow a 64-bit product.
uint64_t mulmod(const uint64_t a, const uint64_t b, const uint64_t p)
{
    return (uint64_t)((unsigned __int128)a * b % p);
}

// Square-and-multiply over the bits of e, lowest first. For e = 5 (binary 101) r picks up a, the
// square is skipped, then a^4 is multiplied in, giving a^5. With e = 0 the loop does not run and
// the result is 1 % p.
uint64_t powmod(uint64_t a, uint64_t e, const uint64_t p)
{
    uint64_t r = 1 % p;
    for (a %= p; e; e >>= 1, a = mulmod(a, a, p))
        if (e & 1) r = mulmod(r, a, p);
    return r;
}

// Inverse by Fermat's little theorem, so p must be prime and a nonzero modulo p. For p = 2 the
// exponent is 0 and the result is 1, which is the inverse of the only nonzero residue.
uint64_t invmod(const uint64_t a, const uint64_t p)
{
    return powmod(a, p - 2, p);
}

// Builds a sparse row in one malloc block: header words first, then the column indices. The
// coefficients live elsewhere; slot is the index of their array in either the basis or the matrix
// list. The caller owns the block and must release it with free.
hm_t *new_row(const std::vector<len_t> &cols, const len_t slot)
{
    const len_t n = (len_t)cols.size();
    hm_t *r = (hm_t *)malloc((ROW_HEADER_WORDS + n) * sizeof(hm_t));
    r[ROW_DEGREE] = r[ROW_BASIS_INDEX] = r[ROW_MULTIPLIER] = 0;
    r[ROW_COEFFS] = slot;
    // Length modulo 4 is stored beside the length, so a row of 9 terms has rest 1. Both words must
    // agree with the number of columns written below.
    r[ROW_UNROLL_REST] = n % 4;
    r[ROW_LENGTH] = n;
    for (len_t j = 0; j < n; ++j) r[ROW_HEADER_WORDS + j] = cols[j];
    return r;
}


// A matrix with sparse pivots at some columns: those below ncl take their coefficients from
// the basis, the others from the matrix; the last matrix slot receives a kernel's result.
template <typename CF> struct pivot_setup {
    uint32_t p;
    len_t nc, ncl;
    // Indexed by column, with nullptr where the column has no pivot. The rows are owned here and
    // freed by the destructor.
    std::vector<hm_t *> pivs;
    // A second copy of each pivot as (column, coefficient) pairs, pivot term included. The
    // reference reduction reads this one, so it does not depend on the row layout the kernels use.
    std::vector<std::vector<std::pair<len_t, uint64_t>>> terms; // terms of each pivot
    std::vector<CF *> bcf, mcf;
    bs_t bs{};
    mat_t mat{};
    hm_t result_slot = 0;

    pivot_setup(const uint32_t prime, const len_t ncols, const len_t nleft)
        : p(prime), nc(ncols), ncl(nleft), pivs(ncols, nullptr), terms(ncols)
    {}
    // free accepts null, so empty pivot columns and an empty result slot need no test. A caller
    // that frees a kernel's coefficient array itself has to set its slot in mcf back to nullptr,
    // otherwise it would be freed a second time here.
    ~pivot_setup()
    {
        for (hm_t *r : pivs) free(r);
        for (CF *c : bcf) free(c);
        for (CF *c : mcf) free(c);
    }
    // Registers a pivot whose leading column is c. The coefficient at c has to be 1, because
    // elimination multiplies the row by the accumulator entry itself and relies on that to cancel
    // column c. cols and cf run in parallel and must have equal length.
    void add_pivot(const len_t c, const std::vector<len_t> &cols, const std::vector<uint64_t> &cf)
    {
        std::vector<CF *> &list = c < ncl ? bcf : mcf;
        CF *a = (CF *)malloc(cols.size() * sizeof(CF));
        for (size_t j = 0; j < cols.size(); ++j) {
            a[j] = (CF)cf[j];
            terms[c].emplace_back(cols[j], cf[j]);
        }
        // The slot is the list size before the push below, which is exactly the index the new
        // array gets. Swapping the two statements would make each row point one past its
        // coefficients.
        pivs[c] = new_row(cols, (len_t)list.size());
        list.push_back(a);
    }
    // Must run after the last add_pivot: it hands out the raw data pointers of bcf and mcf, and a
    // later push_back could reallocate the vectors and leave those pointers dangling. The null
    // entry appended here is the slot in which a kernel stores its result.
    void finish()
    {
        result_slot = (hm_t)mcf.size();
        mcf.push_back(nullptr);
        coefficients<CF>(&bs) = bcf.data();
        coefficients<CF>(&mat) = mcf.data();
        mat.nc = nc;
        mat.ncl = ncl;
        mat.ncr = nc - ncl;
    }
};

// Random monic pivots; lengths cycle through 1 .. 33 so that every prelude length occurs.
template <typename CF>
void add_random_pivots(pivot_setup<CF> &s, std::mt19937_64 &rng, const double share, len_t &next_len,
                       len_t upto = UINT32_MAX)
{
    std::uniform_real_distribution<double> u(0, 1);
    for (len_t c = 0; c < s.nc && c < upto; ++c) {
        // u draws from [0, 1), so a share of 1.0 gives a pivot to each column visited.
        if (u(rng) >= share) continue;
        const len_t room = s.nc - c;
        // A pivot at c can only use columns c to nc - 1, so the length is capped by that room. In
        // the last column room is 1 and the row consists of its leading term alone.
        const len_t len = std::min(next_len, room);
        // Runs 1, 2, ..., 33 and back to 1, since 33 % 33 + 1 = 1. next_len is a reference, so the
        // cycle continues over several matrices instead of starting again with each.
        next_len = next_len % 33 + 1;
        std::vector<len_t> pool;
        for (len_t t = c + 1; t < s.nc; ++t) pool.push_back(t);
        std::shuffle(pool.begin(), pool.end(), rng);
        std::vector<len_t> cols(pool.begin(), pool.begin() + (len - 1));
        // c is smaller than anything in the pool, so the sort moves it to the front, where it
        // lines up with the coefficient 1 set in cf[0].
        cols.push_back(c);
        std::sort(cols.begin(), cols.end());
        std::vector<uint64_t> cf(len);
        cf[0] = 1;
        // Yields 1 to p - 1, so no explicit zero is stored as a term. For p = 2 the remainder is
        // modulo 1 and each coefficient is 1.
        for (len_t j = 1; j < len; ++j) cf[j] = 1 + rng() % (s.p - 1);
        s.add_pivot(c, cols, cf);
    }
    s.finish();
}

// Entries: zeros, residues, multiples of p and large values below the class's bound.
std::vector<int64_t> random_accumulator(const len_t nc, const uint32_t p, const uint64_t bound, std::mt19937_64 &rng)
{
    std::vector<int64_t> dr(nc);
    for (auto &e : dr) {
        switch (rng() % 5) {
        case 0:
        case 1:
            e = 0;
            break;
        case 2:
            e = (int64_t)(rng() % p);
            break;
        case 3:
            // The factor is at most bound / p - 1, so the multiple stays below bound. Such entries
            // look nonzero but are zero modulo p, and a kernel must not treat them as something to
            // eliminate.
            e = (int64_t)((rng() % (bound / p)) * p);
            break;
        default:
            e = (int64_t)(rng() % bound);
            break;
        }
    }
    return dr;
}

// Subtracts f times a pivot from x. Adding p first keeps the unsigned difference from wrapping:
// with p = 7, x[t] = 2, f = 3 and k = 5 the product is 1 and the result (2 + 7 - 1) % 7 = 1. The
// entries of x must already lie below p.
void eliminate(dense_t &x, const std::vector<std::pair<len_t, uint64_t>> &terms, const uint64_t f, const uint64_t p)
{
    for (const auto &[t, k] : terms) x[t] = (x[t] + p - mulmod(f, k, p)) % p;
}

// Reference: reduce dr mod p from dpiv on; returns the eliminated columns.
template <typename CF>
std::vector<len_t> naive_reduce(const pivot_setup<CF> &s, const std::vector<int64_t> &dr, const len_t dpiv, dense_t &x)
{
    const uint64_t p = s.p;
    // Columns before dpiv stay 0 in x whatever dr holds there, so only x[dpiv, nc) is meaningful
    // to the caller.
    x.assign(s.nc, 0);
    for (len_t c = dpiv; c < s.nc; ++c) x[c] = (uint64_t)dr[c] % p;
    std::vector<len_t> used;
    // Ascending order matters: the other terms of a pivot lie to the right of its column, so an
    // eliminated column stays zero and entries created by an elimination are still met later in
    // the loop.
    for (len_t c = dpiv; c < s.nc; ++c) {
        if (x[c] == 0 || s.pivs[c] == nullptr) continue;
        const uint64_t f = x[c];
        eliminate(x, s.terms[c], f, p);
        used.push_back(c);
    }
    return used;
}

// Common signatures that let one checker drive the different width classes. The learning variant
// additionally takes the bit array first and two len_t values before the run record, which come
// back in the basis index and multiplier words of the resulting row.
typedef hm_t *(*known_fn)(int64_t *, mat_t *, const bs_t *, hm_t *const *, hi_t, hm_t, stat_t *);
typedef hm_t *(*trace_fn)(rba_t *, int64_t *, mat_t *, const bs_t *, hm_t *const *, hi_t, hm_t, len_t, len_t, stat_t *);

template <typename CF> struct known_case {
    const char *name;
    std::vector<uint32_t> primes;
    uint64_t bound; // initial accumulator entries lie below it
    bool counts;    // updates the operation counters of the run record
    known_fn reduce;
    trace_fn trace;
};

const uint64_t B40 = (uint64_t)1 << 40;
// Entries below 2^63 still fit a nonnegative int64_t, the accumulator's element type.
const uint64_t B63 = (uint64_t)1 << 63;

// 65537 and 262139 are below 2^18 and occur in the narrowest class. The 31-bit list ends with
// 3037000493, whose square is still below 2^63, and the 32-bit list ends just under 2^32.
std::vector<known_case<cf32_t>> cases_32()
{
    return {
        {"17-bit",
         {65537, 262139},
         B40,
         true,
         reduce_dense_row_by_known_pivots_sparse_17_bit,
         trace_reduce_dense_row_by_known_pivots_sparse_17_bit},
        {"31-bit",
         {65537, 262139, 262147, 1073741827, 2147483647, 2147483659u, 3037000493u},
         B63,
         true,
         reduce_dense_row_by_known_pivots_sparse_31_bit,
         trace_reduce_dense_row_by_known_pivots_sparse_31_bit},
        {"32-bit",
         {65537, 1073741827, 2147483647, 2147483659u, 4294967291u},
         B63,
         true,
         reduce_dense_row_by_known_pivots_sparse_32_bit,
         trace_reduce_dense_row_by_known_pivots_sparse_32_bit},
    };
}

// The kernels here take the modulus instead of the run record, so capture-less lambdas adapt them
// to known_fn and trace_fn. Because only st->fc is passed on, the operation counters stay at zero
// and counts is false.
std::vector<known_case<cf16_t>> cases_16()
{
    return {{"16-bit",
             {65521, 257},
             B40,
             false,
             [](int64_t *dr, mat_t *m, const bs_t *b, hm_t *const *pv, hi_t d, hm_t t, stat_t *st) {
                 return reduce_dense_row_by_known_pivots_sparse_ff_16(dr, m, b, pv, d, t, st->fc);
             },
             [](rba_t *rba, int64_t *dr, mat_t *m, const bs_t *b, hm_t *const *pv, hi_t d, hm_t t, len_t bi, len_t mh,
                stat_t *st) {
                 return trace_reduce_dense_row_by_known_pivots_sparse_ff_16(rba, dr, m, b, pv, d, t, bi, mh, st->fc);
             }}};
}

// The primes 2 and 3 cover the smallest fields; modulo 2 the only nonzero coefficient is 1.
std::vector<known_case<cf8_t>> cases_8()
{
    return {{"8-bit",
             {251, 2, 3},
             B40,
             false,
             [](int64_t *dr, mat_t *m, const bs_t *b, hm_t *const *pv, hi_t d, hm_t t, stat_t *st) {
                 return reduce_dense_row_by_known_pivots_sparse_ff_8(dr, m, b, pv, d, t, st->fc);
             },
             [](rba_t *rba, int64_t *dr, mat_t *m, const bs_t *b, hm_t *const *pv, hi_t d, hm_t t, len_t bi, len_t mh,
                stat_t *st) {
                 return trace_reduce_dense_row_by_known_pivots_sparse_ff_8(rba, dr, m, b, pv, d, t, bi, mh, st->fc);
             }}};
}

// One kernel call (plain or learning) on a random accumulator, checked against the reference.
template <typename CF>
void check_known_kernel(const known_case<CF> &kc, pivot_setup<CF> &s, std::mt19937_64 &rng, const bool learn,
                        const std::string &what)
{
    std::vector<int64_t> dr = random_accumulator(s.nc, s.p, kc.bound, rng);
    const len_t dpiv = rng() % 3 == 0 ? 0 : (len_t)(rng() % s.nc);
    dense_t x;
    // The reference has to run before the kernel, which overwrites dr. The copy below keeps the
    // original entries, since those before dpiv must come back untouched and unreduced.
    const std::vector<len_t> used = naive_reduce(s, dr, dpiv, x);
    const std::vector<int64_t> before = dr;

    stat_t st{};
    // The modulus reaches the 8-bit and 16-bit kernels through this field, so it must be set
    // before the call.
    st.fc = s.p;
    // One word per 32 left columns, rounded up, plus a spare: ncl = 33 gives 3 words. The spare
    // gives ncl = 0 a valid array too, and a bit set just past the needed words shows up in the
    // comparison.
    const len_t nw = (s.ncl + 31) / 32 + 1;
    std::vector<rba_t> rba(nw), want_rba(nw);
    // Starts from random bits, about a quarter of them set, so that a kernel which clears or
    // overwrites the words instead of or-ing into them is caught.
    for (auto &w : rba) w = (rba_t)(rng() & rng());
    want_rba = rba;
    // Only pivots left of ncl, those with coefficients in the basis, leave a bit. Bit c % 32 of
    // word c / 32 stands for column c, so column 37 is bit 5 of word 1.
    for (len_t c : used)
        if (c < s.ncl) want_rba[c / 32] |= (rba_t)1 << (c % 32);
    hm_t *row = learn ? kc.trace(rba.data(), dr.data(), &s.mat, &s.bs, s.pivs.data(), dpiv, s.result_slot, 17, 23, &st)
                      : kc.reduce(dr.data(), &s.mat, &s.bs, s.pivs.data(), dpiv, s.result_slot, &st);

    std::vector<len_t> want_cols;
    for (len_t c = dpiv; c < s.nc; ++c)
        if (x[c] != 0) want_cols.push_back(c);
    for (len_t c = 0; c < s.nc; ++c) {
        if (c < dpiv) {
            ASSERT_EQ(dr[c], before[c]) << what << ": entry before dpiv changed at " << c;
        } else {
            // Compares with the residue itself, not merely modulo p. A negative entry would turn
            // into a huge unsigned number and fail as well.
            ASSERT_EQ((uint64_t)dr[c], x[c]) << what << ": accumulator not left reduced at " << c;
        }
    }
    if (learn) {
        EXPECT_EQ(rba, want_rba) << what << ": reducer bits";
    }
    // An elimination counts as many multiplications and additions as its pivot has terms, leading
    // term included. The record holds thousands, so pivots of length 4 and 9 give 0.013.
    uint64_t nterms = 0;
    for (len_t c : used) nterms += s.pivs[c][ROW_LENGTH];
    const uint64_t red = learn ? st.trace_nr_red : st.application_nr_red;
    const double mult = learn ? st.trace_nr_mult : st.application_nr_mult;
    const double add = learn ? st.trace_nr_add : st.application_nr_add;
    EXPECT_EQ(red, kc.counts ? used.size() : 0) << what;
    EXPECT_NEAR(mult, kc.counts ? nterms / 1000.0 : 0.0, 1e-9) << what;
    EXPECT_NEAR(add, kc.counts ? nterms / 1000.0 : 0.0, 1e-9) << what;
    // The counters of the mode that was not called must remain zero, so the learning and the plain
    // variant cannot be charged to each other.
    EXPECT_EQ(learn ? st.application_nr_red : st.trace_nr_red, 0u) << what;

    // A row that reduces to zero is reported as null. The free only matters when that expectation
    // fails and a row came back after all.
    if (want_cols.empty()) {
        EXPECT_EQ(row, nullptr) << what;
        free(row);
        return;
    }
    ASSERT_NE(row, nullptr) << what;
    const len_t n = row[ROW_LENGTH];
    EXPECT_EQ(row[ROW_COEFFS], s.result_slot) << what;
    EXPECT_EQ(row[ROW_UNROLL_REST], n % 4) << what;
    if (learn) {
        EXPECT_EQ(row[ROW_BASIS_INDEX], 17u) << what;
        EXPECT_EQ(row[ROW_MULTIPLIER], 23u) << what;
    }
    // The kernel leaves its coefficient array in the result slot. The values are compared with x
    // unscaled, so these sparse kernels are expected not to make the row monic.
    CF *cf = s.mcf[s.result_slot];
    std::vector<len_t> cols(row + ROW_HEADER_WORDS, row + ROW_HEADER_WORDS + n);
    EXPECT_EQ(cols, want_cols) << what;
    // The second bound is needed because the column comparison above does not stop the function on
    // a mismatch, and n could then exceed the expected length.
    for (len_t j = 0; j < n && j < want_cols.size(); ++j) EXPECT_EQ(cf[j], x[want_cols[j]]) << what << " term " << j;
    free(row);
    free(cf);
    // Clears the slot so that the next kernel call on the same setup can use it and the destructor
    // does not free the array again.
    s.mcf[s.result_slot] = nullptr;
}

template <typename CF> void run_known_cases(const std::vector<known_case<CF>> &cases)
{
    // A fixed seed makes a failing combination reproducible.
    std::mt19937_64 rng(20240601);
    for (const auto &kc : cases) {
        for (const uint32_t p : kc.primes) {
            len_t next_len = 1;
            for (const len_t nc : {1u, 2u, 9u, 40u, 97u}) {
                for (int rep = 0; rep < 6; ++rep) {
                    // ncl ranges from 0 to nc inclusive, so the extremes occur where the pivots
                    // come entirely from the matrix or entirely from the basis.
                    const len_t ncl = (len_t)(rng() % (nc + 1));
                    pivot_setup<CF> s(p, nc, ncl);
                    add_random_pivots(s, rng, rep % 2 ? 0.7 : 0.35, next_len);
                    for (const bool learn : {false, true}) {
                        const std::string what = std::string(kc.name) + " p=" + std::to_string(p) +
                                                 " nc=" + std::to_string(nc) + (learn ? " learning" : "");
                        check_known_kernel(kc, s, rng, learn, what);
                        // A fatal assertion only leaves the function it stands in, so the loops
                        // have to be stopped explicitly here.
                        if (::testing::Test::HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

} // namespace

// Calls f(case, coefficient tag) for every known-pivot kernel class.
template <typename F> void for_each_known_case(F f)
{
    // The three lists have different element types, so f must be generic. The tag carries no value
    // of interest; callers recover the coefficient type from it with decltype.
    for (const auto &kc : cases_8()) f(kc, cf8_t{});
    for (const auto &kc : cases_16()) f(kc, cf16_t{});
    for (const auto &kc : cases_32()) f(kc, cf32_t{});
}

TEST(LaKnownPivotKernel, MatchesNaiveReductionInEveryClass)
{
    run_known_cases(cases_8());
    run_known_cases(cases_16());
    run_known_cases(cases_32());
}

TEST(LaKnownPivotKernel, StartAtOrBeyondLastColumnGivesNullAndLeavesAccumulator)
{
    std::mt19937_64 rng(7);
    for_each_known_case([&](const auto &kc, auto tag) {
        using CF = decltype(tag);
        const uint32_t p = kc.primes[0];
        pivot_setup<CF> s(p, 12, 5);
        len_t next_len = 1;
        add_random_pivots(s, rng, 0.5, next_len);
        std::vector<int64_t> dr = random_accumulator(12, p, kc.bound, rng);
        const std::vector<int64_t> before = dr;
        stat_t st{};
        st.fc = p;
        std::vector<rba_t> rba(1, 0);
        // 12 equals the column count and is the first start with nothing to reduce. The comparison
        // with before also shows that large entries are not even brought below p in this case.
        for (const hi_t dpiv : {12u, 13u, 1000u}) {
            EXPECT_EQ(kc.reduce(dr.data(), &s.mat, &s.bs, s.pivs.data(), dpiv, s.result_slot, &st), nullptr);
            EXPECT_EQ(kc.trace(rba.data(), dr.data(), &s.mat, &s.bs, s.pivs.data(), dpiv, s.result_slot, 0, 0, &st),
                      nullptr);
        }
        EXPECT_EQ(dr, before) << kc.name;
        EXPECT_EQ(rba[0], 0u) << kc.name;
        EXPECT_EQ(st.application_nr_red + st.trace_nr_red, 0u) << kc.name;
    });
}

// Pivots at every column of a chain: the row reduces to zero and the accumulator is all zero.
TEST(LaKnownPivotKernel, RowWithPivotsForAllEntriesGivesNullAndZeroAccumulator)
{
    std::mt19937_64 rng(11);
    for_each_known_case([&](const auto &kc, auto tag) {
        using CF = decltype(tag);
        for (const uint32_t p : kc.primes) {
            const len_t nc = 45;
            pivot_setup<CF> s(p, nc, 20);
            len_t next_len = 1;
            // With a share of 1.0 each of the 45 columns has a pivot, so no entry can survive. The
            // loop below demands exact zeros, not multiples of p.
            add_random_pivots(s, rng, 1.0, next_len);
            std::vector<int64_t> dr = random_accumulator(nc, p, kc.bound, rng);
            stat_t st{};
            st.fc = p;
            EXPECT_EQ(kc.reduce(dr.data(), &s.mat, &s.bs, s.pivs.data(), 0, s.result_slot, &st), nullptr);
            for (len_t c = 0; c < nc; ++c) ASSERT_EQ(dr[c], 0) << kc.name << " p=" << p << " column " << c;
        }
    });
}

// Nonzero multiples of p are zero: they are stored back as 0 and never become terms.
TEST(LaKnownPivotKernel, MultiplesOfPAreZero)
{
    for_each_known_case([&](const auto &kc, auto tag) {
        using CF = decltype(tag);
        for (const uint32_t p : kc.primes) {
            pivot_setup<CF> s(p, 6, 0);
            // No pivots are added, so finish has to be called directly to create the result slot
            // and set the column counts.
            s.finish();
            const uint64_t big = (kc.bound / p - 1) * p;
            // p is widened before the multiplication by 3 because the 32-bit product would wrap
            // for the larger primes.
            std::vector<int64_t> dr = {(int64_t)p, 0, (int64_t)(3 * (uint64_t)p), (int64_t)big, 1, (int64_t)p + 2};
            stat_t st{};
            st.fc = p;
            hm_t *row = kc.reduce(dr.data(), &s.mat, &s.bs, s.pivs.data(), 0, s.result_slot, &st);
            ASSERT_NE(row, nullptr);
            const std::vector<int64_t> want_dr = {0, 0, 0, 0, 1, 2 % (int64_t)p};
            EXPECT_EQ(dr, want_dr) << kc.name << " p=" << p;
            // The last entry p + 2 is 2 modulo p. For p = 2 that is zero and only column 4
            // remains; otherwise columns 4 and 5 both become terms.
            const len_t want_len = p == 2 ? 1 : 2;
            ASSERT_EQ(row[ROW_LENGTH], want_len) << kc.name << " p=" << p;
            EXPECT_EQ(row[ROW_HEADER_WORDS], 4u);
            EXPECT_EQ(s.mcf[s.result_slot][0], 1);
            if (want_len == 2) {
                EXPECT_EQ(row[ROW_HEADER_WORDS + 1], 5u);
            }
            free(row);
            free(s.mcf[s.result_slot]);
            s.mcf[s.result_slot] = nullptr;
        }
    });
}

TEST(LaKnownPivotKernel, FoldingConstantsOfThe32BitClass)
{
    uint64_t r32 = 0, r64 = 0;
    folding_constants_32(2147483659u, &r32, &r64);
    // p = 2^31 + 11, so 2^32 = 2p - 22, which is 2^31 - 11 modulo p. Squaring -22 gives 484 for
    // 2^64.
    EXPECT_EQ(r32, 2147483648u - 11);
    EXPECT_EQ(r64, 484u);
    folding_constants_32(4294967291u, &r32, &r64);
    // p = 2^32 - 5, so 2^32 leaves 5 and 2^64 leaves 25.
    EXPECT_EQ(r32, 5u);
    EXPECT_EQ(r64, 25u);
    std::mt19937_64 rng(3);
    for (int i = 0; i < 1000; ++i) {
        // An odd number with the top bit set, prime or not; the constants are plain remainders and
        // need no primality.
        const uint32_t p = (uint32_t)(rng() | 1) | 0x80000000u;
        folding_constants_32(p, &r32, &r64);
        EXPECT_EQ(r32, ((unsigned __int128)1 << 32) % p);
        EXPECT_EQ(r64, ((unsigned __int128)1 << 64) % p);
    }
}

// Thousands of eliminations into one column with products close to 2^64: the high word of
// the 32-bit class's accumulator passes 2^32, so both folding constants take part.
TEST(LaKnownPivotKernel, ManyEliminationsIntoOneColumnStayExact)
{
    const len_t nr = 3000;
    const len_t nc = nr + 2;
    std::mt19937_64 rng(5);
    for (const auto &kc : cases_32()) {
        const uint32_t p = kc.primes.back();
        pivot_setup<cf32_t> s(p, nc, nr);
        // The entry at c is 1 and no other pivot touches column c, so each factor is exactly 1.
        // Subtracting p - 1 equals adding 1 modulo p, hence column nr ends at (bound - 1 + 3000)
        // modulo p.
        for (len_t c = 0; c < nr; ++c) s.add_pivot(c, {c, nr, nr + 1}, {1, p - 1, 1 + rng() % (p - 1)});
        s.finish();
        std::vector<int64_t> dr(nc);
        for (len_t c = 0; c < nr; ++c) dr[c] = 1;
        dr[nr] = (int64_t)(kc.bound - 1);
        dense_t x;
        naive_reduce(s, dr, 0, x);
        stat_t st{};
        st.fc = p;
        hm_t *row = kc.reduce(dr.data(), &s.mat, &s.bs, s.pivs.data(), 0, s.result_slot, &st);
        // Zeros stand for terms the row does not contain, so a column that vanishes compares equal
        // to its zero residue in x. Only columns nr and nr + 1 can survive, which is why nr is
        // subtracted from the index.
        std::vector<uint64_t> got(2, 0);
        if (row != nullptr) {
            for (len_t j = 0; j < row[ROW_LENGTH]; ++j) got[row[ROW_HEADER_WORDS + j] - nr] = s.mcf[s.result_slot][j];
            free(row);
            free(s.mcf[s.result_slot]);
            s.mcf[s.result_slot] = nullptr;
        }
        EXPECT_EQ(got[0], x[nr]) << kc.name << " p=" << p;
        EXPECT_EQ(got[1], x[nr + 1]) << kc.name << " p=" << p;
        EXPECT_EQ(st.application_nr_red, nr);
    }
}

// The same reductions through the three 32-bit coefficient classes where the prime allows.
TEST(LaKnownPivotKernel, ClassesAgreeWhereThePrimeAllows)
{
    const auto cases = cases_32();
    std::mt19937_64 rng(13);
    for (const uint32_t p : {65537u, 262139u, 1073741827u, 2147483647u, 2147483659u, 3037000493u}) {
        for (int rep = 0; rep < 20; ++rep) {
            const len_t nc = 20 + (len_t)(rng() % 60);
            pivot_setup<cf32_t> s(p, nc, (len_t)(rng() % nc));
            len_t next_len = 1 + (len_t)(rng() % 33);
            add_random_pivots(s, rng, 0.6, next_len);
            // One accumulator is shared by the classes, so its entries must respect the smallest
            // of their bounds, 2^40.
            const std::vector<int64_t> dr0 = random_accumulator(nc, p, B40, rng);
            std::vector<std::vector<uint64_t>> results;
            for (const auto &kc : cases) {
                // 262143 is 2^18 - 1; primes above it are run through the two wider classes only,
                // which still leaves two results to compare.
                if (p > 262143 && std::string(kc.name) == "17-bit") continue;
                std::vector<int64_t> dr = dr0;
                stat_t st{};
                st.fc = p;
                hm_t *row = kc.reduce(dr.data(), &s.mat, &s.bs, s.pivs.data(), 0, s.result_slot, &st);
                // Columns and coefficients are interleaved, so a single vector comparison covers
                // both. A null row gives an empty vector.
                std::vector<uint64_t> r;
                if (row != nullptr) {
                    for (len_t j = 0; j < row[ROW_LENGTH]; ++j) {
                        r.push_back(row[ROW_HEADER_WORDS + j]);
                        r.push_back(s.mcf[s.result_slot][j]);
                    }
                    free(row);
                    free(s.mcf[s.result_slot]);
                    s.mcf[s.result_slot] = nullptr;
                }
                results.push_back(r);
            }
            for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(results[k], results[0]) << "p=" << p;
        }
    }
}

// Learning bits accumulate over repeated calls on one row; new pivots (>= ncl) set none.
TEST(LaKnownPivotKernel, LearningBitsAreOnlyAdded)
{
    std::mt19937_64 rng(17);
    for_each_known_case([&](const auto &kc, auto tag) {
        using CF = decltype(tag);
        const uint32_t p = kc.primes[0];
        const len_t nc = 80, ncl = 50;
        pivot_setup<CF> s(p, nc, ncl);
        len_t next_len = 1;
        add_random_pivots(s, rng, 0.8, next_len);
        // Two words hold the 50 possible bits. They are deliberately not reset between the calls
        // below, and want grows in the same way.
        std::vector<rba_t> rba(2, 0), want(2, 0);
        for (int call = 0; call < 4; ++call) {
            std::vector<int64_t> dr = random_accumulator(nc, p, kc.bound, rng);
            dense_t x;
            for (len_t c : naive_reduce(s, dr, 0, x))
                if (c < ncl) want[c / 32] |= (rba_t)1 << (c % 32);
            stat_t st{};
            st.fc = p;
            hm_t *row = kc.trace(rba.data(), dr.data(), &s.mat, &s.bs, s.pivs.data(), 0, s.result_slot, 1, 2, &st);
            EXPECT_EQ(rba, want) << kc.name << " call " << call;
            if (row != nullptr) {
                free(row);
                free(s.mcf[s.result_slot]);
                s.mcf[s.result_slot] = nullptr;
            }
        }
    });
}

namespace {

template <typename CF> struct dense_case {
    const char *name;
    std::vector<uint32_t> primes;
    uint64_t bound;
    // Reduces by the sparse pivots from the given column on and returns the right block as a dense
    // array, not made monic.
    CF *(*old_pivots)(int64_t *, mat_t *, const bs_t *, hm_t *const *, const hi_t, const uint32_t);
    // The len_t pointer is both input and output: it gives the starting column in the full row and
    // returns the leading position within the right block.
    CF *(*all_pivots)(int64_t *, mat_t *, const bs_t *, len_t *, hm_t *const *, CF *const *, const uint32_t);
    // Works on the right block alone, so here the position is relative to that block on entry as
    // well as on return.
    CF *(*dense_new_pivots)(int64_t *, len_t *, CF *const *, const len_t, const uint32_t);
};

template <typename F> void for_each_dense_case(F f)
{
    f(dense_case<cf8_t>{"8-bit",
                        {251, 3, 2},
                        B40,
                        reduce_dense_row_by_old_pivots_ff_8,
                        reduce_dense_row_by_all_pivots_ff_8,
                        reduce_dense_row_by_dense_new_pivots_ff_8});
    f(dense_case<cf16_t>{"16-bit",
                         {65521, 257},
                         B40,
                         reduce_dense_row_by_old_pivots_ff_16,
                         reduce_dense_row_by_all_pivots_ff_16,
                         reduce_dense_row_by_dense_new_pivots_ff_16});
    f(dense_case<cf32_t>{"17-bit",
                         {65537, 262139},
                         B40,
                         reduce_dense_row_by_old_pivots_17_bit,
                         reduce_dense_row_by_all_pivots_17_bit,
                         reduce_dense_row_by_dense_new_pivots_17_bit});
    f(dense_case<cf32_t>{"31-bit",
                         {262147, 1073741827, 2147483647, 2147483659u, 3037000493u},
                         B63,
                         reduce_dense_row_by_old_pivots_31_bit,
                         reduce_dense_row_by_all_pivots_31_bit,
                         reduce_dense_row_by_dense_new_pivots_31_bit});
}

// Dense pivots of a block of n columns at a random share of them, first coefficient 1.
template <typename CF> struct dense_pivots {
    // rows[c] starts at column c and holds n - c coefficients, so column t of the block is at
    // index t - c. A null entry means no pivot.
    std::vector<CF *> rows;
    dense_pivots(const len_t n, const uint32_t p, const double share, std::mt19937_64 &rng) : rows(n, nullptr)
    {
        std::uniform_real_distribution<double> u(0, 1);
        for (len_t c = 0; c < n; ++c) {
            if (u(rng) >= share) continue;
            rows[c] = (CF *)malloc((n - c) * sizeof(CF));
            rows[c][0] = 1;
            // About a third of the entries are forced to zero; unlike the sparse pivots, dense
            // rows store zeros explicitly.
            for (len_t j = 1; j < n - c; ++j) rows[c][j] = (CF)(rng() % 3 == 0 ? 0 : rng() % p);
        }
    }
    ~dense_pivots()
    {
        for (CF *r : rows) free(r);
    }
};

// Reference for the dense pivots: reduces x[from, n) and returns the first nonzero column.
template <typename CF>
len_t naive_dense_reduce(dense_t &x, const std::vector<CF *> &dp, const len_t from, const uint64_t p)
{
    const len_t n = (len_t)x.size();
    for (len_t c = from; c < n; ++c) {
        if (x[c] == 0 || dp[c] == nullptr) continue;
        // f must be copied before the inner loop, because its first step, j = 0, already sets x[c]
        // to zero.
        const uint64_t f = x[c];
        for (len_t j = 0; c + j < n; ++j) x[c + j] = (x[c + j] + p - mulmod(f, dp[c][j], p)) % p;
    }
    for (len_t c = from; c < n; ++c)
        if (x[c] != 0) return c;
    // Returning n signals that nothing is left in x[from, n), which also covers an empty block.
    return n;
}

// Expected normalised dense result x[np, n) / x[np].
dense_t normalised_tail(const dense_t &x, const len_t np, const uint64_t p)
{
    // Requires np < x.size() and x[np] nonzero, otherwise there is no inverse. With p = 7 the tail
    // {3, 6} has inverse 5 and becomes {1, 2}.
    const uint64_t inv = invmod(x[np], p);
    dense_t r;
    for (len_t j = np; j < x.size(); ++j) r.push_back(mulmod(x[j], inv, p));
    return r;
}

template <typename CF> dense_t as_dense(const CF *a, const len_t n)
{
    dense_t r(n);
    for (len_t j = 0; j < n; ++j) r[j] = a[j];
    return r;
}

dense_t reduced(const std::vector<int64_t> &dr, const uint64_t p)
{
    dense_t x(dr.size());
    for (size_t c = 0; c < dr.size(); ++c) x[c] = (uint64_t)dr[c] % p;
    return x;
}

} // namespace

TEST(LaDenseKernels, OldPivotsMatchNaiveReduction)
{
    std::mt19937_64 rng(19);
    for_each_dense_case([&](const auto &dc) {
        using CF = std::remove_pointer_t<decltype(dc.old_pivots(nullptr, nullptr, nullptr, nullptr, 0, 0))>;
        for (const uint32_t p : dc.primes) {
            for (const len_t nc : {1u, 6u, 37u, 70u}) {
                for (int rep = 0; rep < 8; ++rep) {
                    const len_t ncl = (len_t)(rng() % (nc + 1));
                    pivot_setup<CF> s(p, nc, ncl);
                    len_t next_len = 1 + (len_t)(rng() % 33);
                    // The limit ncl keeps sparse pivots out of the right block, which the kernel
                    // returns without reducing it by pivots of its own.
                    add_random_pivots(s, rng, 0.6, next_len, ncl);
                    std::vector<int64_t> dr = random_accumulator(nc, p, dc.bound, rng);
                    // May equal ncl, in which case nothing is eliminated and the right block is
                    // only reduced modulo p.
                    const len_t dpiv = (len_t)(rng() % (ncl + 1));
                    dense_t x = reduced(dr, p);
                    for (len_t c = dpiv; c < ncl; ++c) {
                        if (x[c] == 0 || s.pivs[c] == nullptr) continue;
                        const uint64_t f = x[c];
                        eliminate(x, s.terms[c], f, p);
                    }
                    const dense_t want(x.begin() + ncl, x.end());
                    CF *got = dc.old_pivots(dr.data(), &s.mat, &s.bs, s.pivs.data(), dpiv, p);
                    // all_of is true for an empty range, so null is also expected when ncl = nc
                    // and there is no right block.
                    const bool zero = std::all_of(want.begin(), want.end(), [](uint64_t v) { return v == 0; });
                    if (zero) {
                        EXPECT_EQ(got, nullptr) << dc.name;
                    } else {
                        ASSERT_NE(got, nullptr) << dc.name;
                        EXPECT_EQ(as_dense(got, nc - ncl), want) << dc.name << " p=" << p;
                    }
                    for (len_t c = ncl; c < nc; ++c) ASSERT_EQ((uint64_t)dr[c], x[c]) << dc.name;
                    free(got);
                }
            }
        }
    });
}

TEST(LaDenseKernels, AllPivotsAndDenseNewPivotsMatchNaiveReduction)
{
    std::mt19937_64 rng(23);
    for_each_dense_case([&](const auto &dc) {
        using CF = std::remove_pointer_t<decltype(dc.old_pivots(nullptr, nullptr, nullptr, nullptr, 0, 0))>;
        for (const uint32_t p : dc.primes) {
            for (const len_t nc : {1u, 5u, 30u, 61u}) {
                for (int rep = 0; rep < 8; ++rep) {
                    const len_t ncl = (len_t)(rng() % (nc + 1));
                    const len_t ncr = nc - ncl;
                    pivot_setup<CF> s(p, nc, ncl);
                    len_t next_len = 1 + (len_t)(rng() % 33);
                    add_random_pivots(s, rng, 0.6, next_len, ncl);
                    dense_pivots<CF> dp(ncr, p, rep % 2 ? 0.8 : 0.3, rng);
                    const std::string what =
                        std::string(dc.name) + " p=" + std::to_string(p) + " nc=" + std::to_string(nc);

                    // All pivots: reducers from *pc, then the dense pivots from ncl.
                    std::vector<int64_t> dr = random_accumulator(nc, p, dc.bound, rng);
                    len_t pc = (len_t)(rng() % (ncl + 1));
                    dense_t x = reduced(dr, p);
                    for (len_t c = pc; c < ncl; ++c) {
                        if (x[c] == 0 || s.pivs[c] == nullptr) continue;
                        const uint64_t f = x[c];
                        eliminate(x, s.terms[c], f, p);
                    }
                    dense_t xr(x.begin() + ncl, x.end());
                    const len_t np = naive_dense_reduce(xr, dp.rows, 0, p);
                    CF *got = dc.all_pivots(dr.data(), &s.mat, &s.bs, &pc, s.pivs.data(), dp.rows.data(), p);
                    if (np == ncr) {
                        EXPECT_EQ(got, nullptr) << what;
                        // On a zero result the position is set to the largest len_t value, which
                        // cannot be confused with a column.
                        EXPECT_EQ(pc, (len_t)-1) << what;
                    } else {
                        ASSERT_NE(got, nullptr) << what;
                        // pc counted columns of the full row before the call and counts from ncl
                        // afterwards, so it is compared with np directly.
                        EXPECT_EQ(pc, np) << what;
                        EXPECT_EQ(as_dense(got, ncr - np), normalised_tail(xr, np, p)) << what;
                    }
                    free(got);

                    // Dense new pivots on a right-block accumulator from *pc.
                    std::vector<int64_t> dn = random_accumulator(ncr, p, dc.bound, rng);
                    // The test avoids a remainder by zero when the right block is empty.
                    len_t start = ncr ? (len_t)(rng() % ncr) : 0;
                    dense_t y = reduced(dn, p);
                    const len_t yp = naive_dense_reduce(y, dp.rows, start, p);
                    got = dc.dense_new_pivots(dn.data(), &start, dp.rows.data(), ncr, p);
                    if (yp == ncr) {
                        EXPECT_EQ(got, nullptr) << what;
                        EXPECT_EQ(start, (len_t)-1) << what;
                    } else {
                        ASSERT_NE(got, nullptr) << what;
                        EXPECT_EQ(start, yp) << what;
                        EXPECT_EQ(as_dense(got, ncr - yp), normalised_tail(y, yp, p)) << what;
                    }
                    free(got);
                }
            }
        }
    });
}

// A row whose only free entry is the last column gives the one-coefficient array {1}.
TEST(LaDenseKernels, OnlyTheLastColumnFreeGivesOne)
{
    for_each_dense_case([&](const auto &dc) {
        using CF = std::remove_pointer_t<decltype(dc.old_pivots(nullptr, nullptr, nullptr, nullptr, 0, 0))>;
        const uint32_t p = dc.primes[0];
        const len_t ncr = 6;
        std::vector<CF *> dp(ncr, nullptr);
        std::vector<std::vector<CF>> store(ncr - 1);
        for (len_t c = 0; c + 1 < ncr; ++c) {
            store[c].assign(ncr - c, 0);
            store[c][0] = 1;
            // A coefficient of p - 1 in the last column means that eliminating entry f adds f
            // there. The entries 3, 5, 1 and 7 thus collect to 16 in column 5, which normalisation
            // turns into 1.
            store[c].back() = (CF)(p - 1);
            dp[c] = store[c].data();
        }
        std::vector<int64_t> dn = {3, 0, 5, 1, 7, 0};
        len_t pc = 0;
        CF *got = dc.dense_new_pivots(dn.data(), &pc, dp.data(), ncr, p);
        if ((3 + 5 + 1 + 7) % p == 0) {
            EXPECT_EQ(got, nullptr) << dc.name;
        } else {
            ASSERT_NE(got, nullptr) << dc.name;
            EXPECT_EQ(pc, ncr - 1) << dc.name;
            EXPECT_EQ(got[0], 1) << dc.name;
        }
        free(got);

        pivot_setup<CF> s(p, 2 + ncr, 2);
        s.finish();
        std::vector<int64_t> dr = {0, 0, 3, 0, 5, 1, 7, 0};
        // Has to be reset because the previous call stored its result position in pc.
        pc = 0;
        got = dc.all_pivots(dr.data(), &s.mat, &s.bs, &pc, s.pivs.data(), dp.data(), p);
        if ((3 + 5 + 1 + 7) % p != 0) {
            ASSERT_NE(got, nullptr) << dc.name;
            EXPECT_EQ(pc, ncr - 1) << dc.name;
            EXPECT_EQ(got[0], 1) << dc.name;
        }
        free(got);
    });
}

TEST(LaNormalize, InversesModuloEachWidth)
{
    for (const int16_t p : {2, 3, 251})
        for (int16_t v = 1; v < p; ++v) EXPECT_EQ(v * mod_p_inverse_8(v, p) % p, 1) << "p=" << p << " v=" << v;
    // The product is widened since 65520 * 65520 does not fit into 32 signed bits.
    for (const int32_t p : {257, 65521})
        for (int32_t v = 1; v < p; ++v) ASSERT_EQ((int64_t)v * mod_p_inverse_16(v, p) % p, 1) << p << " " << v;
    std::mt19937_64 rng(29);
    for (const uint32_t p : {65537u, 262139u, 2147483647u, 2147483659u, 4294967291u}) {
        for (int i = 0; i < 2000; ++i) {
            // The first two rounds pin the extremes p - 1 and 1; the others are random in 1 to p -
            // 1, since zero has no inverse.
            const uint64_t v = i == 0 ? p - 1 : i == 1 ? 1 : 1 + rng() % (p - 1);
            ASSERT_EQ(mulmod(v, mod_p_inverse_32((int64_t)v, p), p), 1u) << p << " " << v;
        }
        EXPECT_EQ(mod_p_inverse_32((int64_t)p + 2, p), invmod(2, p)) << "argument reduced modulo p";
    }
}

template <typename CF> void check_normalisation(const uint32_t p, std::mt19937_64 &rng)
{
    // Lengths 1 to 13 meet each remainder modulo 4 at least three times, including rows shorter
    // than 4.
    for (len_t len = 1; len <= 13; ++len) {
        std::vector<CF> a(len);
        for (auto &c : a) c = (CF)(rng() % p);
        // Overwrites the random lead with a nonzero residue, as normalising divides by it. The
        // later entries may be zero.
        a[0] = (CF)(1 + rng() % (p - 1));
        const uint64_t inv = invmod(a[0], p);
        std::vector<CF> want(len);
        for (len_t j = 0; j < len; ++j) want[j] = (CF)mulmod(a[j], inv, p);
        std::vector<CF> sparse = a, dense = a;
        if constexpr (sizeof(CF) == 1) {
            normalize_sparse_matrix_row_ff_8(sparse.data(), len % 4, len, p);
            normalize_dense_matrix_row_ff_8(dense.data(), len, p);
        } else if constexpr (sizeof(CF) == 2) {
            normalize_sparse_matrix_row_ff_16(sparse.data(), len % 4, len, p);
            normalize_dense_matrix_row_ff_16(dense.data(), len, p);
        } else {
            normalize_sparse_matrix_row_ff_32(sparse.data(), len % 4, len, p);
            normalize_dense_matrix_row_ff_32(dense.data(), len, p);
        }
        EXPECT_EQ(sparse, want) << "p=" << p << " len=" << len;
        EXPECT_EQ(dense, want) << "p=" << p << " len=" << len;
        // Already monic: unchanged.
        std::vector<CF> again = want;
        if constexpr (sizeof(CF) == 4) normalize_sparse_matrix_row_ff_32(again.data(), len % 4, len, p);
        EXPECT_EQ(again, want);
    }
}

TEST(LaNormalize, RowsBecomeMonic)
{
    std::mt19937_64 rng(31);
    // Each prime is below the range limit of its coefficient type, so the casts of residues to CF
    // lose nothing.
    for (const uint32_t p : {2u, 3u, 251u}) check_normalisation<cf8_t>(p, rng);
    for (const uint32_t p : {257u, 65521u}) check_normalisation<cf16_t>(p, rng);
    for (const uint32_t p : {65537u, 2147483647u, 4294967291u}) check_normalisation<cf32_t>(p, rng);
}
