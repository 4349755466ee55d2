// Matrix-vector kernel and matrix steps against naive references.
#include "fglm_test_util.h"

#include "fglm/column_classes.h"
#include "kelvo/memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Squaring p - 1 at this prime stays below 2^61 (about 2.3e18), so eight such products still fit
// in 64 bits. The tests use it with every entry at p - 1, where unreduced sums are as large as
// accepted input can make them.
const mod_t kLimitPrime = 1518500183; // largest prime the change of ordering accepts

// Reference for the kernel: row r is summed exactly in 128 bits and reduced once at the end, so no
// intermediate reduction can hide a mistake. The last dst[r] entries of a row are left out
// whatever they hold; with dst[r] == ncols the loop is empty and the result is 0.
u64vec naive_rows(const std::vector<CF_t> &mat, const std::vector<CF_t> &vec,
                  const std::vector<szmat_t> &dst, szmat_t ncols, szmat_t nrows, uint64_t p)
{
    u64vec out(nrows);
    for (szmat_t r = 0; r < nrows; r++) {
        unsigned __int128 s = 0;
        for (szmat_t j = 0; j < ncols - dst[r]; j++) s += (unsigned __int128)mat[r * (size_t)ncols + j] * vec[j];
        out[r] = (uint64_t)(s % p);
    }
    return out;
}

} // namespace

// Checks r32 = 2^32 mod p and r64 = 2^64 mod p against 128-bit arithmetic. For p = 65521, 2^16
// leaves 15, so r32 = 15^2 = 225 and r64 = 225^2 = 50625; for p = 2 both are 0. The last modulus
// is even, since these constants need no primality.
TEST(FglmKernel, ReductionConstantsArePowersOfTwo)
{
    for (mod_t p : {2u, 3u, 65521u, 1073741827u, kLimitPrime, 1518500212u}) {
        uint32_t r32, r64;
        fglm_reduction_constants(p, &r32, &r64);
        EXPECT_EQ(r32, (uint32_t)(((unsigned __int128)1 << 32) % p)) << p;
        EXPECT_EQ(r64, (uint32_t)(((unsigned __int128)1 << 64) % p)) << p;
    }
}

// Sizes around the 32-entry blocks, zero rows, rows without a block part, products
// large enough to be split among threads (with more threads than rows too), and the
// largest entries at the largest prime.
TEST(FglmKernel, DenseProductMatchesNaiveSum)
{
    std::mt19937_64 rng(11);
    const mod_t primes[] = {2, 7, 65521, 1073741827, kLimitPrime};
    // Split among 6 threads (more than the rows), among 8, and between 2.
    const szmat_t per_thread = (szmat_t)FGLM_MIN_PRODUCTS_PER_THREAD;
    // The + 1 after the integer division rounds the row count up, so that the second shape has at
    // least 8 * per_thread products; rounding down could fall just short of the eighth thread.
    std::vector<std::pair<szmat_t, szmat_t>> shapes = {
        {2 * per_thread + 3, 3}, {4099, 8 * per_thread / 4099 + 1}, {per_thread + 1, 2}};
    for (szmat_t ncols : {1, 7, 31, 32, 33, 64, 100, 1000, 4099})
        for (szmat_t nrows : {1, 3, 17}) shapes.push_back({ncols, nrows});
    const int threads[] = {1, 2, 3, 8};
    for (mod_t p : primes)
        for (auto [ncols, nrows] : shapes)
            for (int fill = 0; fill < 2; fill++) {
                // Fill 0 draws random residues. Fill 1 sets every entry to p - 1 and skips
                // nothing, so each product is 1 modulo p and each row must give ncols mod p, for
                // instance 33 mod 7 = 5.
                std::vector<CF_t> mat((size_t)ncols * nrows), vec(ncols);
                std::vector<szmat_t> dst(nrows);
                for (auto &e : mat) e = fill ? p - 1 : (CF_t)(rng() % p);
                for (auto &e : vec) e = fill ? p - 1 : (CF_t)(rng() % p);
                for (szmat_t r = 0; r < nrows; r++) {
                    // About a quarter of the rows skip nothing, a quarter are skipped whole and
                    // the rest are cut anywhere from 0 to ncols. The entries behind the cut stay
                    // random rather than zero, so a kernel that added them would differ from the
                    // reference.
                    const szmat_t choice = (szmat_t)(rng() % 4);
                    dst[r] = choice == 0 ? 0 : choice == 1 ? ncols : (szmat_t)(rng() % (ncols + 1));
                }
                if (fill) dst.assign(nrows, 0);
                const u64vec want = naive_rows(mat, vec, dst, ncols, nrows, p);
                uint32_t r32, r64;
                fglm_reduction_constants(p, &r32, &r64);
                for (int t : threads) {
                    const stat_t st = make_stat(t);
                    // The filler shows up rows that are never written: a row skipped whole must
                    // still be stored as 0, not left at 12345.
                    std::vector<CF_t> got(nrows, 12345);
                    _8mul_matrix_vector_product(got.data(), mat.data(), vec.data(), dst.data(), ncols,
                                                nrows, p, r32, r64, &st);
                    for (szmat_t r = 0; r < nrows; r++)
                        ASSERT_EQ(got[r], want[r]) << "p=" << p << " ncols=" << ncols << " row=" << r
                                                   << " threads=" << t;
                }
            }
}

// Compares one step with the full product L v, where step_matrix writes the same layout out as a D
// x D matrix. Trivial rows copy one entry of v and dense rows take a kernel result, so a wrong
// index in either kind shows as a wrong out[i].
TEST(FglmKernel, MatrixStepAppliesTrivialAndDenseRows)
{
    std::mt19937_64 rng(5);
    const mod_t p = 1073741827;
    uint32_t r32, r64;
    fglm_reduction_constants(p, &r32, &r64);
    // The D - nrows remaining rows are trivial: none in the first case, then 4, 31 and 240. The
    // first case therefore runs the dense part alone.
    struct { szmat_t D, nrows; } cases[] = {{1, 1}, {5, 1}, {40, 9}, {300, 60}};
    for (auto c : cases) {
        sp_matfglm_t *m = random_layout_matrix(rng, c.D, c.nrows, p, true);
        const auto L = step_matrix(m);
        std::vector<CF_t> v(c.D), out(c.D, 0), vres(c.nrows);
        for (auto &x : v) x = (CF_t)(rng() % p);
        const stat_t st = make_stat(4);
        sparse_mat_fglm_mult_vec(out.data(), m, v.data(), vres.data(), p, r32, r64, &st);
        for (szmat_t i = 0; i < c.D; i++) {
            uint64_t s = 0;
            for (szmat_t j = 0; j < c.D; j++) s = (s + mulmod(L[i][j], v[j], p)) % p;
            ASSERT_EQ(out[i], s) << "D=" << c.D << " i=" << i;
        }
        free_matrix(m);
    }
}

// No dense rows: a step is a permutation of the entries.
TEST(FglmKernel, StepWithoutDenseRowsPermutes)
{
    const szmat_t D = 6;
    sp_matfglm_t *m = alloc_matrix(D, 0, 101);
    for (szmat_t i = 0; i < D; i++) {
        // Row i takes v[i + 2], wrapping around at D, so out[0] = v[2] = 3 and out[4] = v[0] = 1.
        // As nrows is 0 there are no dense results to hold, and the call below passes no buffer
        // for them.
        m->triv_idx[i] = i;
        m->triv_pos[i] = (i + 2) % D;
    }
    std::vector<CF_t> v = {1, 2, 3, 4, 5, 6}, out(D, 0);
    uint32_t r32, r64;
    fglm_reduction_constants(101, &r32, &r64);
    const stat_t st = make_stat(8);
    sparse_mat_fglm_mult_vec(out.data(), m, v.data(), nullptr, 101, r32, r64, &st);
    EXPECT_EQ(out, (std::vector<CF_t>{3, 4, 5, 6, 1, 2}));
    free_matrix(m);
}

// A colon matrix has a third kind of row that must come out as 0. The output starts at 99 so that
// a zero row left untouched is noticed. Here out[0] = v[1] = 20, out[1] = v[3] = 40, out[2] = 0
// and out[3] = 230 mod 97 = 36.
TEST(FglmKernel, ColonStepZeroesItsZeroRows)
{
    const mod_t p = 97;
    sp_matfglmcol_t m;
    m.charac = p;
    m.ncols = 4;
    m.nrows = 1;
    m.nzero = 1;
    // The trivial rows 0 and 1, the dense row 3 and the zero row 2 together cover each output
    // index once. dst = 1 matches the single trailing zero of the dense row. The matrix only
    // points at these local arrays, so it is not given to free_matrix.
    szmat_t triv_idx[] = {0, 1}, triv_pos[] = {1, 3}, dense_idx[] = {3}, zero_idx[] = {2}, dst[] = {1};
    CF_t dense[] = {2, 3, 5, 0};
    m.dense_mat = dense;
    m.triv_idx = triv_idx;
    m.triv_pos = triv_pos;
    m.dense_idx = dense_idx;
    m.zero_idx = zero_idx;
    m.dst = dst;
    std::vector<CF_t> v = {10, 20, 30, 40}, out(4, 99), vres(1);
    uint32_t r32, r64;
    fglm_reduction_constants(p, &r32, &r64);
    const stat_t st = make_stat(1);
    sparse_mat_fglm_colon_mult_vec(out.data(), &m, v.data(), vres.data(), p, r32, r64, &st);
    EXPECT_EQ(out, (std::vector<CF_t>{20, 40, 0, (CF_t)((2 * 10 + 3 * 20 + 5 * 30) % p)}));
}

TEST(FglmAlloc, WorkDataIsAlignedZeroedAndMovesBetweenPrimes)
{
    fglm_data_t *d = allocate_fglm_data(3, 10, 4);
    // 32 bytes is the width of a 256-bit vector register, which aligned loads and stores require.
    for (CF_t *a : {d->vecinit, d->res, d->vecmult, d->vvec}) EXPECT_EQ((uintptr_t)a % 32, 0u);
    for (int i = 0; i < 2 * 10 * 4; i++) ASSERT_EQ(d->res[i], 0u);
    for (int i = 0; i < 10; i++) ASSERT_EQ(d->vecinit[i] | d->vvec[i], 0u);
    EXPECT_EQ(d->vec_cache, nullptr);
    free_fglm_data(d);

    fglm_bms_data_t *b = allocate_fglm_bms_data(10, 65521);
    // Leaves a coefficient and a sequence point behind on purpose. Residues modulo 65521 mean
    // nothing modulo the next prime, so changing the prime must empty the polynomials and the
    // Berlekamp-Massey state as well as replace the moduli.
    nmod_poly_set_coeff_ui(b->Z1, 3, 7);
    nmod_berlekamp_massey_add_point(b->BMS, 5);
    fglm_bms_data_set_prime(b, 1073741827);
    for (nmod_poly_struct *q : {b->A, b->B, b->Z1, b->Z2, b->rZ1, b->rZ2, b->V, b->param}) {
        EXPECT_EQ(q->mod.n, 1073741827u);
        EXPECT_EQ(q->length, 0);
    }
    EXPECT_EQ(nmod_berlekamp_massey_point_count(b->BMS), 0);
    EXPECT_EQ(b->BMS->V1->mod.n, 1073741827u);
    free_fglm_bms_data(b);

    // With one variable there is no coordinate besides the eliminating polynomial, so coords stays
    // null and freeing must cope with that. Four variables give three coordinates.
    param_t *one = allocate_fglm_param(101, 1);
    EXPECT_EQ(one->coords, nullptr);
    free_fglm_param(one);
    param_t *par = allocate_fglm_param(101, 4);
    fglm_param_set_prime(par, 103);
    EXPECT_EQ(par->charac, 103u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(par->coords[i].mod.n, 103u);
    EXPECT_EQ(par->elim->mod.n, 103u);
    free_fglm_param(par);
}

// A graded quotient: every dense row uses the columns of one class (j mod k), some rows
// are zero, and a bridge row joins two classes into one. The step through the classes
// must give the plain step's vector, at one thread and split among threads (the last
// case has enough products per step for four).
TEST(FglmKernel, StepThroughColumnClassesMatchesPlainStep)
{
    std::mt19937_64 rng(23);
    struct { szmat_t D, nrows, k; bool bridge; } cases[] = {
        {40, 9, 3, false}, {300, 60, 7, true}, {924, 132, 7, false}, {5000, 800, 5, true}, {6000, 1600, 3, false}};
    for (mod_t p : {65521u, 1073741827u, kLimitPrime})
        for (auto c : cases) {
            sp_matfglm_t *m = random_layout_matrix(rng, c.D, c.nrows, p, true);
            for (szmat_t r = 0; r < c.nrows; r++) {
                CF_t *row = m->dense_mat + (size_t)r * c.D;
                // Keeps only the columns j with j mod k == cls, and for the bridge row those of
                // the next class too, which ties the two classes together. Zero rows take
                // precedence, but neither bridge row (30 and 400) has r % 11 == 5, so the bridges
                // survive.
                const szmat_t cls = (szmat_t)(rng() % c.k), other = (cls + 1) % c.k;
                const bool zero = r % 11 == 5, bridge = c.bridge && r == c.nrows / 2;
                for (szmat_t j = 0; j < c.D; j++)
                    if (zero || (j % c.k != cls && !(bridge && j % c.k == other))) row[j] = 0;
                // Clearing columns lengthens the run of trailing zeros, so dst is counted again.
                // With D = 40, k = 3 and cls = 1 the last usable column is 37, which gives at
                // least 2; a zero row stops at z = D.
                szmat_t z = 0;
                while (z < c.D && row[c.D - 1 - z] == 0) z++;
                m->dst[r] = z;
            }
            fglm_column_classes classes;
            ASSERT_EQ(fglm_build_column_classes(m, classes), 1) << "D=" << c.D;
            uint32_t r32, r64;
            fglm_reduction_constants(p, &r32, &r64);
            std::vector<CF_t> v(c.D), want(c.D, 0), vres(c.nrows);
            for (auto &x : v) x = (CF_t)(rng() % p);
            const stat_t one = make_stat(1);
            sparse_mat_fglm_mult_vec(want.data(), m, v.data(), vres.data(), p, r32, r64, &one);
            for (int t : {1, 4}) {
                const stat_t st = make_stat(t);
                // Both buffers start with junk, so a value the class step fails to write cannot
                // pass for a computed one.
                std::vector<CF_t> got(c.D, 12345), gres(c.nrows, 777);
                fglm_classes_mult_vec(got.data(), m, classes, v.data(), gres.data(), p, r32, r64, &st);
                ASSERT_EQ(got, want) << "D=" << c.D << " p=" << p << " threads=" << t;
            }
            free_matrix(m);
        }
}

// Without a grading the classes would not save products: the plain step is kept.
TEST(FglmKernel, UngradedMatrixKeepsPlainStep)
{
    // Nothing is cleared from the random dense rows here, so they link the columns together and no
    // useful split is left. The builder answers 0, which tells the caller to stay with the plain
    // step.
    std::mt19937_64 rng(29);
    sp_matfglm_t *m = random_layout_matrix(rng, 200, 40, 65521, false);
    fglm_column_classes classes;
    EXPECT_EQ(fglm_build_column_classes(m, classes), 0);
    free_matrix(m);
}
