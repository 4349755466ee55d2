// Fraction-free echelon forms over the rationals against a Gaussian elimination with mpq.
#include "kelvo/la.h"

#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// Checks the exact echelon forms over the rationals by comparing their output, as text, with an
// independent elimination in GMP fractions. Integer matrices, random or written out by hand, pass
// through load, which builds sparse rows and coefficient slots, then through an elimination, and
// take_new_rows turns the result into strings. The expected strings come from reference_rows, run
// on the reducers and the other rows together. A loaded object owns the input coefficients and the
// pointer arrays, while take_new_rows releases the output rows, so it has to run before that
// object is destroyed.
typedef std::vector<std::vector<long>> dense_t;

// A matrix of F4 shape: reducer k leads column k < ncl, rows to reduce anywhere.
struct rational_matrix {
    len_t nc, ncl;
    dense_t reducers, rows;
};

static rational_matrix random_matrix(std::mt19937 &rng, len_t nc, len_t ncl, len_t nrl, int density)
{
    rational_matrix m{nc, ncl, {}, {}};
    std::uniform_int_distribution<long> val(-6, 6);
    auto entry = [&]() {
        // Zero is redrawn, so density alone decides which places are empty and a leading entry is
        // really nonzero.
        long v = 0;
        while (v == 0) v = val(rng);
        return v;
    };
    for (len_t k = 0; k < ncl; ++k) {
        std::vector<long> r(nc, 0);
        r[k] = entry();
        // Entries may also fall under the pivots of later reducers, so the reducers are triangular
        // but not reduced against each other.
        for (len_t j = k + 1; j < nc; ++j)
            if ((int)(rng() % 100) < density) r[j] = entry();
        m.reducers.push_back(r);
    }
    for (len_t i = 0; i < nrl; ++i) {
        std::vector<long> r(nc, 0);
        // The first entry can lie in either block, so some rows need no reducer for their leading
        // column. The remainder needs nc to be at least 1, and the row is never empty.
        const len_t from = (len_t)(rng() % nc);
        r[from] = entry();
        for (len_t j = from + 1; j < nc; ++j)
            if ((int)(rng() % 100) < density) r[j] = entry();
        m.rows.push_back(r);
    }
    return m;
}

// A sparse row of the basis's coefficient slot s.
static hm_t *sparse_row(const std::vector<long> &d, bs_t *bs, len_t s)
{
    std::vector<hm_t> cols;
    for (len_t j = 0; j < d.size(); ++j)
        if (d[j] != 0) cols.push_back(j);
    hm_t *row = (hm_t *)malloc((ROW_HEADER_WORDS + cols.size()) * sizeof(hm_t));
    row[ROW_DEGREE] = row[ROW_BASIS_INDEX] = row[ROW_MULTIPLIER] = 0;
    // The row holds only the slot number; its coefficients are found through bs->cf_qq[s], in the
    // same order as the columns.
    row[ROW_COEFFS] = s;
    // Number of terms left over after groups of four: 6 terms give 2.
    row[ROW_UNROLL_REST] = (hm_t)(cols.size() % 4);
    row[ROW_LENGTH] = (hm_t)cols.size();
    // At least one element is requested, so a row without terms still gets an ordinary allocation.
    mpz_t *cf = (mpz_t *)malloc((cols.size() ? cols.size() : 1) * sizeof(mpz_t));
    for (size_t k = 0; k < cols.size(); ++k) {
        row[ROW_HEADER_WORDS + k] = cols[k];
        mpz_init_set_si(cf[k], d[cols[k]]);
    }
    bs->cf_qq[s] = cf;
    return row;
}

// Canonical text of a sparse row: columns and values.
static std::string row_text(const hm_t *row, const mpz_t *cf)
{
    std::string s;
    for (len_t k = 0; k < row[ROW_LENGTH]; ++k) {
        // With NULL, GMP allocates the string itself, by default with malloc, which is why free
        // releases it.
        char *v = mpz_get_str(NULL, 10, cf[k]);
        s += std::to_string(row[ROW_HEADER_WORDS + k]) + ":" + v + " ";
        free(v);
    }
    return s;
}

// Rows of the reduced echelon form over Q with pivot at least from, primitive with a
// positive first entry, in decreasing order of the pivot.
static std::vector<std::string> reference_rows(const dense_t &all, const len_t nc, const len_t from)
{
    const size_t nr = all.size();
    std::vector<mpq_t> a(nr * nc);
    for (size_t i = 0; i < nr; ++i)
        for (len_t j = 0; j < nc; ++j) {
            mpq_init(a[i * nc + j]);
            mpq_set_si(a[i * nc + j], all[i][j], 1);
        }
    std::vector<std::pair<len_t, size_t>> pivots;
    size_t r = 0;
    mpq_t f, t;
    mpq_inits(f, t, NULL);
    for (len_t c = 0; c < nc && r < nr; ++c) {
        // A column without a nonzero entry at or below row r yields no pivot, and r stays where it
        // is for the next column.
        size_t p = r;
        while (p < nr && mpq_sgn(a[p * nc + c]) == 0) p++;
        if (p == nr) continue;
        for (len_t j = 0; j < nc; ++j) mpq_swap(a[p * nc + j], a[r * nc + j]);
        // The pivot is copied because the loop overwrites it with 1 at j = c. Dividing (4, 6) by
        // the live entry would give (1, 6) instead of (1, 3/2).
        mpq_set(f, a[r * nc + c]);
        for (len_t j = 0; j < nc; ++j) mpq_div(a[r * nc + j], a[r * nc + j], f);
        // Rows above the pivot are cleared as well as those below. Only the fully reduced form is
        // unique, and the tests compare exact text.
        for (size_t i = 0; i < nr; ++i) {
            if (i == r || mpq_sgn(a[i * nc + c]) == 0) continue;
            mpq_set(f, a[i * nc + c]);
            for (len_t j = 0; j < nc; ++j) {
                mpq_mul(t, f, a[r * nc + j]);
                mpq_sub(a[i * nc + j], a[i * nc + j], t);
            }
        }
        pivots.push_back({c, r});
        r++;
    }
    std::vector<std::string> out;
    mpz_t l, v;
    mpz_inits(l, v, NULL);
    // Pivots were found in increasing column order, so walking backwards gives the decreasing
    // order of the output.
    for (size_t k = pivots.size(); k-- > 0;) {
        // Pivots left of from belong to the reducers' columns and are not new rows; the tests of
        // the elimination pass ncl here.
        if (pivots[k].first < from) continue;
        const size_t i = pivots[k].second;
        // Monic row times the lcm of its denominators is primitive with first entry > 0.
        mpz_set_ui(l, 1);
        // For the monic row 1, 1/2, -2/3 the lcm is 6 and the printed values are 6, 3, -4. Zero
        // entries have denominator 1 and do not change it.
        for (len_t j = 0; j < nc; ++j) mpz_lcm(l, l, mpq_denref(a[i * nc + j]));
        std::string s;
        for (len_t j = 0; j < nc; ++j) {
            if (mpq_sgn(a[i * nc + j]) == 0) continue;
            mpz_divexact(v, l, mpq_denref(a[i * nc + j]));
            mpz_mul(v, v, mpq_numref(a[i * nc + j]));
            char *txt = mpz_get_str(NULL, 10, v);
            s += std::to_string(j) + ":" + txt + " ";
            free(txt);
        }
        out.push_back(s);
    }
    mpz_clears(l, v, NULL);
    mpq_clears(f, t, NULL);
    for (auto &q : a) mpq_clear(q);
    return out;
}

// Slots and lens record what load put into bs, so the destructor can clear the input coefficients
// without reading any row header. The braces start all pointers as null, so arrays that were never
// set can be passed to free.
struct loaded {
    bs_t bs{};
    mat_t mat{};
    stat_t st{};
    size_t slots = 0;
    std::vector<len_t> lens;
    ~loaded()
    {
        for (size_t s = 0; s < slots; ++s) {
            for (len_t k = 0; k < lens[s]; ++k) mpz_clear(bs.cf_qq[s][k]);
            free(bs.cf_qq[s]);
        }
        free(bs.cf_qq);
        free(mat.rr);
        free(mat.tr);
        free(mat.cf_qq);
        free(mat.cf_ab_qq);
    }
};

// Expects a fresh L. Slots are numbered through both parts: with 2 reducers and 3 rows, the
// reducers take slots 0 and 1 and the rows take 2 to 4. The field mat.nr is not set here.
static void load(loaded &L, const rational_matrix &m, int threads)
{
    L.slots = m.reducers.size() + m.rows.size();
    L.bs.cf_qq = (mpz_t **)calloc(L.slots, sizeof(mpz_t *));
    L.mat.nc = m.nc;
    L.mat.ncl = m.ncl;
    L.mat.ncr = m.nc - m.ncl;
    L.mat.nru = (len_t)m.reducers.size();
    L.mat.nrl = (len_t)m.rows.size();
    // The extra element keeps the size above zero when there are no reducers, as in shapes with
    // ncl = 0.
    L.mat.rr = (hm_t **)malloc((L.mat.nru + 1) * sizeof(hm_t *));
    L.mat.tr = (hm_t **)malloc((L.mat.nrl + 1) * sizeof(hm_t *));
    len_t s = 0;
    for (auto &r : m.reducers) {
        L.mat.rr[s] = sparse_row(r, &L.bs, s);
        L.lens.push_back(L.mat.rr[s][ROW_LENGTH]);
        s++;
    }
    for (len_t i = 0; i < L.mat.nrl; ++i, ++s) {
        L.mat.tr[i] = sparse_row(m.rows[i], &L.bs, s);
        L.lens.push_back(L.mat.tr[i][ROW_LENGTH]);
    }
    L.st.nthrds = threads;
}

// Consumes the output: each row is turned into text and then freed with its coefficients. The
// pointers in mat.tr are stale afterwards, so it can be called only once per result.
static std::vector<std::string> take_new_rows(loaded &L)
{
    std::vector<std::string> out;
    for (len_t i = 0; i < L.mat.np; ++i) {
        hm_t *row = L.mat.tr[i];
        // Output coefficients live in the matrix's own cf_qq, not in the basis slots that load
        // filled.
        mpz_t *cf = L.mat.cf_qq[row[ROW_COEFFS]];
        out.push_back(row_text(row, cf));
        for (len_t k = 0; k < row[ROW_LENGTH]; ++k) mpz_clear(cf[k]);
        free(cf);
        L.mat.cf_qq[row[ROW_COEFFS]] = NULL;
        free(row);
    }
    return out;
}

TEST(RationalEchelonForm, EqualsGaussianEliminationForEveryOptionAndThreadCount)
{
    std::mt19937 rng(11);
    // Each shape has more rows than right-block columns, so at least one row must reduce to zero.
    // In the first, two nonzero rows share a single column, giving one new row and one zero row.
    const struct { len_t nc, ncl, nrl; int density; } shapes[] = {
        {1, 0, 2, 50}, {4, 2, 3, 60}, {8, 3, 6, 40}, {12, 5, 10, 30}, {20, 8, 16, 20}, {30, 10, 30, 15},
    };
    for (const auto &sh : shapes)
        for (int rep = 0; rep < 4; ++rep) {
            const rational_matrix m = random_matrix(rng, sh.nc, sh.ncl, sh.nrl, sh.density);
            dense_t all = m.reducers;
            all.insert(all.end(), m.rows.begin(), m.rows.end());
            const std::vector<std::string> expect = reference_rows(all, m.nc, m.ncl);
            for (int ab_first : {0, 1})
                for (int threads : {1, 2, 8}) {
                    // Every combination loads m again, so no run sees rows or counters left by
                    // another.
                    loaded L;
                    load(L, m, threads);
                    if (ab_first)
                        exact_sparse_linear_algebra_ab_first_qq(&L.mat, &L.bs, &L.st);
                    else
                        exact_sparse_linear_algebra_qq(&L.mat, &L.bs, &L.st);
                    EXPECT_EQ(take_new_rows(L), expect)
                        << "nc " << sh.nc << " option " << (ab_first ? 1 : 2) << " threads " << threads;
                    // The reducers have a pivot in every left column, so expect.size() is the rank
                    // the other rows add; the rest of the nrl rows must be counted as zero.
                    EXPECT_EQ(L.st.num_zerored, (int64_t)sh.nrl - (int64_t)expect.size());
                }
        }
}

// Traced by hand, the cases give (0, 3, -5) from 6 - 3·2, then (0, 3, 10) from twice the row plus
// three times the reducer, then (0, 0, 9, 19) after both reducers, and (0, 1) where there is no
// reducer and only content and sign are removed.
TEST(RationalEchelonForm, KernelPaths)
{
    // Divisible entry (6 = 3 * 2) and lcm scaling with negative values (-3 and 2: lcm 6).
    const rational_matrix cases[] = {
        {3, 1, {{2, 1, 0}}, {{6, 0, 5}}},
        {3, 1, {{2, 1, 0}}, {{-3, 0, 5}}},
        {4, 2, {{-4, 0, 3, 1}, {0, 6, -2, 0}}, {{10, -9, 0, 7}}},
        {2, 0, {}, {{0, -7}}},
    };
    for (const auto &m : cases) {
        dense_t all = m.reducers;
        all.insert(all.end(), m.rows.begin(), m.rows.end());
        loaded L;
        load(L, m, 1);
        exact_sparse_linear_algebra_qq(&L.mat, &L.bs, &L.st);
        EXPECT_EQ(take_new_rows(L), reference_rows(all, m.nc, m.ncl));
    }
}

TEST(RationalEchelonForm, ContentRemoval)
{
    // The first vector has content 2 and a negative first entry, so it is divided by -2; -7
    // becomes 1, and the other two are already primitive. The lengths leave remainders 1, 2, 1 and
    // 3 modulo four.
    const std::vector<std::vector<long>> in = {{-4, 6, -2, 8, 10}, {3, 5}, {-7}, {1, -2, 4}};
    const std::vector<std::vector<long>> out = {{2, -3, 1, -4, -5}, {3, 5}, {1}, {1, -2, 4}};
    for (size_t c = 0; c < in.size(); ++c) {
        std::vector<mpz_t> v(in[c].size());
        for (size_t j = 0; j < v.size(); ++j) mpz_init_set_si(v[j], in[c][j]);
        remove_content_of_sparse_matrix_row_qq(v.data(), (len_t)(v.size() % 4), (len_t)v.size());
        for (size_t j = 0; j < v.size(); ++j) {
            EXPECT_EQ(mpz_get_si(v[j]), out[c][j]) << c;
            mpz_clear(v[j]);
        }
    }
}

TEST(RationalEchelonForm, InterreductionKeepsTheBasisWhenAsked)
{
    std::mt19937 rng(5);
    for (int rep = 0; rep < 6; ++rep) {
        // Rows with distinct leading columns, as a basis given to the final interreduction.
        rational_matrix m = random_matrix(rng, 14, 6, 0, 35);
        loaded L;
        load(L, m, 1);
        // The interreduction gets a matrix of reducers only, and load leaves nr at zero.
        L.mat.nr = L.mat.nru;
        std::vector<std::string> before;
        for (len_t k = 0; k < L.mat.nru; ++k) before.push_back(row_text(L.mat.rr[k], L.bs.cf_qq[k]));
        const rational_matrix copy = m;
        interreduce_matrix_rows_qq(&L.mat, &L.bs, &L.st, 0);
        std::vector<std::string> after;
        // Coefficients are read through the slots and L.lens, not through the input rows, which
        // the call may have released. Values are joined without columns, so this checks the
        // numbers and their order.
        for (size_t k = 0; k < before.size(); ++k) {
            std::string s;
            for (len_t j = 0; j < L.lens[k]; ++j) {
                char *v = mpz_get_str(NULL, 10, L.bs.cf_qq[k][j]);
                s += v;
                free(v);
            }
            std::string b;
            for (auto &r : copy.reducers[k])
                if (r != 0) b += std::to_string(r);
            EXPECT_EQ(s, b);
        }
        // Its rows are integer multiples of the reduced rows: made primitive they agree.
        std::vector<std::string> got;
        for (len_t i = 0; i < L.mat.np; ++i) {
            hm_t *row = L.mat.tr[i];
            mpz_t *cf = L.mat.cf_qq[row[ROW_COEFFS]];
            remove_content_of_sparse_matrix_row_qq(cf, row[ROW_UNROLL_REST], row[ROW_LENGTH]);
            after.push_back(row_text(row, cf));
        }
        // With from = 0 every pivot is kept. The reference list is reversed because interreduced
        // rows come out with increasing pivots.
        std::vector<std::string> expect = reference_rows(copy.reducers, m.nc, 0);
        std::reverse(expect.begin(), expect.end());
        EXPECT_EQ(after, expect);
        // Called only to free the output; the returned text is not needed.
        take_new_rows(L);
    }
}
