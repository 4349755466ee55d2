// The store of a lifted basis: residues of a basis modulo p go to the slots of their
// staircase monomials, and a basis that does not fit makes the prime unusable.
#include "kelvo/basis.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "tarvik/gb_modpoly.h"
#include "tarvik/system_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The reduced basis of a prime-field system, with its table.
struct ff_basis {
    bs_t *bs = nullptr;
    ht_t *ht = nullptr;
    stat_t *st = nullptr;
    explicit ff_basis(const std::string &text)
    {
        data_gens_ff_t *g = allocate_data_gens();
        system_file_error_t err;
        EXPECT_EQ(parse_system_text(text.data(), text.size(), g, &err), 0);
        EXPECT_EQ(initialize_gba_input_data(&bs, &ht, &st, g->lens, g->exps, g->cfs, (uint32_t)g->field_char, 0, 0,
                                            g->nvars, g->ngens, 0, 12, 1, 0, 0, 2, 0, 1, 0, 0),
                  1);
        core_gba(&bs, &ht, &st);
        free_data_gens(&g);
    }
    ~ff_basis()
    {
        free_basis(&bs);
        free_shared_hash_data(ht);
        free_hash_table(&ht);
        free(st);
    }
};

static int32_t *copy_of(std::initializer_list<int32_t> v)
{
    int32_t *a = (int32_t *)malloc(v.size() * sizeof(int32_t));
    std::copy(v.begin(), v.end(), a);
    return a;
}

TEST(LiftedBasisStore, ResiduesGoToTheirStaircaseSlots)
{
    // Basis x + 2y + 3, y^2 + 5 modulo 65521: staircase 1, y.
    ff_basis b("x,y\n65521\nx+2*y+3,\ny^2+5\n");
    const int32_t lms[] = {1, 0, 0, 2};
    const uint32_t lens[] = {2, 2};
    gb_modpoly_t s;
    gb_modpoly_init(s, 3, lens, 2, 2, lms, copy_of({0, 0, 0, 1}));
    int32_t mgb[2];
    ASSERT_EQ(modpgbs_set(s, b.bs, b.ht, 65521, s->mb, 2, mgb, 0, 0), 1);
    EXPECT_EQ(s->nprimes, 1u);
    EXPECT_EQ(modpoly_residue(s, 0, 0, 0), 3u);
    EXPECT_EQ(modpoly_residue(s, 0, 1, 0), 2u);
    EXPECT_EQ(modpoly_residue(s, 1, 0, 0), 5u);
    EXPECT_EQ(modpoly_residue(s, 1, 1, 0), 0u);
    gb_modpoly_realloc(s, 4, 0);
    EXPECT_EQ(s->alloc, 7u);
    EXPECT_EQ(modpoly_residue(s, 0, 1, 0), 2u);
    EXPECT_EQ(modpoly_residue(s, 0, 1, 6), 0u);
    EXPECT_EQ(max_bit_size_gb(s), 1);
    gb_modpoly_clear(s);
}

TEST(LiftedBasisStore, BasisThatDoesNotFitIsRefused)
{
    ff_basis b("x,y\n65521\nx+2*y+3,\ny^2+5\n");
    int32_t mgb[2];
    {
        // The tail monomial y is no staircase monomial: the walk ends below slot 0.
        const int32_t lms[] = {1, 0, 0, 2};
        const uint32_t lens[] = {2, 2};
        gb_modpoly_t s;
        gb_modpoly_init(s, 3, lens, 2, 2, lms, copy_of({0, 0, 1, 0}));
        EXPECT_EQ(modpgbs_set(s, b.bs, b.ht, 65521, s->mb, 2, mgb, 0, 0), 0);
        EXPECT_EQ(s->nprimes, 0u);
        gb_modpoly_clear(s);
    }
    {
        // A third element that the basis does not have.
        const int32_t lms[] = {1, 0, 0, 2, 0, 3};
        const uint32_t lens[] = {2, 2, 2};
        gb_modpoly_t s;
        gb_modpoly_init(s, 3, lens, 2, 3, lms, copy_of({0, 0, 0, 1}));
        EXPECT_EQ(modpgbs_set(s, b.bs, b.ht, 65521, s->mb, 2, mgb, 0, 0), 0);
        EXPECT_EQ(s->nprimes, 0u);
        gb_modpoly_clear(s);
    }
}
