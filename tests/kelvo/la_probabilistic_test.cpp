// Probabilistic echelon forms: block schedule, combination bounds and multipliers, the
// soundness invariant against a naive reduced echelon form (a combination may vanish by
// chance, so output rows must lie in the exact row space and never invent a pivot), and the
// cost of a block, d + 1 reductions for d new pivots.
#include "kelvo/la.h"
#include "kelvo/la_random.h"
#include "la_matrix_util.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace la_test;

// Tests the parts of the probabilistic echelon forms first and the whole routine after them. The
// block split, the bound mod2, the multipliers and the row subtractions are checked against fixed
// tables and big integers. The routine then runs on f4_matrix and rank_matrix inputs, and
// expect_sound holds its rows against the naive form. Two pieces of global state steer a run and
// must be set before it: the 32-bit kernel slot, which can also hold a counting wrapper, and the
// seed given to srand where a run has to be repeatable.
TEST(LaRandomBlocks, BlockCountsAndSizes)
{
    const struct {
        len_t n, nb, rpb;
        std::vector<len_t> sizes;
    } cases[] = {
        {0, 1, 0, {0}},
        {2, 1, 2, {2}},
        {3, 2, 2, {2, 1}},
        {12, 3, 4, {4, 4, 4}},
        {100, 6, 17, {17, 17, 17, 17, 17, 15}},
        {1000, 19, 53, {53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 53, 46}},
    };
    // Sizes and starts together show that the blocks cover 0 .. n - 1 without gap or overlap. For
    // n = 100, five blocks of 17 take 85 rows and the last keeps 15; n = 0 still has one block, of
    // size 0.
    for (const auto &c : cases) {
        const block_schedule s = random_blocks(c.n);
        EXPECT_EQ(s.nb, c.nb) << c.n;
        EXPECT_EQ(s.rpb, c.rpb) << c.n;
        std::vector<len_t> sizes;
        len_t next = 0;
        for (len_t b = 0; b < s.nb; ++b) {
            sizes.push_back(s.size(b, c.n));
            if (sizes.back() > 0) {
                EXPECT_EQ(s.first(b), next);
            }
            next += sizes.back();
        }
        EXPECT_EQ(sizes, c.sizes) << c.n;
    }
}

TEST(LaRandomBlocks, CombinationBoundsAndLargestMultipliers)
{
    // While p² stays below 2^63, mod2 is p² and the largest multiplier p - 1, as in 251² = 63001
    // and 250. From 3037000507 on p² is too large, so mod2 is p(p + 1)/2 and the multiplier stops
    // at (p - 1)/2, here 1518500253.
    const struct {
        uint32_t p;
        int32_t width;
        uint64_t mod2, lim;
    } cases[] = {
        {251, 8, 63001, 250},
        {65521, 16, 4293001441ull, 65520},
        {1073741827, 32, 1152921511049297929ull, 1073741826},
        {3037000493u, 32, 9223371994482243049ull, 3037000492u},
        {3037000507u, 32, 4611686041277628778ull, 1518500253},
        {4294967291u, 32, 9223372017527422986ull, 2147483645},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(combination_bound(c.p, c.width), c.mod2) << c.p;
        EXPECT_EQ(largest_multiplier(c.p), c.lim) << c.p;
        const mpz_class p = c.p;
        const mpz_class mod2(std::to_string(c.mod2));
        // Three conditions make one correcting addition enough. A multiple of p leaves the residue
        // alone, a value below 2^63 fits int64_t, and the largest product stays below mod2, so an
        // entry in [0, mod2) minus a product is above -mod2. For 251 the largest product is 250 *
        // 250 = 62500, below 63001.
        EXPECT_TRUE(mod2 % p == 0) << c.p;
        EXPECT_TRUE(mod2 < mpz_class(1) << 63) << c.p;
        EXPECT_TRUE(mpz_class(c.p - 1) * mpz_class(std::to_string(c.lim)) < mod2) << c.p;
    }
}

TEST(LaRandomBlocks, MultipliersAreUniformAndNeverZero)
{
    for (const uint64_t lim : {1ull, 2ull, 6ull, 1073741826ull, 2147483645ull, 4294967290ull}) {
        multiplier_source rng(12345, 7);
        // Values are counted one by one only for small limits, with index 0 left unused; for the
        // large ones a table would be too big and the spread of the draws is checked instead.
        std::vector<uint64_t> counts(lim <= 6 ? lim + 1 : 0, 0);
        uint64_t lo = UINT64_MAX, hi = 0;
        const int n = 60000;
        for (int i = 0; i < n; ++i) {
            const uint64_t v = rng.draw(lim);
            ASSERT_GE(v, 1u);
            ASSERT_LE(v, lim);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            if (!counts.empty()) counts[v]++;
        }
        // For lim = 6 each value is expected 10000 times, give or take 500.
        for (uint64_t v = 1; v < counts.size(); ++v) EXPECT_NEAR((double)counts[v], (double)n / lim, 0.05 * n / lim);
        if (lim > 6) {
            EXPECT_GT(hi - lo, lim / 2);
        }
    }
    multiplier_source a(1, 0), b(1, 1);
    EXPECT_NE(a.next(), b.next()) << "blocks draw from different streams";
}

// The largest coefficients and multipliers over a long block: every entry stays in
// [0, mod2) and congruent to the exact combination.
TEST(LaRandomBlocks, ExtremeCombinationsMatchBigIntegers)
{
    for (const auto &[p, width] : std::vector<std::pair<uint32_t, int32_t>>{
             {251, 8}, {65521, 16}, {1073741827, 32}, {3037000493u, 32}, {3037000507u, 32}, {4294967291u, 32}}) {
        const int64_t mod2 = (int64_t)combination_bound(p, width);
        const uint64_t lim = largest_multiplier(p);
        const len_t nc = 9, m = 1000;
        std::vector<int64_t> dr(nc, 0);
        std::vector<mpz_class> want(nc, 0);
        std::vector<cf32_t> cf(nc - 1, p - 1);
        sparse_t terms;
        for (len_t c = 1; c < nc; ++c) terms.emplace_back(c, p - 1);
        hm_t *row = new_row(terms, 0);
        multiplier_source rng(p, 0);
        for (len_t j = 0; j < m; ++j) {
            // Every third multiplier is the largest allowed, the rest are random, so the bound is
            // met both at its edge and from varied entries.
            const uint64_t mul = j % 3 == 0 ? lim : rng.draw(lim);
            subtract_sparse_multiple(dr.data(), row, cf.data(), (int64_t)mul, mod2);
            for (len_t c = 1; c < nc; ++c) want[c] -= mpz_class(p - 1) * mpz_class(std::to_string(mul));
            // Checked after each row, since a later step could bring an entry that had left the
            // range back into it.
            for (len_t c = 1; c < nc; ++c) {
                ASSERT_GE(dr[c], 0) << p;
                ASSERT_LT(dr[c], mod2) << p;
            }
        }
        for (len_t c = 1; c < nc; ++c) {
            // The remainder of a negative mpz_class is negative or zero, so p is added to compare
            // residues. For p = 251 the first step gives -250 * 250 = -62500, whose remainder -1
            // becomes 250; the bounded entry 0 - 62500 + 63001 = 501 is also 250 mod 251.
            mpz_class r = want[c] % mpz_class(p);
            if (r < 0) r += p;
            EXPECT_EQ(mpz_class(mpz_class(std::to_string(dr[c])) % mpz_class(p)).get_str(), r.get_str()) << p;
        }
        free(row);
        // The dense form alike.
        std::vector<int64_t> dd(4, 0);
        std::vector<cf32_t> dc(4, p - 1);
        for (int j = 0; j < 500; ++j) subtract_dense_multiple(dd.data(), dc.data(), 4, (int64_t)lim, mod2);
        mpz_class w = -mpz_class(p - 1) * mpz_class(std::to_string(lim)) * 500;
        w %= mpz_class(p);
        if (w < 0) w += p;
        for (int64_t v : dd) {
            EXPECT_GE(v, 0);
            EXPECT_LT(v, mod2);
            EXPECT_EQ(mpz_class(mpz_class(std::to_string(v)) % mpz_class(p)).get_str(), w.get_str()) << p;
        }
    }
}

namespace {

template <typename CF> void probabilistic_of_width(mat_t *mat, const bs_t *bs, stat_t *st)
{
    if constexpr (sizeof(CF) == 1) probabilistic_sparse_linear_algebra_ff_8(mat, bs, st);
    if constexpr (sizeof(CF) == 2) probabilistic_sparse_linear_algebra_ff_16(mat, bs, st);
    if constexpr (sizeof(CF) == 4) probabilistic_sparse_linear_algebra_ff_32(mat, bs, st);
}

// The soundness invariant: every row is monic, lies in the exact row space and leads an
// exact pivot column of the right block, leading columns decrease; when as many rows as the
// exact rank came out, they are the exact rows. Returns whether the rank was reached.
bool expect_sound(const std::vector<sparse_t> &got, const std::vector<sparse_t> &want, const len_t nc,
                  const uint32_t p, const std::string &what)
{
    std::set<len_t> exact_leads;
    for (const sparse_t &r : want) exact_leads.insert(r[0].first);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_FALSE(got[i].empty()) << what;
        if (got[i].empty()) return false;
        EXPECT_EQ(got[i][0].second, 1u) << what << ": row " << i << " not monic";
        EXPECT_TRUE(exact_leads.count(got[i][0].first)) << what << ": invented pivot " << got[i][0].first;
        if (i > 0) {
            EXPECT_GT(got[i - 1][0].first, got[i][0].first) << what;
        }
        // In the row space: reduced by the exact reduced rows it vanishes.
        dense_t d(nc, 0);
        for (auto &[c, v] : got[i]) d[c] = v;
        // The exact rows are monic and zero in each other's pivot columns, so one pass in any
        // order is enough. They have no terms in the left block, so a term that a form failed to
        // remove there survives and fails the comparison too.
        for (const sparse_t &r : want) {
            const uint64_t f = d[r[0].first];
            if (f == 0) continue;
            for (auto &[c, v] : r) d[c] = (d[c] + p - mulmod(f, v, p)) % p;
        }
        EXPECT_EQ(to_sparse(d), sparse_t{}) << what << ": row " << i << " outside the row space";
    }
    if (got.size() == want.size()) {
        EXPECT_EQ(got, want) << what;
    }
    return got.size() == want.size();
}

// Rows of a chosen rank d modulo the reducers, with heavy collisions of leading columns:
// combinations of d random right-block rows that all lead a few columns, plus multiples of
// reducers.
template <typename CF> struct rank_matrix : f4_matrix<CF> {
    // The base is built with no rows to reduce, so it supplies just the reducers; the body adds
    // the lower rows.
    rank_matrix(const uint32_t p, const len_t ncl, const len_t ncr, const len_t nrl, const len_t d,
                std::mt19937_64 &rng)
        : f4_matrix<CF>(p, {ncl, ncr, 0, 0.3}, rng)
    {
        const len_t nc = ncl + ncr;
        std::vector<dense_t> gens;
        for (len_t k = 0; k < d; ++k) {
            dense_t g(nc, 0);
            // Puts a nonzero entry in one of the first three right columns, so that leading
            // columns collide. The loop below may overwrite it, and also fills left columns, which
            // the reducers cancel.
            g[ncl + (len_t)(rng() % std::min<len_t>(ncr, 3))] = 1 + rng() % (p - 1);
            for (len_t c = 0; c < nc; ++c)
                if (rng() % 3 == 0) g[c] = rng() % p;
            gens.push_back(g);
        }
        std::vector<hm_t *> tr;
        for (len_t i = 0; i < nrl; ++i) {
            dense_t r(nc, 0);
            // Each row mixes the same d generators, so the rank modulo the reducers is at most d,
            // and at most ncr.
            for (const dense_t &g : gens) {
                const uint64_t f = rng() % p;
                for (len_t c = 0; c < nc; ++c) r[c] = (r[c] + mulmod(f, g[c], p)) % p;
            }
            // A multiple of a reducer gives the row more to eliminate without changing that rank.
            if (!this->upper.empty()) {
                const sparse_t &u = this->upper[rng() % this->upper.size()];
                const uint64_t f = rng() % p;
                for (auto &[c, v] : u) r[c] = (r[c] + mulmod(f, v, p)) % p;
            }
            this->lower.push_back(to_sparse(r));
            tr.push_back(new_row(this->lower.back(), this->store.add_array(this->lower.back())));
        }
        // The store has grown since the base constructor took its data pointer, so the list is set
        // again; tr and the row counts are replaced for the same rows.
        basis_list<CF>(this->bs) = this->store.arrays.data();
        free(this->mat.tr);
        this->mat.tr = (hm_t **)malloc(std::max<size_t>(tr.size(), 1) * sizeof(hm_t *));
        std::copy(tr.begin(), tr.end(), this->mat.tr);
        this->mat.nrl = (len_t)tr.size();
        this->mat.nr = this->mat.nru + this->mat.nrl;
        this->mat.sz = this->mat.nr;
    }
};

std::atomic<uint64_t> kernel_calls{0};
// Must be set before counting_kernel is installed, because the wrapper forwards to it.
decltype(reduce_dense_row_by_known_pivots_sparse_ff_32) counted_kernel = NULL;
hm_t *counting_kernel(int64_t *dr, mat_t *mat, const bs_t *bs, hm_t *const *pivs, const hi_t dpiv, const hm_t tmp_pos,
                      stat_t *st)
{
    kernel_calls++;
    return counted_kernel(dr, mat, bs, pivs, dpiv, tmp_pos, st);
}

} // namespace

TEST(LaProbabilisticSparse, SoundForEveryWidthClassAndThreadCount)
{
    // The first two shapes are edge cases: one has no reducers, the other no right columns and so
    // no possible new pivot.
    const std::vector<shape> shapes = {{0, 1, 1, 0.5},  {1, 0, 2, 0.5},    {3, 4, 5, 0.6},
                                       {10, 25, 30, 0.3}, {40, 12, 60, 0.1}, {60, 40, 90, 0.2}};
    uint64_t seed = 1;
    for_each_width([&](const uint32_t p, auto tag) {
        using CF = decltype(tag);
        const kernel_slot slot(kernel_for_prime(p));
        for (int rep = 0; rep < 2; ++rep)
            for (const int nthrds : {1, 2, 8}) {
                for (const shape &sh : shapes) {
                    std::mt19937_64 rng(seed++);
                    f4_matrix<CF> m(p, sh, rng);
                    const std::vector<sparse_t> want = m.expected_new_rows();
                    stat_t st{};
                    st.fc = p;
                    st.nthrds = nthrds;
                    probabilistic_of_width<CF>(&m.mat, &m.bs, &st);
                    const std::string what = "p=" + std::to_string(p) + " nrl=" + std::to_string(sh.nrl) +
                                             " threads=" + std::to_string(nthrds);
                    EXPECT_EQ(m.mat.nr, m.mat.np) << what;
                    // nrl still holds the input count after the run, so each row that gave no
                    // pivot must be counted as zero.
                    EXPECT_EQ(st.num_zerored, (int64_t)m.mat.nrl - (int64_t)m.mat.np) << what;
                    const bool full = expect_sound(m.new_rows(), want, m.nc, p, what);
                    // A miss has probability about 1/p per block; above 2^30 it is a fault.
                    if (p > (1u << 30)) {
                        EXPECT_TRUE(full) << what;
                    }
                    for (len_t i = 0; i < m.mat.nru; ++i) EXPECT_EQ(m.mat.rr[i], nullptr);
                }
                // Rank 0 leaves only multiples of reducers, while 45 exceeds the 30 right columns,
                // so the rank is capped there.
                for (const len_t d : {0u, 3u, 20u, 45u}) {
                    std::mt19937_64 rng(seed++);
                    rank_matrix<CF> m(p, 15, 30, 45, d, rng);
                    const std::vector<sparse_t> want = m.expected_new_rows();
                    stat_t st{};
                    st.fc = p;
                    st.nthrds = nthrds;
                    probabilistic_of_width<CF>(&m.mat, &m.bs, &st);
                    const std::string what = "p=" + std::to_string(p) + " rank " + std::to_string(d) +
                                             " threads=" + std::to_string(nthrds);
                    const bool full = expect_sound(m.new_rows(), want, m.nc, p, what);
                    if (p > (1u << 30)) {
                        EXPECT_TRUE(full) << what;
                    }
                }
            }
    });
}

// One thread: block b yields r = min(m, d - found) pivots at the cost of r + 1 reductions, or
// m when its rows are independent modulo the pivots found before it.
TEST(LaProbabilisticSparse, BlockCostsOneReductionMoreThanItsPivots)
{
    const uint32_t p = 1073741827;
    counted_kernel = reduce_dense_row_by_known_pivots_sparse_31_bit;
    const kernel_slot slot(counting_kernel);
    for (const len_t n : {2u, 3u, 12u, 100u})
        for (const len_t d : {0u, 1u, 6u, 40u, 100u}) {
            if (d > n) continue;
            std::mt19937_64 rng(n * 1000 + d);
            rank_matrix<cf32_t> m(p, 10, 120, n, d, rng);
            const len_t rank = (len_t)m.expected_new_rows().size();
            ASSERT_EQ(rank, d);
            const block_schedule bl = random_blocks(n);
            uint64_t want_calls = 0;
            len_t found = 0;
            // Within a block, one more reduction than the pivots found is expected, unless each
            // row of the block yields one. With n = 12 and d = 6 the blocks of 4 find 4, 2 and 0
            // pivots at 4, 3 and 1 calls, 8 in all; the back-reduction adds 6, giving 14.
            for (len_t b = 0; b < bl.nb; ++b) {
                const len_t mb = bl.size(b, n);
                if (mb == 0) continue;
                const len_t r = std::min(mb, rank - found);
                want_calls += r + (r < mb);
                found += r;
            }
            stat_t st{};
            st.fc = p;
            st.nthrds = 1;
            kernel_calls = 0;
            probabilistic_sparse_linear_algebra_ff_32(&m.mat, &m.bs, &st);
            EXPECT_EQ(m.mat.np, rank);
            // The back-reduction reduces every new pivot once more.
            EXPECT_EQ(kernel_calls.load(), want_calls + rank) << "n=" << n << " d=" << d;
        }
}

TEST(LaProbabilisticSparse, OneThreadAndFixedSeedAreReproducible)
{
    const uint32_t p = 65521;
    std::vector<std::vector<sparse_t>> runs;
    for (int k = 0; k < 2; ++k) {
        std::mt19937_64 rng(5);
        f4_matrix<cf16_t> m(p, {40, 40, 80, 0.2}, rng);
        // rng fixes the matrix and srand the routine's own draws, so both must restart for the
        // runs to agree.
        srand(77);
        stat_t st{};
        st.fc = p;
        st.nthrds = 1;
        probabilistic_sparse_linear_algebra_ff_16(&m.mat, &m.bs, &st);
        runs.push_back(m.new_rows());
        // The value after the call shows how far the generator moved: replaying from the same seed
        // and dropping two values must give the same third one.
        const int after = rand();
        srand(77);
        rand();
        rand();
        EXPECT_EQ(after, rand()) << "two draws of the run's generator per call";
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST(LaProbabilisticSparse, NoRowsAndAllZeroRows)
{
    // With 0 rows there is nothing to reduce; with 40, only_dependent makes each a combination of
    // reducers. Both must report no new row and count nrl zeros.
    for (const len_t nrl : {0u, 40u}) {
        std::mt19937_64 rng(nrl);
        f4_matrix<cf32_t> m(1073741827, {30, 20, nrl, 0.2}, rng, true);
        const kernel_slot slot(kernel_for_prime(1073741827));
        stat_t st{};
        st.fc = 1073741827;
        st.nthrds = 4;
        st.info_level = 2;
        ::testing::internal::CaptureStdout();
        probabilistic_sparse_linear_algebra_ff_32(&m.mat, &m.bs, &st);
        char line[64];
        snprintf(line, sizeof line, "%7u new %7u zero", 0u, nrl);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), line);
        EXPECT_EQ(m.mat.np, 0u);
        EXPECT_EQ(st.num_zerored, (int64_t)nrl);
    }
}
