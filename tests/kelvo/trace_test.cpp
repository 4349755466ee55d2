// The tracer: a trace learned at one prime replays, at further primes, exactly the basis
// that a full run gives; primes that behave differently are rejected.
#include "engine_util.h"

#include "kelvo/basis.h"
#include "kelvo/engine_input.h"
#include "kelvo/engine_ops.h"
#include "kelvo/f4.h"
#include "kelvo/hash.h"
#include "kelvo/import.h"
#include "kelvo/params.h"
#include "kelvo/replay_layout.h"
#include "kelvo/trace.h"
#include "kelvo/width.h"
#include "tarvik/system_file.h"

#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <stdexcept>

// An input over the rationals, imported, sorted and made primitive, with the tracer's table.
struct rational_input : engine_input {
    // Copied from the parsed file because basis_lines needs the names after the loaders have freed
    // that data.
    std::vector<std::string> vars;
};

static void import_rational(rational_input &in, data_gens_ff_t *g, int threads)
{
    for (int i = 0; i < g->nvars; ++i) in.vars.push_back(g->vnames[i]);
    engine_options o = engine_options_of(0, 0, 0, g->nvars, g->ngens, 0, 12, threads, 0, 0, 2, 0, 1, 0, 0);
    o.trace = true;
    o.prime_start = 1073741824u;
    o.nr_primes = 1;
    // A failed ASSERT leaves only this helper, and works only in functions returning void, which
    // is why results are passed back through in.
    ASSERT_EQ(set_up_engine_input(in, o, g->lens, g->exps, g->mpz_cfs), 1);
    prepare_engine_input(in);
}

static void load_rational(rational_input &in, const std::string &text, int threads = 1)
{
    data_gens_ff_t *g = allocate_data_gens();
    system_file_error_t err;
    ASSERT_EQ(parse_system_text(text.data(), text.size(), g, &err), 0) << err.err_text;
    import_rational(in, g, threads);
    free_data_gens(&g);
}

static void load_rational_file(rational_input &in, const std::string &path, int threads = 1)
{
    data_gens_ff_t *g = allocate_data_gens();
    system_file_error_t err;
    ASSERT_EQ(load_system_file(path.c_str(), g, &err), 0) << err.err_text;
    import_rational(in, g, threads);
    free_data_gens(&g);
}

static std::vector<std::string> lines(const bs_t *bs, const ht_t *ht, const rational_input &in, uint32_t p)
{
    // The width follows from p and selects the coefficient array to read, so p must be the prime
    // that bs was computed at.
    return basis_lines(bs, ht, in.vars, coefficient_width(p));
}

// The primes after start that divide no input coefficient.
static std::vector<uint32_t> lucky_primes_after(const rational_input &in, uint32_t start, len_t n)
{
    primes_t *lp = (primes_t *)calloc(1, sizeof(primes_t));
    generate_lucky_primes(lp, in.bs, start, n);
    // The primes are copied into the vector before their record is released.
    std::vector<uint32_t> out(lp->p, lp->p + lp->ld);
    free_lucky_primes(&lp);
    return out;
}

static std::vector<std::string> full_run(const rational_input &in, uint32_t p)
{
    // The function pointers are global and depend on the prime, so they must be set before the
    // run, and they stay set afterwards.
    reset_function_pointers(p, 2);
    // The run works on its own copy of the table, which leaves in.bht as it was for the replays
    // that follow. The rows of bs index this copy, so the lines are made before it is freed.
    ht_t *ht = copy_hash_table(in.bht, in.st);
    bs_t *bs = modular_f4(in.bs, ht, in.st, p);
    std::vector<std::string> out = lines(bs, ht, in, p);
    free_basis(&bs);
    free_hash_table(&ht);
    return out;
}

TEST(Tracer, LearnedBasisMatchesReferenceAndReplaysMatchFullRuns)
{
    // The 16- and 8-bit cases start well below their learning prime, because 65521 and 251 are the
    // largest primes of their widths and nothing usable would follow them.
    const struct { const char *name; uint32_t learn; const char *ref; uint32_t from; int replays; } cases[] = {
        {"katsura-6", 1073741827u, "gb/katsura-6.p30.gb", 1073741827u, 50},
        {"cyclic-5", 1073741827u, "gb/cyclic-5.p30.gb", 1073741827u, 50},
        {"rand-n3-d3", 1073741827u, "gb/rand-n3-d3.p30.gb", 1073741827u, 50},
        {"noon-5", 1073741827u, "gb/noon-5.p30.gb", 1073741827u, 20},
        {"katsura-5", 65521, "gb/katsura-5.p16.gb", 40000, 20},
        {"cyclic-5", 251, "gb/cyclic-5.p8.gb", 150, 10},
    };
    for (auto &c : cases) {
        rational_input in;
        load_rational_file(in, test_data(std::string("systems/") + c.name + ".q.ms"));
        trace_t *trace = initialize_trace();
        // Learning uses in.bht itself, not a copy, so the learned rows are read through in.bht.
        bs_t *learned = f4_trace_learning_phase(trace, in.tht, in.bs, in.bht, in.st, c.learn);
        ASSERT_NE(learned, nullptr);
        EXPECT_EQ(lines(learned, in.bht, in, c.learn), read_reference_basis(test_data(c.ref))) << c.name;
        free_basis(&learned);
        // Replays stay in the learning prime's width class.
        int replayed = 0;
        for (uint32_t p : lucky_primes_after(in, c.from, c.replays)) {
            // Leaving the loop instead of skipping the prime relies on the primes coming in
            // increasing order.
            if (coefficient_width(p) > coefficient_width(c.learn)) break;
            if (p == c.learn) continue;
            const std::vector<std::string> want = full_run(in, p);
            // This has to follow full_run, which points the same global pointers at the routines
            // of an ordinary run.
            reset_trace_function_pointers(p);
            // A fresh copy per prime keeps monomials entered by one replay out of the next.
            ht_t *lbht = copy_hash_table(in.bht, in.st);
            testing::internal::CaptureStderr();
            bs_t *bs = f4_trace_application_phase(trace, in.tht, in.bs, lbht, in.st, p);
            testing::internal::GetCapturedStderr();
            // Small primes may be unlucky: a rejected prime is fine, a wrong basis is not.
            if (bs != nullptr) {
                EXPECT_EQ(lines(bs, lbht, in, p), want) << c.name << " at " << p;
                replayed++;
            }
            free_basis(&bs);
            free_hash_table(&lbht);
        }
        // Without this the case would pass even if all its primes were rejected.
        EXPECT_GT(replayed, 0) << c.name;
        free_trace(&trace);
    }
}

TEST(Tracer, UnluckyPrimesAreRejectedAndTheNextOneWorks)
{
    // Modulo 1073741827 the two generators agree: the replayed row reduces to zero.
    rational_input in;
    // The difference of the generators is a multiple of y^2. Its coefficient, up to sign, is 38
    // modulo 1073741789 and -4 modulo 1073741831, so it survives at both of these primes.
    load_rational(in, "x,y\n0\nx*y-1,\nx*y-1-1073741827*y^2\n");
    trace_t *trace = initialize_trace();
    bs_t *learned = f4_trace_learning_phase(trace, in.tht, in.bs, in.bht, in.st, 1073741789u);
    ASSERT_NE(learned, nullptr);
    // The rejection below comes from a replayed row, so the trace must hold at least one step.
    EXPECT_GT(trace->ltd, 0u);
    // Lines from different primes can be compared here: x*y-1 and y^2 give y and then 1, so at
    // both good primes the ideal is the whole ring.
    const std::vector<std::string> want = lines(learned, in.bht, in, 1073741789u);
    free_basis(&learned);
    reset_trace_function_pointers(1073741827u);
    ht_t *lbht = copy_hash_table(in.bht, in.st);
    testing::internal::CaptureStderr();
    bs_t *bad = f4_trace_application_phase(trace, in.tht, in.bs, lbht, in.st, 1073741827u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad, nullptr);
    EXPECT_NE(err.find("Unlucky prime detected, row reduced to zero."), std::string::npos) << err;
    // Uses the same trace and table as the failed replay, so a rejection must leave both fit for
    // use.
    bs_t *good = f4_trace_application_phase(trace, in.tht, in.bs, lbht, in.st, 1073741831u);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(lines(good, lbht, in, 1073741831u), want);
    free_basis(&good);
    free_hash_table(&lbht);
    free_trace(&trace);
}

TEST(Tracer, PrimeDividingALeadingCoefficientIsRejected)
{
    rational_input in;
    // The coefficient of x^2 is 38 at the learning prime and 0 at the replay prime, where the
    // first generator shrinks to y and has another leading monomial.
    load_rational(in, "x,y\n0\n1073741827*x^2+y,\nx*y-1\n");
    trace_t *trace = initialize_trace();
    bs_t *learned = f4_trace_learning_phase(trace, in.tht, in.bs, in.bht, in.st, 1073741789u);
    ASSERT_NE(learned, nullptr);
    free_basis(&learned);
    reset_trace_function_pointers(1073741827u);
    ht_t *lbht = copy_hash_table(in.bht, in.st);
    testing::internal::CaptureStderr();
    EXPECT_EQ(f4_trace_application_phase(trace, in.tht, in.bs, lbht, in.st, 1073741827u), nullptr);
    testing::internal::GetCapturedStderr();
    free_hash_table(&lbht);
    free_trace(&trace);
}

TEST(Tracer, CorruptTraceIsRejectedNotReadOutOfRange)
{
    rational_input in;
    load_rational_file(in, test_data("systems/katsura-5.q.ms"));
    trace_t *trace = initialize_trace();
    bs_t *learned = f4_trace_learning_phase(trace, in.tht, in.bs, in.bht, in.st, 1073741827u);
    free_basis(&learned);
    // The code below writes into step 1, so at least two steps must have been recorded.
    ASSERT_GT(trace->ltd, 1u);
    const len_t saved = trace->td[1].rri[0];
    // One index is merely too large and the other is the largest value of the type, where a bounds
    // check that adds to the index could wrap around.
    for (len_t bad : {(len_t)100000, (len_t)UINT32_MAX}) {
        trace->td[1].rri[0] = bad;
        reset_trace_function_pointers(1073741831u);
        ht_t *lbht = copy_hash_table(in.bht, in.st);
        testing::internal::CaptureStderr();
        EXPECT_EQ(f4_trace_application_phase(trace, in.tht, in.bs, lbht, in.st, 1073741831u), nullptr);
        testing::internal::GetCapturedStderr();
        free_hash_table(&lbht);
    }
    // The first entry is restored so that the next rejection can only come from the damaged tri
    // entry.
    trace->td[1].rri[0] = saved;
    // Points past the entries in use in the tracer's table, eld being its load.
    trace->td[1].tri[1] = (len_t)in.tht->eld + 5;
    ht_t *lbht = copy_hash_table(in.bht, in.st);
    testing::internal::CaptureStderr();
    EXPECT_EQ(f4_trace_application_phase(trace, in.tht, in.bs, lbht, in.st, 1073741831u), nullptr);
    testing::internal::GetCapturedStderr();
    free_hash_table(&lbht);
    free_trace(&trace);
}

TEST(Tracer, ParallelReplaysOfCopiedTracesMatchSequentialOnes)
{
    rational_input in;
    load_rational_file(in, test_data("systems/katsura-6.q.ms"), 2);
    trace_t *trace = initialize_trace();
    bs_t *learned = f4_trace_learning_phase(trace, in.tht, in.bs, in.bht, in.st, 1073741827u);
    free_basis(&learned);
    const std::vector<uint32_t> primes = lucky_primes_after(in, 1073741827u, 16);
    // Set once, before any thread starts: the pointers are shared by the whole process, and the 16
    // primes lie just above 2^30, so they have the same width.
    reset_trace_function_pointers(primes[0]);
    std::vector<std::vector<std::string>> seq(primes.size()), par(primes.size());
    for (size_t i = 0; i < primes.size(); ++i) {
        ht_t *lbht = copy_hash_table(in.bht, in.st);
        // The sequential replays reuse one trace in turn; their lines are the reference for the
        // parallel ones.
        bs_t *bs = f4_trace_application_phase(trace, in.tht, in.bs, lbht, in.st, primes[i]);
        seq[i] = lines(bs, lbht, in, primes[i]);
        free_basis(&bs);
        free_hash_table(&lbht);
    }
    // Each replay gets its own statistics record, since counters in a shared one would be written
    // by several threads at once.
    std::vector<stat_t> st(primes.size(), *in.st);
    // The parallelism is across primes, so a single replay is kept to one thread.
    for (auto &s : st) s.nthrds = 1;
#pragma omp parallel for num_threads(8) schedule(dynamic, 1)
    for (size_t i = 0; i < primes.size(); ++i) {
        // The trace and the table are private to the iteration. The input basis and in.tht are
        // still shared, so a replay must not write to them.
        trace_t *own = copy_trace(trace);
        ht_t *lbht = copy_hash_table(in.bht, in.st);
        bs_t *bs = f4_trace_application_phase(own, in.tht, in.bs, lbht, &st[i], primes[i]);
        // Iterations write to different elements of a vector sized beforehand, so no lock is
        // needed.
        par[i] = lines(bs, lbht, in, primes[i]);
        free_basis(&bs);
        free_hash_table(&lbht);
        free_trace(&own);
    }
    EXPECT_EQ(par, seq);
    free_trace(&trace);
}

// Element by element: the same terms (as monomials), coefficients and list of leading monomials.
static void expect_same_basis(const bs_t *a, const ht_t *ha, const bs_t *b, const ht_t *hb, uint32_t p,
                              const std::string &what)
{
    ASSERT_EQ(a->ld, b->ld) << what;
    ASSERT_EQ(a->lml, b->lml) << what;
    // Positions are compared, not just monomials, so both replays must also store their elements
    // in the same order.
    for (bl_t i = 0; i < a->lml; ++i) EXPECT_EQ(a->lmps[i], b->lmps[i]) << what;
    // The element type of the coefficients depends on p, so the comparison is compiled for each
    // width and chosen at run time; CF is the type for this one.
    dispatch_width(coefficient_width(p), [&](auto tag) {
        using CF = decltype(tag);
        for (bl_t i = 0; i < a->ld; ++i) {
            const hm_t *ra = a->hm[i], *rb = b->hm[i];
            ASSERT_EQ(ra[ROW_LENGTH], rb[ROW_LENGTH]) << what << " element " << i;
            const CF *ca = coefficients<CF>(a)[ra[ROW_COEFFS]], *cb = coefficients<CF>(b)[rb[ROW_COEFFS]];
            for (len_t k = 0; k < ra[ROW_LENGTH]; ++k) {
                // The two bases index different hash tables, where equal monomials may have
                // different indices. The exponent vectors are compared instead.
                const exp_t *ea = ha->ev[ra[ROW_HEADER_WORDS + k]], *eb = hb->ev[rb[ROW_HEADER_WORDS + k]];
                ASSERT_TRUE(std::equal(ea, ea + ha->evl, eb)) << what << " element " << i << " term " << k;
                ASSERT_EQ(ca[k], cb[k]) << what << " element " << i << " term " << k;
            }
        }
    });
}

// A layout recorded at the learning prime and reused at many primes gives, at every prime, the
// basis of the replay through hash tables, or says that the terms differ (it never gives another
// basis); with 8- and 16-bit primes coefficients vanish often enough that both outcomes occur.
TEST(Tracer, LayoutReplayGivesTheBasesOfTheTableReplay)
{
    // Which outcomes must occur over the primes of a case (the primes are fixed, so are they).
    const struct { const char *name; uint32_t learn; uint32_t from; int primes; bool same, differs; } cases[] = {
        {"katsura-6", 1073741827u, 1073741827u, 12, true, false},
        {"cyclic-5", 1073741827u, 1073741827u, 12, true, false},
        {"noon-5", 1073741827u, 1073741827u, 8, true, false},
        {"rand-n3-d3", 1073741827u, 1073741827u, 8, true, false},
        {"katsura-6", 65521, 30000, 60, true, true},
        {"katsura-5", 251, 100, 40, false, true},
    };
    for (auto &c : cases) {
        rational_input in;
        load_rational_file(in, test_data(std::string("systems/") + c.name + ".q.ms"));
        trace_t *trace = initialize_trace();
        bs_t *learned = f4_trace_learning_phase(trace, in.tht, in.bs, in.bht, in.st, c.learn);
        ASSERT_NE(learned, nullptr);
        bs_t *ref = nullptr;
        // Recording is itself a replay at the learning prime; the basis it returns in ref must
        // match the learned one before the layout is tried elsewhere.
        replay_layout_t *layout = record_replay_layout(trace, in.tht, in.bs, in.bht, in.st, c.learn, &ref);
        ASSERT_NE(layout, nullptr) << c.name;
        EXPECT_EQ(lines(ref, in.bht, in, c.learn), lines(learned, in.bht, in, c.learn)) << c.name;
        free_basis(&ref);
        free_basis(&learned);
        int same = 0, differs = 0;
        for (uint32_t p : lucky_primes_after(in, c.from, c.primes)) {
            // The layout is used only at its own coefficient width. Fewer than 40 primes lie
            // between 100 and 255, so the last case also draws 16-bit primes, which are skipped
            // here.
            if (coefficient_width(p) != coefficient_width(c.learn) || p == c.learn) continue;
            reset_trace_function_pointers(p);
            ht_t *lbht = copy_hash_table(in.bht, in.st);
            testing::internal::CaptureStderr();
            bs_t *want = f4_trace_application_phase(trace, in.tht, in.bs, lbht, in.st, p);
            // Starts at a value that is neither outcome, so a replay that leaves d alone is not
            // counted as differing.
            int d = -1;
            bs_t *got = replay_trace_by_layout(layout, trace, in.bs, in.st, p, &d);
            testing::internal::GetCapturedStderr();
            const std::string what = std::string(c.name) + " at " + std::to_string(p);
            // There are three outcomes: a basis, which must equal that of the table replay;
            // differing terms, reported by d = 1; or a rejection, which the table replay must
            // share.
            if (got != nullptr) {
                ASSERT_NE(want, nullptr) << what;
                // The rows of got index the layout's own table, those of want the copy made for
                // this prime.
                expect_same_basis(got, layout->bht, want, lbht, p, what);
                same++;
            } else if (d == 1) {
                differs++;
            } else {
                EXPECT_EQ(want, nullptr) << what << ": a rejection by the layout is the table replay's";
            }
            free_basis(&want);
            free_basis(&got);
            free_hash_table(&lbht);
        }
        // Only the outcomes marked true are required; one marked false may still occur without
        // failing the case.
        if (c.same) EXPECT_GT(same, 0) << c.name << " modulo " << c.learn;
        if (c.differs) EXPECT_GT(differs, 0) << c.name << " modulo " << c.learn;
        free_replay_layout(&layout);
        free_trace(&trace);
    }
}

// The library entry of the tracer sets up its own input, learns, replays and releases it all
// (the sanitizer build checks the release); it refuses prime fields.
TEST(Tracer, LibraryEntryRunsOverTheRationalsOnly)
{
    // The generators fix the elementary symmetric functions of x, y and z at 1, 2 and 3.
    const std::string text = "x,y,z\n0\nx+y+z-1,\nx*y+y*z+z*x-2,\nx*y*z-3\n";
    data_gens_ff_t *g = allocate_data_gens();
    system_file_error_t err;
    ASSERT_EQ(parse_system_text(text.data(), text.size(), g, &err), 0) << err.err_text;
    // Both runs and the refused call below read the same parsed system, so the entry must leave it
    // unchanged and must not free it.
    for (const int threads : {1, 2})
        EXPECT_EQ(f4_trace_julia(nullptr, nullptr, nullptr, nullptr, g->lens, g->exps, g->mpz_cfs, 0, 0, 0, g->nvars,
                                 g->ngens, 12, threads, 0, 0, 2, 1, 1073741827u, 4, 0, 0),
                  0);
    testing::internal::CaptureStderr();
    // The characteristic 65521 in place of 0 is what makes the call fail; the return value 1
    // reports it, where 0 means success.
    EXPECT_EQ(f4_trace_julia(nullptr, nullptr, nullptr, nullptr, g->lens, g->exps, g->mpz_cfs, 65521, 0, 0, g->nvars,
                             g->ngens, 12, 1, 0, 0, 2, 1, 0, 4, 0, 0),
              1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Tracer only for computations over Q"), std::string::npos);
    free_data_gens(&g);
}
