/*
 * Checks the statistics record: what a copy for another prime keeps or recomputes, which lines the
 * printed tables contain, and that the clock does not run backwards. Printed text is captured
 * through a memory stream and searched for fragments, and the tests that need a record allocate
 * and free their own.
 */
#include "kelvo/data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

static std::string capture(void (*printer)(FILE *, const stat_t *), const stat_t *st)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    printer(f, st);
    // The buffer and its length are only settled once the stream is flushed or closed, so this
    // must come before the string is built; the buffer then belongs to the caller.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(Statistics, CopyDerivesWidthFromPrime)
{
    stat_t *g = initialize_statistics();
    g->fc = 7;
    // Starts from a width and a count that a plain copy would carry over, so the checks below see
    // whether they are replaced.
    g->ff_bits = 8;
    g->application_nr_red = 5;
    g->num_pairsred = 11;
    // The values 255 and 256 are not primes; they mark the step from 8 to 16 bits, and 0 gives
    // width 0.
    const struct { uint32_t p; int32_t bits; } cases[] = {
        {65537, 32}, {65521, 16}, {251, 8}, {0, 0}, {4294967291u, 32}, {255, 8}, {256, 16}};
    for (auto c : cases) {
        stat_t *s = copy_statistics(g, c.p);
        EXPECT_EQ(s->fc, c.p);
        EXPECT_EQ(s->ff_bits, c.bits) << c.p;
        EXPECT_EQ(s->application_nr_red, 0u);
        EXPECT_EQ(s->num_pairsred, 11);
        free(s);
    }
    EXPECT_EQ(g->fc, 7u);
    EXPECT_EQ(g->application_nr_red, 5u);
    free(g);
}

TEST(Statistics, InitialTableOffAllAndSize)
{
    stat_t *st = initialize_statistics();
    // The largest 32-bit signed value stands for no limit and is printed as OFF or ALL.
    st->reset_ht = 2147483647;
    st->mnsel = 2147483647;
    st->init_hts = 17;
    std::string s = capture(print_initial_statistics, st);
    EXPECT_NE(s.find("basis hash table resetting     OFF\n"), std::string::npos);
    EXPECT_NE(s.find("max pair selection             ALL\n"), std::string::npos);
    EXPECT_NE(s.find("initial hash table size     131072 (2^17)\n"), std::string::npos);
    EXPECT_NE(s.find("monomial order                 DRL\n"), std::string::npos);
    st->mo = 1;
    st->nev = 2;
    s = capture(print_initial_statistics, st);
    EXPECT_EQ(s.find("monomial order"), std::string::npos);
    free(st);
}

TEST(Statistics, FinalTableOmitsOptionalLines)
{
    stat_t *st = initialize_statistics();
    st->reduce_gb = 0;
    st->reset_ht = 2147483647;
    std::string s = capture(print_final_statistics, st);
    EXPECT_EQ(s.find("reduce gb"), std::string::npos);
    EXPECT_EQ(s.find("rht "), std::string::npos);
    st->reduce_gb = 1;
    st->reset_ht = 3;
    s = capture(print_final_statistics, st);
    EXPECT_NE(s.find("reduce gb    "), std::string::npos);
    EXPECT_NE(s.find("rht          "), std::string::npos);
    free(st);
}

TEST(Statistics, RealtimeAdvances)
{
    double a = realtime();
    double b = realtime();
    // Two readings may coincide when the clock is coarse, so equality is allowed.
    EXPECT_GE(b, a);
    EXPECT_GT(a, 0.0);
}
