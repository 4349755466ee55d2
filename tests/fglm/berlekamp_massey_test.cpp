// The Berlekamp-Massey reduction against FLINT's object, and the minimal polynomial of
// the Krylov sequence against the minimal polynomial of the matrix.
#include "fglm_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs the library's reduction and its copies of the object routines next to FLINT's on identical
// input, comparing the point count and the polynomials R0, R1, V0 and V1 without scaling them. The
// helpers supply the data: a linear recurrence with optional noise, or 2D Krylov terms of a
// matrix, which are reduced to a monic generator. That generator is compared with the minimal
// polynomial computed from the matrix itself. Each test draws from one engine with a fixed seed,
// so inserting a case shifts the random data of the later ones.
void expect_same_state(const nmod_berlekamp_massey_t a, const nmod_berlekamp_massey_t b,
                       const std::string &what)
{
    EXPECT_EQ(a->npoints, b->npoints) << what;
    EXPECT_TRUE(nmod_poly_equal(a->R0, b->R0)) << what;
    EXPECT_TRUE(nmod_poly_equal(a->R1, b->R1)) << what;
    EXPECT_TRUE(nmod_poly_equal(a->V0, b->V0)) << what;
    EXPECT_TRUE(nmod_poly_equal(a->V1, b->V1)) << what;
}

// A sequence of linear complexity L (random recurrence) followed by noise, so that
// both the short Euclidean loop and the half-gcd branch are taken.
u64vec sequence(std::mt19937_64 &rng, size_t length, size_t L, size_t noisy_from, uint64_t p)
{
    u64vec rec(L), s(length);
    for (auto &c : rec) c = rng() % p;
    for (size_t k = 0; k < length; k++) {
        if (k < L || k >= noisy_from) {
            s[k] = rng() % p;
            continue;
        }
        uint64_t v = 0;
        // rec[0] multiplies the oldest of the L preceding terms: with L = 2, s[2] = rec[0]*s[0] +
        // rec[1]*s[1]. Reducing after each addition keeps v below p.
        for (size_t j = 0; j < L; j++) v = (v + mulmod(rec[j], s[k - L + j], p)) % p;
        s[k] = v;
    }
    return s;
}

// Krylov sequence of a matrix from a random start vector, through the library.
u64vec krylov_points(std::mt19937_64 &rng, const sp_matfglm_t *m, int threads)
{
    const szmat_t D = m->ncols;
    fglm_data_t *data = allocate_fglm_data(m->nrows, D, 1);
    for (szmat_t i = 0; i < D; i++) data->vecinit[i] = (CF_t)(rng() % m->charac);
    // The first term is set here by hand; the loop after the run compares res with pts at all 2D
    // positions, this one included.
    data->res[0] = data->vecinit[0];
    const stat_t st = make_stat(threads);
    generate_sequence_verif(m, data, 1, D, nullptr, nullptr, 1, m->charac, &st);
    // Copied out while data is still allocated. 2D terms are enough to determine a recurrence of
    // order at most D.
    u64vec pts(data->pts, data->pts + 2 * D);
    for (szmat_t k = 0; k < 2 * D; k++) EXPECT_EQ(data->res[k], pts[k]);
    free_fglm_data(data);
    return pts;
}

// Feeds all points at once, reduces, and scales V1 to leading coefficient 1, because a generator
// is determined only up to a nonzero factor. For example 1, 2, 4, 8 modulo 101 gives x - 2.
u64vec monic_generator(const u64vec &pts, uint64_t p)
{
    nmod_berlekamp_massey_t B;
    nmod_berlekamp_massey_init(B, p);
    nmod_berlekamp_massey_add_points(B, pts.data(), (slong)pts.size());
    nmod_em_gcd(B, 0);
    nmod_poly_make_monic(B->V1, B->V1);
    u64vec c = coeffs_of(B->V1);
    nmod_berlekamp_massey_clear(B);
    return c;
}

} // namespace

TEST(FglmBerlekampMassey, ReductionEqualsFlintReduce)
{
    std::mt19937_64 rng(3);
    // A chunk smaller than the length makes the reduction resume from an earlier state: 200 points
    // in chunks of 7 take 29 rounds, the last with 4 points. The case with noise from 300 on
    // breaks a recurrence of order 30 that had already settled.
    struct { size_t length, L, noisy_from; uint64_t p; size_t chunk; } cases[] = {
        {1, 1, 1, 101, 1},        {2, 1, 2, 101, 1},          {9, 4, 9, 7, 3},
        {40, 20, 40, 65521, 40},  {200, 100, 200, 65521, 7},  {400, 30, 400, 1073741827, 400},
        {400, 30, 300, 1073741827, 50}, {1000, 500, 1000, 1518500183, 1000},
        {1200, 90, 1200, 1518500183, 137}, {64, 32, 64, 2, 64}};
    for (auto c : cases) {
        const u64vec s = sequence(rng, c.length, c.L, c.noisy_from, c.p);
        nmod_berlekamp_massey_t mine, theirs;
        nmod_berlekamp_massey_init(mine, c.p);
        nmod_berlekamp_massey_init(theirs, c.p);
        for (size_t at = 0; at < s.size(); at += c.chunk) {
            const slong q = (slong)std::min(c.chunk, s.size() - at);
            nmod_berlekamp_massey_add_points(mine, s.data() + at, q);
            nmod_berlekamp_massey_add_points(theirs, s.data() + at, q);
            // Both return values are compared as well as the states, after every chunk, so a
            // divergence is reported at the offset where it first appears.
            const int a = nmod_em_gcd(mine, 0);
            const int b = nmod_berlekamp_massey_reduce(theirs);
            const std::string what = "length " + std::to_string(c.length) + " at " + std::to_string(at);
            EXPECT_EQ(a, b) << what;
            expect_same_state(mine, theirs, what);
        }
        nmod_berlekamp_massey_clear(mine);
        nmod_berlekamp_massey_clear(theirs);
    }
}

// The change of ordering feeds its 2D terms as 2D - 1 and then one (the first reduction
// serves the Hankel inverse). A sequence of linear complexity at most D, as every Krylov
// sequence of a D x D matrix is, has one generator of its 2D terms: both ways give it.
TEST(FglmBerlekampMassey, GeneratorDoesNotDependOnHowThePointsAreFed)
{
    std::mt19937_64 rng(11);
    struct { size_t D, L; uint64_t p; size_t zeros; } cases[] = {
        {1, 1, 101, 0},   {2, 2, 7, 0},     {5, 3, 65521, 0},          {30, 30, 65521, 0},
        {64, 64, 2, 0},   {100, 40, 1073741827, 0}, {300, 300, 1518500183, 0}, {512, 511, 1073741827, 0},
        {40, 12, 65521, 5}, {200, 150, 1073741827, 149}, {20, 0, 101, 0}};
    for (auto c : cases)
        for (int rep = 0; rep < 3; rep++) {
            u64vec s = sequence(rng, 2 * c.D, c.L, 2 * c.D, c.p);
            if (c.L == 0) std::fill(s.begin(), s.end(), 0);
            if (c.zeros > 0) {
                // leading zeros, then the recurrence taken up again from a 1
                u64vec rec(c.L);
                for (auto &x : rec) x = rng() % c.p;
                for (size_t k = 0; k < s.size(); k++) {
                    if (k < c.L) {
                        // With L = 12 and zeros = 5, terms 0 to 4 are 0, term 5 is 1 and terms 6
                        // to 11 are random. A first nonzero term at index z forces a complexity of
                        // at least z + 1, so the case with 149 zeros and L = 150 has complexity
                        // exactly 150.
                        s[k] = k < c.zeros ? 0 : (k == c.zeros ? 1 : rng() % c.p);
                        continue;
                    }
                    uint64_t v = 0;
                    for (size_t j = 0; j < c.L; j++) v = (v + mulmod(rec[j], s[k - c.L + j], c.p)) % c.p;
                    s[k] = v;
                }
            }
            nmod_berlekamp_massey_t whole, split;
            nmod_berlekamp_massey_init(whole, c.p);
            nmod_berlekamp_massey_init(split, c.p);
            nmod_berlekamp_massey_add_points(whole, s.data(), (slong)s.size());
            nmod_berlekamp_massey_reduce(whole);
            nmod_berlekamp_massey_add_points(split, s.data(), (slong)s.size() - 1);
            nmod_berlekamp_massey_reduce(split);
            // When the complexity equals D, 2D - 1 terms do not yet single out one generator; this
            // last term does. For D = 1 the ratio s[1]/s[0] is known only now. The second
            // reduction must therefore continue correctly from the state left by the first.
            nmod_berlekamp_massey_add_points(split, s.data() + s.size() - 1, 1);
            nmod_berlekamp_massey_reduce(split);
            // Only the generators up to a unit have to agree here, so both are normalised first,
            // and the remaining state is not compared.
            nmod_poly_make_monic(whole->V1, whole->V1);
            nmod_poly_make_monic(split->V1, split->V1);
            EXPECT_TRUE(nmod_poly_equal(whole->V1, split->V1))
                << "D=" << c.D << " L=" << c.L << " p=" << c.p << " rep=" << rep;
            nmod_berlekamp_massey_clear(whole);
            nmod_berlekamp_massey_clear(split);
        }
}

TEST(FglmBerlekampMassey, CopiesOfObjectRoutinesBehaveLikeFlint)
{
    std::mt19937_64 rng(8);
    const uint64_t p = 65521;
    nmod_berlekamp_massey_t mine, theirs;
    nmod_berlekamp_massey_init_modif(mine, p);
    nmod_berlekamp_massey_init(theirs, p);
    const u64vec s = sequence(rng, 60, 12, 60, p);
    nmod_berlekamp_massey_add_points_modif(mine, s.data(), 30);
    nmod_berlekamp_massey_add_points(theirs, s.data(), 30);
    // The zeros and the 17 follow the first 30 terms without a reduction in between, so the single
    // reduction below has to absorb all 34 points, whichever routine added them.
    nmod_berlekamp_massey_add_zeros_modif(mine, 3);
    nmod_berlekamp_massey_add_zeros(theirs, 3);
    nmod_berlekamp_massey_add_point_modif(mine, 17);
    nmod_berlekamp_massey_add_point(theirs, 17);
    EXPECT_EQ(nmod_berlekamp_massey_reduce_modif(mine), nmod_berlekamp_massey_reduce(theirs));
    expect_same_state(mine, theirs, "after reduce");
    // Fatal on a mismatch, so that the memcmp does not read past the shorter array.
    ASSERT_EQ(mine->points->length, theirs->points->length);
    EXPECT_EQ(0, memcmp(mine->points->coeffs, theirs->points->coeffs, 34 * sizeof(mp_limb_t)));

    testing::internal::CaptureStdout();
    nmod_berlekamp_massey_print_modif(mine);
    // Flushed before the capture is read, so that text still buffered by stdio is part of the
    // compared string.
    fflush(stdout);
    const std::string a = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    nmod_berlekamp_massey_print(theirs);
    fflush(stdout);
    EXPECT_EQ(a, testing::internal::GetCapturedStdout());

    // The points are residues modulo the old prime and mean nothing modulo 101, so the change must
    // empty the object and also carry the new modulus into its polynomials.
    nmod_berlekamp_massey_set_prime_modif(mine, 101);
    nmod_berlekamp_massey_set_prime(theirs, 101);
    expect_same_state(mine, theirs, "after set_prime");
    EXPECT_EQ(mine->points->length, 0);
    EXPECT_EQ(mine->V1->mod.n, 101u);
    nmod_berlekamp_massey_start_over_modif(mine);
    nmod_berlekamp_massey_start_over(theirs);
    expect_same_state(mine, theirs, "after start_over");
    nmod_berlekamp_massey_clear_modif(mine);
    nmod_berlekamp_massey_clear(theirs);
}

TEST(FglmBerlekampMassey, ReversalHelpers)
{
    nmod_poly_t a, b;
    nmod_poly_init(a, 101);
    nmod_poly_init(b, 101);
    set_poly(a, {1, 2, 3});
    // Coefficient i moves to position length - 1 - i: with length 5 the coefficients 1, 2, 3 land
    // at 4, 3, 2 and zeros fill the bottom. The shorter length 2 below drops the 3 before
    // reversing.
    mirror_poly_solve(b, a, 5);
    EXPECT_EQ(coeffs_of(b), (u64vec{0, 0, 3, 2, 1}));
    mirror_poly_solve(b, a, 2);
    EXPECT_EQ(coeffs_of(b), (u64vec{2, 1}));
    // Input and output are the same polynomial here, so coefficients must not be overwritten
    // before they are read.
    mirror_poly_solve(a, a, 4);
    EXPECT_EQ(coeffs_of(a), (u64vec{0, 3, 2, 1}));
    // Reversing 0, 3, 2, 1 gives 1, 2, 3, 0, and the leading zero has to be stripped for the
    // polynomial to be normalised with length 3.
    mirror_poly_inplace(a);
    EXPECT_EQ(coeffs_of(a), (u64vec{1, 2, 3}));
    nmod_poly_clear(a);
    nmod_poly_clear(b);

    nmod_berlekamp_massey_t B;
    nmod_berlekamp_massey_init(B, 101);
    const u64vec pts = {1, 2, 3, 4, 5};
    nmod_berlekamp_massey_add_points(B, pts.data(), 5);
    // Only the first 4 of the 5 points are reversed; the last one stays in place.
    mirror_points(B, 4);
    EXPECT_EQ(u64vec(B->points->coeffs, B->points->coeffs + 5), (u64vec{4, 3, 2, 1, 5}));
    nmod_berlekamp_massey_clear(B);
}

// The generator of l(t^k), k < 2D, is the minimal polynomial of the matrix, for random
// matrices of the layout (dense rows anywhere, trailing zeros) and for algebras whose
// minimal polynomial is not squarefree or of degree below D.
TEST(FglmBerlekampMassey, SequenceGeneratorIsMatrixMinimalPolynomial)
{
    std::mt19937_64 rng(21);
    struct { szmat_t D, nrows; mod_t p; bool dst; } layouts[] = {
        {1, 1, 65521, false}, {2, 1, 1073741827, false}, {12, 3, 1073741827, true},
        {50, 5, 1518500183, true}, {120, 40, 65521, true}, {200, 10, 1073741827, false}};
    for (auto c : layouts) {
        sp_matfglm_t *m = random_layout_matrix(rng, c.D, c.nrows, c.p, c.dst);
        const u64vec want = matrix_minpoly(m);
        // Each thread count gets a new random start vector, so the sequences differ while the
        // generator must not. An unlucky start could give a proper divisor of the minimal
        // polynomial; the fixed seed keeps the outcome repeatable.
        for (int threads : {1, 3}) EXPECT_EQ(monic_generator(krylov_points(rng, m, threads), c.p), want) << c.D;
        free_matrix(m);
    }

    const mod_t p = 1073741827;
    // Two points sharing the last coordinate and a double point along t.
    std::vector<u64vec> pts = random_points(rng, 6, 2, p);
    // Seven points now have only six values of the last coordinate, so the minimal polynomial has
    // degree 6, one below the dimension, and simple roots.
    pts.push_back({pts[0][0] + 1, pts[0][1]});
    std::vector<functional_t> fat = evaluations(random_points(rng, 5, 2, p));
    // The direction {3, 1} has a nonzero last entry, which makes the root at the first point
    // double: four simple roots and one double root give degree 6.
    fat.push_back({fat[0].point, {3, 1}});
    struct { std::vector<functional_t> fun; slong degree; bool squarefree; } algebras[] = {
        {evaluations(pts), 6, true}, {fat, 6, false}};
    for (const auto &a : algebras) {
        fglm_case_t cs;
        ASSERT_TRUE(build_case(cs, a.fun, 2, p));
        const u64vec want = matrix_minpoly(cs.matrix);
        // The degree and squarefree checks confirm that the reference polynomial has the intended
        // shape, before the generator is compared with it.
        EXPECT_EQ((slong)want.size() - 1, a.degree);
        nmod_poly_t f;
        nmod_poly_init(f, p);
        set_poly(f, want);
        EXPECT_EQ(nmod_poly_is_squarefree(f), a.squarefree);
        nmod_poly_clear(f);
        EXPECT_EQ(monic_generator(krylov_points(rng, cs.matrix, 2), p), want);
    }
}
