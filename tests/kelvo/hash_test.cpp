// Monomial hash tables: layout, insertion, growth, masks and concurrent insertion.
#include "kelvo/hash.h"
#include "kelvo/order.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// Only the fields set here are nonzero. hts is an exponent of two: 12 leads to 4096 slots.
static stat_t make_stat(int nvars, int nev, int hts)
{
    stat_t st = {};
    st.nvars = nvars;
    st.nev = nev;
    st.init_hts = hts;
    st.nthrds = 1;
    return st;
}

// Builds an exponent vector in the table's own layout. Slot 0 takes the degree of the first block,
// or the total degree if there is just one block, and slot ebl the degree of the second. With ebl
// = 3, exponents {1, 2, 3, 4} become {3, 1, 2, 7, 3, 4}.
static std::vector<exp_t> vec(const ht_t *ht, std::vector<int> e)
{
    std::vector<exp_t> v(ht->evl, 0);
    uint32_t d0 = 0, d1 = 0;
    size_t w = 1;
    for (size_t k = 0; k < e.size(); ++k, ++w) {
        if (ht->ebl && w == ht->ebl) ++w;
        v[w] = (exp_t)e[k];
        if (ht->ebl && w > ht->ebl)
            d1 += e[k];
        else
            d0 += e[k];
    }
    v[0] = (exp_t)d0;
    if (ht->ebl) v[ht->ebl] = (exp_t)d1;
    return v;
}

TEST(HashTable, LayoutOfTablesAndMasks)
{
    // The mask's 32 bits are shared out among the variables: three get 10 each, four get 8. With
    // 40 variables only 32 take part, one bit each; the empty dv list leaves their positions
    // unchecked.
    const struct { int nv, nev, evl, ebl, ndv, bpv; std::vector<len_t> dv; } cases[] = {
        {3, 0, 4, 0, 3, 10, {1, 2, 3}},
        {40, 0, 41, 0, 32, 1, {}},
        {4, 2, 6, 3, 4, 8, {1, 2, 4, 5}},
    };
    for (auto &c : cases) {
        stat_t st = make_stat(c.nv, c.nev, 12);
        ht_t *ht = initialize_basis_hash_table(&st);
        EXPECT_EQ(ht->evl, (len_t)c.evl);
        EXPECT_EQ(ht->ebl, (len_t)c.ebl);
        EXPECT_EQ(ht->ndv, (len_t)c.ndv);
        EXPECT_EQ(ht->bpv, (len_t)c.bpv);
        for (size_t i = 0; i < c.dv.size(); ++i) EXPECT_EQ(ht->dv[i], c.dv[i]);
        EXPECT_EQ(ht->hsz, 4096u);
        EXPECT_EQ(ht->esz, 2048u);
        EXPECT_EQ(st.max_bht_size, 2048u);
        // The secondary table starts at 1/32 of the basis table's slots, 4096 / 32 = 128.
        ht_t *sht = initialize_secondary_hash_table(ht, &st);
        EXPECT_EQ(sht->hsz, 128u);
        EXPECT_EQ(sht->esz, 64u);
        // The same pointer, not equal contents. That is why free_shared_hash_data runs once, on
        // the basis table, after the secondary one is gone.
        EXPECT_EQ(sht->rn, ht->rn);
        free_hash_table(&sht);
        EXPECT_EQ(sht, nullptr);
        free_shared_hash_data(ht);
        free_hash_table(&ht);
    }
    // Dividing 2^7 slots by 32 would give 4; the expected 8 pins the lower bound on the secondary
    // size.
    stat_t st = make_stat(2, 0, 7);
    ht_t *ht = initialize_basis_hash_table(&st);
    ht_t *sht = initialize_secondary_hash_table(ht, &st);
    EXPECT_EQ(sht->hsz, 8u);
    free_hash_table(&sht);
    free_shared_hash_data(ht);
    free_hash_table(&ht);
}

// Eight initial slots and 2000 insertions force repeated growth. Rows elsewhere refer to monomials
// by index, so an index must survive each enlargement.
TEST(HashTable, InsertFindEnlargeAndCopy)
{
    stat_t st = make_stat(3, 0, 3);
    ht_t *ht = initialize_basis_hash_table(&st);
    std::mt19937 rng(5);
    std::vector<std::vector<exp_t>> vs;
    std::vector<hi_t> idx;
    for (int i = 0; i < 2000; ++i) {
        auto v = vec(ht, {(int)(rng() % 20), (int)(rng() % 20), (int)(rng() % 20)});
        // Room is made before the first insertion. The second one finds the existing entry, so eld
        // must stay put.
        ensure_hash_table_room(ht, 1);
        const hi_t k = insert_in_hash_table(v.data(), ht);
        const hl_t eld = ht->eld;
        EXPECT_EQ(insert_in_hash_table(v.data(), ht), k);
        EXPECT_EQ(ht->eld, eld);
        vs.push_back(v);
        idx.push_back(k);
    }
    EXPECT_GE(ht->hsz, 2 * ht->esz);
    // Repeats the lookups after the last growth, when the early entries have been rehashed.
    for (size_t i = 0; i < vs.size(); ++i) {
        EXPECT_EQ(insert_in_hash_table(vs[i].data(), ht), idx[i]);
        EXPECT_EQ(hash_of_vector(vs[i].data(), ht), ht->hd[idx[i]].val);
        EXPECT_EQ((deg_t)vs[i][0], ht->hd[idx[i]].deg);
    }
    // The copy must keep the indices too, so rows built against the original stay valid with it.
    ht_t *cp = copy_hash_table(ht, &st);
    for (size_t i = 0; i < vs.size(); i += 7) EXPECT_EQ(insert_in_hash_table(vs[i].data(), cp), idx[i]);
    free_hash_table(&cp);
    free_shared_hash_data(ht);
    free_hash_table(&ht);
}

// If a divides b, each mask bit of a must also be set in b. The masks can then rule out a divisor
// cheaply: 0011 against 1101 leaves bit 0010, so no division is possible.
TEST(HashTable, DivisorMasksAreMonotone)
{
    stat_t st = make_stat(3, 0, 12);
    ht_t *ht = initialize_basis_hash_table(&st);
    std::mt19937 rng(11);
    std::vector<hi_t> idx;
    for (int i = 0; i < 300; ++i) {
        auto v = vec(ht, {(int)(rng() % 9), (int)(rng() % 9), (int)(rng() % 9)});
        idx.push_back(insert_in_hash_table(v.data(), ht));
    }
    calculate_divmask(ht);
    int divisible = 0;
    for (hi_t a : idx)
        for (hi_t b : idx)
            if (vector_divides(ht->ev[a], ht->ev[b], ht->evl)) {
                divisible++;
                EXPECT_EQ(ht->hd[a].sdm & ~ht->hd[b].sdm, 0u);
            }
    // Each of the 300 entries divides itself, so only a larger count proves that the check met
    // pairs of distinct positions.
    EXPECT_GT(divisible, 300);
    auto zero = vec(ht, {0, 0, 0});
    const hi_t z = insert_in_hash_table(zero.data(), ht);
    EXPECT_EQ(ht->hd[z].sdm, 0u);
    free_shared_hash_data(ht);
    free_hash_table(&ht);
}

// The static schedule gives each of eight threads one run of n iterations, so with a full team all
// of them insert the same monomials in the same order and collide often. The 2^16 slots leave room
// for 2^15 entries, enough for 20000 without growth.
TEST(HashTable, ConcurrentInsertionStoresEachMonomialOnce)
{
    stat_t st = make_stat(2, 0, 16);
    ht_t *ht = initialize_basis_hash_table(&st);
    const int n = 20000;
    std::vector<hi_t> got(8 * (size_t)n);
#pragma omp parallel for num_threads(8) schedule(static)
    for (int k = 0; k < 8 * n; ++k) {
        const int i = k % n;
        // The pair (i % 150, i / 150) determines i, so the n vectors are distinct. The first word
        // is their degree.
        std::vector<exp_t> v = {(exp_t)(i % 150 + i / 150), (exp_t)(i % 150), (exp_t)(i / 150)};
        got[k] = check_insert_in_hash_table(v.data(), 0, ht);
    }
    // One more than the monomials stored, since eld starts at 1.
    EXPECT_EQ(ht->eld, (hl_t)n + 1);
    for (int k = n; k < 8 * n; ++k) EXPECT_EQ(got[k], got[k % n]);
    free_shared_hash_data(ht);
    free_hash_table(&ht);
}

TEST(MonomialOrder, ThreeOrdersOnSmallExamples)
{
    const struct { int nev; int mo; std::vector<int> a, b; int sign; } cases[] = {
        {0, 0, {1, 0, 1}, {0, 2, 0}, -1},  // drl: x1*x3 < x2^2
        {0, 0, {0, 0, 3}, {2, 0, 0}, 1},   // drl: x3^3 > x1^2
        {0, 1, {1, 0, 0}, {0, 5, 0}, 1},   // lex: x1 > x2^5
        {0, 1, {1, 0, 1}, {1, 1, 0}, -1},  // lex: x1*x3 < x1*x2
        {1, 0, {1, 0, 0}, {0, 5, 5}, 1},   // block: x1 > x2^5*x3^5
        {1, 0, {1, 0, 1}, {1, 1, 0}, -1},  // block: x1*x3 < x1*x2
    };
    for (auto &c : cases) {
        stat_t st = make_stat(3, c.nev, 8);
        ht_t *ht = initialize_basis_hash_table(&st);
        auto va = vec(ht, c.a), vb = vec(ht, c.b);
        const hi_t a = insert_in_hash_table(va.data(), ht), b = insert_in_hash_table(vb.data(), ht);
        int r = c.nev ? monomial_cmp_be(a, b, ht) : (c.mo ? monomial_cmp_lex(a, b, ht) : monomial_cmp_drl(a, b, ht));
        // Only the sign of a comparator is specified by the test, so it is brought to -1, 0 or 1.
        // The swapped call must give the opposite sign.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        r = c.nev ? monomial_cmp_be(b, a, ht) : (c.mo ? monomial_cmp_lex(b, a, ht) : monomial_cmp_drl(b, a, ht));
        EXPECT_EQ((r > 0) - (r < 0), -c.sign);
        free_shared_hash_data(ht);
        free_hash_table(&ht);
    }
}

TEST(MonomialOrder, RowComparatorsCompareLargeColumnsCorrectly)
{
    // Subtracting unsigned columns would wrap for columns above 2^31.
    hm_t a[ROW_HEADER_WORDS + 1] = {0}, b[ROW_HEADER_WORDS + 1] = {0};
    // As a 32-bit int, 3000000000 - 1 would read as -1294967297 and reverse the order.
    a[ROW_HEADER_WORDS] = 3000000000u;
    b[ROW_HEADER_WORDS] = 1;
    hm_t *pa = a, *pb = b;
    EXPECT_GT(matrix_row_cmp_decreasing(&pa, &pb), 0);
    EXPECT_LT(matrix_row_cmp_increasing(&pa, &pb), 0);
    const len_t x = 3000000000u, y = 2;
    EXPECT_GT(gens_cmp(&x, &y), 0);
}
