// Normal forms against naive division by the reduced basis, and their matrix.
#include "special_util.h"

#include "kelvo/basis.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/nf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

// The first generators of sys form the ideal; the last k are reduced.
struct nf_run {
    engine_run e;
    bs_t *tbr = nullptr;
    int k;
    // The member e is set up first and told that the last k_ generators are to be reduced. The
    // body then runs in a fixed order: core_gba completes the basis, the last k generators are
    // imported into tbr, and core_nf reduces them by that basis. Afterwards the inputs are in
    // hm[0..k-1] of tbr and the normal forms in hm[k..2k-1].
    nf_run(const flat_system &sys, int k_, int threads) : e(sys, k_, threads), k(k_)
    {
        core_gba(&e.bs, &e.bht, &e.st);
        tbr = initialize_basis(e.st);
        const int32_t n = (int32_t)sys.lens.size();
        import_input_data_nf_ff_32(tbr, e.bht, e.st, n - k, n, sys.lens.data(), sys.exps.data(), sys.cfs.data());
        // The counts and the identity map in lmps are filled in by hand, so that the k imported
        // rows all take part in the reduction.
        tbr->ld = tbr->lml = (bl_t)k;
        for (int i = 0; i < k; ++i) tbr->lmps[i] = i;
        // An exponent vector of zeros is the monomial 1, so the rows are reduced as they are,
        // without a multiplier.
        std::vector<exp_t> one(e.bht->evl, 0);
        core_nf(&tbr, &e.bht, &e.st, one.data(), e.bs);
    }
    // The body runs before the member e is destroyed, so the hash table of e still exists while
    // tbr is released.
    ~nf_run() { free_basis(&tbr); }
    naive_poly nf(int i) const
    {
        // A polynomial that reduces to zero has a null row, so the coefficient index may be read
        // only after this check.
        const hm_t *row = tbr->hm[k + i];
        return row_to_naive(row, row ? tbr->cf_32[row[ROW_COEFFS]] : nullptr, e.bht);
    }
    naive_poly input(int i) const
    {
        const hm_t *row = tbr->hm[i];
        return row_to_naive(row, tbr->cf_32[row[ROW_COEFFS]], e.bht);
    }
};

flat_system katsura5(uint32_t p) { return system_mod("katsura-5.p30.ms", p); }

} // namespace

TEST(NormalForm, EqualsNaiveDivisionByTheReducedBasis)
{
    for (uint32_t p : {65521u, 1073741827u}) {
        for (int threads : {1, 8}) {
            flat_system sys = katsura5(p);
            // Taken before the random polynomials are appended: ng + i is then the position of
            // polynomial i in the flat arrays, while r.nf(i) counts from 0.
            const size_t ng = sys.lens.size();
            for (int i = 0; i < 12; ++i) append_random_polynomial(sys, 100 + i, 3 + 2 * i, 2 + i % 5);
            nf_run r(sys, 12, threads);
            const auto ord = order_drl();
            const std::vector<naive_poly> g = listed_to_naive(r.e.bs, r.e.bht);
            for (int i = 0; i < 12; ++i) {
                // The dividend is rebuilt from the flat input and not from the engine's rows, so
                // an error in the import would show up as well.
                const naive_poly f = from_flat(sys.lens, sys.exps, sys.cfs, ng + i, sys.vars.size(), p, ord);
                const naive_poly want = reduce(f, g, p, ord);
                EXPECT_EQ(naive_text(r.nf(i)), naive_text(want)) << "p " << p << " poly " << i;
            }
        }
    }
}

TEST(NormalForm, BasisElementsVanishAndNormalFormsStay)
{
    flat_system sys = katsura5(65521);
    const size_t ng = sys.lens.size();
    append_random_polynomial(sys, 7, 9, 4);
    nf_run first(sys, 1, 1);
    // Basis elements, a generator and a normal form (unnormalised) as the polynomials to reduce.
    flat_system again = katsura5(65521);
    std::vector<std::string> lines = basis_lines(first.e.bs, first.e.bht, sys.vars, 32);
    const naive_poly nf = first.nf(0);
    // A zero form would leave the text f below empty, and there would be nothing to show that a
    // normal form stays as it is.
    ASSERT_FALSE(nf.terms.empty());
    for (const auto &l : lines) append_polynomial(again, l);
    append_polynomial(again, "x0^2+2*x1^2+2*x2^2+2*x3^2+2*x4^2+2*x5^2-x0");
    std::string f;
    for (const auto &t : nf.terms) {
        // Writes the form as text with explicit coefficients and exponents, such as 3*x0^2*x1^1+5;
        // a constant term is its coefficient alone.
        if (!f.empty()) f += '+';
        f += std::to_string(t.second);
        for (size_t v = 0; v < t.first.size(); ++v)
            if (t.first[v]) f += "*" + sys.vars[v] + "^" + std::to_string(t.first[v]);
    }
    append_polynomial(again, f);
    const int k = (int)lines.size() + 2;
    nf_run r(again, k, 1);
    // The basis elements and the generator fill the slots 0 to k - 2 and must all vanish. The last
    // slot holds the earlier normal form, which must come back unchanged.
    for (int i = 0; i + 1 < k; ++i) EXPECT_EQ(r.tbr->hm[k + i], nullptr) << "element " << i;
    EXPECT_EQ(naive_text(r.nf(k - 1)), naive_text(nf));
    (void)ng;
}

TEST(NormalForm, IsLinear)
{
    const uint32_t p = 1073741827;
    flat_system sys = katsura5(p);
    append_random_polynomial(sys, 11, 8, 4);
    append_random_polynomial(sys, 12, 6, 5);
    // a·f + b·g with a = 3, b = p - 5, as one more polynomial.
    const size_t nv = sys.vars.size();
    const size_t ng = sys.lens.size();
    size_t off = 0;
    // Stops two generators early, so off is the index of the first term of f. The loop below then
    // runs through f and g without a break, as they are neighbours in the arrays.
    for (size_t g = 0; g + 2 < ng; ++g) off += sys.lens[g];
    int32_t n = 0;
    for (int which = 0; which < 2; ++which) {
        const int32_t len = sys.lens[ng - 2 + which];
        for (int32_t j = 0; j < len; ++j, ++off) {
            // The product is taken in 64 bits, and the residue is below p = 2^30 + 3, so it fits
            // the int32_t of the flat format. Monomials common to f and g are not merged here and
            // appear twice in the new polynomial.
            const uint64_t c = (uint64_t)sys.cfs[off] * (which == 0 ? 3 : p - 5) % p;
            sys.cfs.push_back((int32_t)c);
            // The source is indexed afresh for each push, since growth may move the array;
            // push_back accepts an element of its own vector.
            for (size_t v = 0; v < nv; ++v) sys.exps.push_back(sys.exps[off * nv + v]);
            n++;
        }
    }
    sys.lens.push_back(n);
    nf_run r(sys, 3, 8);
    const auto ord = order_drl();
    std::map<monomial, uint64_t> acc;
    for (const auto &t : r.nf(0).terms) acc[t.first] = (acc[t.first] + 3 * t.second) % p;
    for (const auto &t : r.nf(1).terms) acc[t.first] = (acc[t.first] + (p - 5) * t.second) % p;
    naive_poly sum;
    for (const auto &kv : acc)
        if (kv.second) sum.terms.push_back(kv);
    // The map iterates by plain vector comparison, so the terms must be put into the decreasing
    // order that naive_poly promises before the texts are compared.
    std::sort(sum.terms.begin(), sum.terms.end(), [&](const auto &a, const auto &b) { return ord(a.first, b.first); });
    EXPECT_EQ(naive_text(r.nf(2)), naive_text(sum));
}

TEST(NormalForm, MatrixHasOneRowPerSlotAlsoForZeroForms)
{
    // The first two polynomials form the ideal and the last three are reduced, so the inputs take
    // slots 0 to 2 and the forms slots 3 to 5.
    flat_system sys = system_of({"x", "y"}, 65521, {"x^2-y", "y^2-1", "x*y+3*x+1", "x^3-x*y", "2*y+5"});
    nf_run r(sys, 3, 1);
    ASSERT_EQ(r.tbr->hm[4], nullptr);  // x^3 - xy = x(x^2 - y) lies in the ideal
    ht_t *sht = initialize_secondary_hash_table(r.e.bht, r.e.st);
    hi_t *hcm = (hi_t *)malloc(sizeof(hi_t));
    mat_t *mat = (mat_t *)calloc(1, sizeof(mat_t));
    get_normal_form_matrix(r.tbr, r.e.bht, 3, r.e.st, &sht, &hcm, &mat);
    ASSERT_EQ(mat->nr, 3u);
    EXPECT_EQ(mat->tr[1][ROW_LENGTH], 0u);
    EXPECT_EQ(mat->tr[0][ROW_LENGTH], r.tbr->hm[3][ROW_LENGTH]);
    // Columns: the union of the supports, decreasing monomials.
    std::set<std::vector<int>> support;
    // Slot 4 is left out because its row is null. The other two forms have the monomials x*y, x, 1
    // and y, 1, whose union gives four columns.
    for (int s : {3, 5})
        for (const auto &t : row_to_naive(r.tbr->hm[s], r.tbr->cf_32[r.tbr->hm[s][ROW_COEFFS]], r.e.bht).terms)
            support.insert(t.first);
    ASSERT_EQ(mat->nc, support.size());
    const auto ord = order_drl();
    for (len_t c = 0; c + 1 < mat->nc; ++c) {
        // The exponents of x and y are at the indices 1 and 2 of an exponent vector; index 0 is
        // not a variable.
        const exp_t *a = sht->ev[hcm[c]], *b = sht->ev[hcm[c + 1]];
        EXPECT_TRUE(ord({a[1], a[2]}, {b[1], b[2]}));
    }
    // The rows, both row arrays, the matrix and the column map are separate allocations that the
    // test has to release itself.
    for (len_t i = 0; i < mat->nr; ++i) free(mat->tr[i]);
    free(mat->tr);
    free(mat->rr);
    free(mat);
    free(hcm);
    free_hash_table(&sht);
}

TEST(NormalForm, RationalImportScalesByTheDenominators)
{
    // 1/2·x + 1/3·y imported over the rationals is 3x + 2y.
    flat_system sys = system_of({"x", "y"}, 65521, {"x^2-y", "y^2"});
    engine_run e(sys, 0, 1);
    bs_t *q = (bs_t *)calloc(1, sizeof(bs_t));
    q->sz = 1;
    q->hm = (hm_t **)calloc(1, sizeof(hm_t *));
    q->lm = (sdm_t *)calloc(1, sizeof(sdm_t));
    q->lmps = (bl_t *)calloc(1, sizeof(bl_t));
    q->red = (int8_t *)calloc(1, 1);
    q->cf_qq = (mpz_t **)calloc(1, sizeof(mpz_t *));
    mpz_t v[4];
    for (auto &z : v) mpz_init(z);
    mpz_set_ui(v[0], 1), mpz_set_ui(v[1], 2), mpz_set_ui(v[2], 1), mpz_set_ui(v[3], 3);
    // Each coefficient is a numerator followed by its denominator. The common denominator of 1/2
    // and 1/3 is 6, which turns them into 3 and 2.
    mpz_t *cfs[4] = {&v[0], &v[1], &v[2], &v[3]};
    const int32_t lens[1] = {2};
    const int32_t exps[4] = {1, 0, 0, 1};
    // The characteristic-0 setting goes into a copy, so the statistics owned by e keep their own
    // value.
    stat_t st = *e.st;
    st.ff_bits = 0;
    import_input_data_nf_qq(q, e.bht, &st, 0, 1, lens, exps, cfs);
    const hm_t *row = q->hm[0];
    ASSERT_EQ(row[ROW_LENGTH], 2u);
    EXPECT_EQ(mpz_get_ui(q->cf_qq[0][0]), 3u);
    EXPECT_EQ(mpz_get_ui(q->cf_qq[0][1]), 2u);
    q->ld = 1;
    free_basis(&q);
    for (auto &z : v) mpz_clear(z);
}

TEST(NormalForm, OtherWidthsEndWithAMessage)
{
    // Without the set-up flag p = 251 stores 8-bit coefficients: a clear refusal, no crash.
    const flat_system sys = system_of({"x", "y"}, 251, {"x^2-y", "x*y"});
    std::vector<int32_t> cfs = sys.cfs;
    bs_t *bs = nullptr;
    ht_t *bht = nullptr;
    stat_t *st = nullptr;
    ASSERT_EQ(initialize_gba_input_data(&bs, &bht, &st, sys.lens.data(), sys.exps.data(), cfs.data(), 251, 0, 0, 2, 2,
                                        1, 12, 1, 0, 0, 2, 0, 1, 0, 0),
              1);
    EXPECT_EQ(st->ff_bits, 8);
    bs_t *tbr = initialize_basis(st);
    std::vector<exp_t> one(bht->evl, 0);
    // The statement runs in a child process, which is the one that exits. The parent still owns
    // the tables and bases and frees them below.
    EXPECT_EXIT(core_nf(&tbr, &bht, &st, one.data(), bs), ::testing::ExitedWithCode(1), "needs 32-bit coefficients");
    free_basis(&tbr);
    free_basis(&bs);
    free_shared_hash_data(bht);
    free_hash_table(&bht);
    free(st);
    // With it, p = 251 works (17-bit kernels on 32-bit coefficients).
    flat_system s2 = system_of({"x", "y"}, 251, {"x^2-y", "y^2-1", "x^3+5*y+7"});
    nf_run r(s2, 1, 1);
    EXPECT_EQ(r.e.st->ff_bits, 32);
    const auto ord = order_drl();
    // Generator 2 is the one polynomial to reduce; the two before it form the ideal.
    const naive_poly f = from_flat(s2.lens, s2.exps, s2.cfs, 2, 2, 251, ord);
    EXPECT_EQ(naive_text(r.nf(0)), naive_text(reduce(f, listed_to_naive(r.e.bs, r.e.bht), 251, ord)));
}
