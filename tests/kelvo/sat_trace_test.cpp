// The saturation tracer against plain saturation at every prime, and damaged traces.
#include "special_util.h"

#include "kelvo/basis.h"
#include "kelvo/engine_ops.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/nf.h"
#include "kelvo/sat_trace.h"
#include "kelvo/trace.h"

#include <gtest/gtest.h>

#include <gmp.h>

namespace {

// The system over the rationals (integer coefficients), the last generator being φ.
struct rational_setup {
    bs_t *bs = nullptr, *gsat = nullptr;
    ht_t *bht = nullptr, *tht = nullptr;
    stat_t *st = nullptr;
    // The coefficient pointers handed to the engine lead into this vector, so it gets its full
    // size at once and is not resized.
    std::vector<mpz_t> nums;
    // Gives the engine each integer as a fraction with denominator 1, numerator at 2t and
    // denominator at 2t + 1. The generators go into bs, φ alone goes into gsat, and tht is a
    // secondary table made from bht.
    rational_setup(const std::vector<int64_t> &ints, const flat_system &sys) : nums(2 * ints.size())
    {
        std::vector<mpz_t *> cfs(2 * ints.size());
        for (size_t t = 0; t < ints.size(); ++t) {
            mpz_init_set_si(nums[2 * t], ints[t]);
            mpz_init_set_si(nums[2 * t + 1], 1);
            cfs[2 * t] = &nums[2 * t];
            cfs[2 * t + 1] = &nums[2 * t + 1];
        }
        const int32_t n = (int32_t)sys.lens.size();
        // Characteristic 0 selects the rationals, and one of the n generators, the last, is
        // declared as a polynomial to reduce. A failure is thrown because ASSERT macros cannot be
        // used in a constructor.
        if (initialize_gba_input_data(&bs, &bht, &st, sys.lens.data(), sys.exps.data(), cfs.data(), 0, 0, 0,
                                      (int32_t)sys.vars.size(), n, 1, 12, 1, 0, 0, 2, 0, 1, 0, 0) != 1)
            throw std::runtime_error("set-up failed");
        gsat = initialize_basis(st);
        import_input_data_nf_qq(gsat, bht, st, n - 1, n, sys.lens.data(), sys.exps.data(), cfs.data());
        gsat->ld = gsat->lml = 1;
        tht = initialize_secondary_hash_table(bht, st);
    }
    ~rational_setup()
    {
        free_basis(&bs);
        free_basis(&gsat);
        free_hash_table(&tht);
        // The shared hash data is released once, through bht; tht and the copies made for single
        // primes go through free_hash_table alone.
        free_shared_hash_data(bht);
        free_hash_table(&bht);
        free(st);
        for (auto &z : nums) mpz_clear(z);
    }
};

// Takes the residue nearest to zero, so that small negative coefficients come back as integers:
// modulo 65537, 65536 becomes -1. This recovers the intended integer only while its size stays
// below half the prime.
std::vector<int64_t> signed_coefficients(const flat_system &sys)
{
    std::vector<int64_t> c;
    for (int32_t v : sys.cfs) c.push_back(v > (int64_t)sys.field_char / 2 ? v - (int64_t)sys.field_char : v);
    return c;
}

flat_system modulo(const flat_system &sys, const std::vector<int64_t> &ints, uint32_t p)
{
    flat_system m = sys;
    m.field_char = p;
    // The added p makes negative remainders non-negative, so -1 becomes p - 1. The entries of ints
    // run parallel to m.cfs, and p has to be below 2^31 to fit.
    for (size_t t = 0; t < ints.size(); ++t) m.cfs[t] = (int32_t)(((ints[t] % (int64_t)p) + p) % p);
    return m;
}

// The list starts strictly after p, since mpz_nextprime returns a prime greater than its argument.
std::vector<uint32_t> primes_after(uint32_t p, int n)
{
    std::vector<uint32_t> out;
    mpz_t q;
    mpz_init_set_ui(q, p);
    while ((int)out.size() < n) {
        mpz_nextprime(q, q);
        out.push_back((uint32_t)mpz_get_ui(q));
    }
    mpz_clear(q);
    return out;
}

// Owns the trace, so it is also released when a failed ASSERT leaves the test early.
struct learned {
    trace_t *trace = initialize_trace();
    ~learned() { free_trace(&trace); }
};

// Runs both learning phases on the same trace, the second building on the first, and compares each
// basis with plain saturation of the system reduced by the same prime. A failed ASSERT leaves only
// this helper and not the calling test.
void learn(rational_setup &q, learned &l, const flat_system &sys, const std::vector<int64_t> &ints, uint32_t p1,
           uint32_t p2)
{
    bs_t *b1 = f4sat_trace_learning_phase_1(l.trace, q.tht, q.bs, q.gsat, &q.bht, q.st, p1);
    ASSERT_NE(b1, nullptr);
    EXPECT_EQ(sorted_lines(b1, q.bht, sys.vars), saturate(modulo(sys, ints, p1), 1));
    free_basis(&b1);
    bs_t *b2 = f4sat_trace_learning_phase_2(l.trace, q.tht, q.bs, q.gsat, &q.bht, q.st, p2);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(sorted_lines(b2, q.bht, sys.vars), saturate(modulo(sys, ints, p2), 1));
    free_basis(&b2);
}

} // namespace

TEST(SaturationTracer, ReplaysEqualPlainSaturationAtTwentyPrimes)
{
    std::vector<std::pair<std::string, flat_system>> cases;
    flat_system k5 = system_mod("katsura-5.p30.ms", 1073741827);
    // φ has to be appended last, because rational_setup takes the last generator as φ.
    append_polynomial(k5, "x1+2*x2");
    cases.push_back({"katsura-5 : (x1 + 2 x2)", k5});
    flat_system c5 = system_mod("cyclic-5.p30.ms", 1073741827);
    append_polynomial(c5, "x1*x2-x3");
    cases.push_back({"cyclic-5 : (x1 x2 - x3)", c5});
    // No pair at all: the first elements come from a step before every recorded round, and
    // the step of degree 0 has no reducer row.
    cases.push_back({"(xyz) : x", system_of({"x", "y", "z"}, 1073741827, {"x*y*z", "x"})});
    cases.push_back({"(x^2-x, xy) : x", system_of({"x", "y"}, 1073741827, {"x^2-x", "x*y", "x"})});
    for (const auto &c : cases) {
        const std::vector<int64_t> ints = signed_coefficients(c.second);
        rational_setup q(ints, c.second);
        learned l;
        learn(q, l, c.second, ints, 1073741831, 1073741827);
        reset_trace_function_pointers(1073741833);
        // Starting after the larger learning prime keeps both of them out, so the replays run at
        // primes the trace has not met.
        for (uint32_t p : primes_after(1073741831, 20)) {
            // Each prime gets its own copy of the table and of the statistics, so a replay does
            // not start from what an earlier one left behind.
            ht_t *lbht = copy_hash_table(q.bht, q.st);
            stat_t gst = *q.st;
            bs_t *b = f4sat_trace_application_phase(l.trace, q.tht, q.bs, q.gsat, lbht, &gst, p);
            ASSERT_NE(b, nullptr) << c.first << " at " << p;
            EXPECT_EQ(sorted_lines(b, lbht, c.second.vars), saturate(modulo(c.second, ints, p), 1)) << c.first << " at " << p;
            free_basis(&b);
            free_hash_table(&lbht);
        }
    }
}

TEST(SaturationTracer, TestPhaseRunsFullRoundsThenItsStep)
{
    // x is invertible modulo I: the full F4 rounds give the saturation, and the trace's lead
    // list fits that basis.
    const flat_system sys = system_of({"x", "y"}, 1073741827, {"x^2-1", "y^2-x*y+3", "x"});
    const std::vector<int64_t> ints = signed_coefficients(sys);
    rational_setup q(ints, sys);
    learned l;
    learn(q, l, sys, ints, 1073741831, 1073741827);
    reset_trace_function_pointers(1073741833);
    ht_t *lbht = copy_hash_table(q.bht, q.st);
    stat_t gst = *q.st;
    bs_t *t = f4sat_trace_application_test_phase(l.trace, q.tht, q.bs, q.gsat, lbht, &gst, 1073741833);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sorted_lines(t, lbht, sys.vars), saturate(modulo(sys, ints, 1073741833), 1));
    free_basis(&t);
    free_hash_table(&lbht);
}

TEST(SaturationTracer, RejectsDamagedTracesAndUnluckyPrimes)
{
    flat_system sys = system_mod("katsura-5.p30.ms", 1073741827);
    append_polynomial(sys, "x1+2*x2");
    std::vector<int64_t> ints = signed_coefficients(sys);
    rational_setup q(ints, sys);
    learned l;
    learn(q, l, sys, ints, 1073741831, 1073741827);
    // The damages below write to the first and last entries of td and rd, so both lists must be
    // non-empty.
    ASSERT_GT(l.trace->ltd, 0u);
    ASSERT_GT(l.trace->rld, 0u);
    reset_trace_function_pointers(1073741833);
    auto apply = [&](const trace_t *tr, uint32_t p) {
        ht_t *lbht = copy_hash_table(q.bht, q.st);
        stat_t gst = *q.st;
        testing::internal::CaptureStderr();
        bs_t *b = f4sat_trace_application_phase(tr, q.tht, q.bs, q.gsat, lbht, &gst, p);
        const std::string err = testing::internal::GetCapturedStderr();
        // The outcome is recorded before free_basis gets the address of b.
        const bool ok = b != nullptr;
        free_basis(&b);
        free_hash_table(&lbht);
        return std::make_pair(ok, err);
    };
    // An empty message matches any output, so for such a case only the null result is really
    // tested.
    struct damage {
        const char *what;
        void (*apply)(trace_t *);
        const char *message;
    };
    // Each entry spoils one value of a valid trace. The step reducer case falls back to the count
    // nlm when its step has no reducer list, and the mark case moves the last entry of rd beyond
    // ltd.
    const std::vector<damage> damages = {
        {"element out of range", [](trace_t *t) { t->td[0].rri[0] = 100000; }, "does not exist"},
        {"multiplier out of range", [](trace_t *t) { t->td[0].rri[1] = 0xffffff; }, "does not exist"},
        {"step reducer out of range", [](trace_t *t) { t->ts[0].rri ? (void)(t->ts[0].rri[0] = 100000) : (void)(t->ts[0].nlm += 1); },
         ""},
        {"kernel size", [](trace_t *t) { t->ts[0].nlm += 1; }, "kernel"},
        {"new element count", [](trace_t *t) { t->td[t->ltd - 1].nlm += 1; }, "Wrong number of new elements when applying tracer."},
        {"leading term", [](trace_t *t) { t->td[0].nlms[0] += 1; }, "Wrong leading term for new element 0/"},
        {"mark out of order", [](trace_t *t) { t->rd[t->rld - 1] = t->ltd + 5; }, ""},
        {"lead list", [](trace_t *t) { t->lmps[0] = 1000000; }, "does not exist"},
    };
    for (const auto &d : damages) {
        // Each damage is done to a fresh copy; otherwise the changes would add up and hide which
        // one was rejected.
        trace_t *t = copy_trace(l.trace);
        d.apply(t);
        const auto r = apply(t, 1073741833);
        EXPECT_FALSE(r.first) << d.what;
        EXPECT_NE(r.second.find(d.message), std::string::npos) << d.what << ": " << r.second;
        free_trace(&t);
    }
    // A prime dividing the leading coefficient of φ is refused.
    flat_system s2 = system_of({"x", "y"}, 1073741827, {"x^2-x", "x*y"});
    append_polynomial(s2, "1073741833*x+1");
    std::vector<int64_t> i2 = signed_coefficients(s2);
    i2.back() = 1;
    // signed_coefficients would give 6 here, as 1073741833 - 1073741827 = 6. The last two integers
    // are therefore set by hand, which makes φ exactly 1073741833x + 1, and its leading
    // coefficient vanishes modulo 1073741833.
    i2[i2.size() - 2] = 1073741833;
    rational_setup q2(i2, s2);
    learned l2;
    stat_t gst = *q2.st;
    testing::internal::CaptureStderr();
    EXPECT_EQ(f4sat_trace_learning_phase_1(l2.trace, q2.tht, q2.bs, q2.gsat, &q2.bht, &gst, 1073741833), nullptr);
    testing::internal::GetCapturedStderr();
}
