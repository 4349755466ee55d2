// Times the two Taylor shifts by one, blocked and divide-and-conquer, on random dense
// polynomials; the crossover of the bisection is read off its table.
//   rimbel_shift_bench [DEGREE:BITS ...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelvo/data.h"
#include "rimbel/rimbel_internal.h"

// Seconds per call of shift, repeated on fresh copies of p for about a second.
template <typename Shift>
static double seconds_per_shift(mpz_t *p, mpz_t *q, uint64_t d, Shift shift)
{
    int reps = 0;
    double spent = 0;
    do {
        // The shift works in place, so q is reset from p before each repeat; otherwise every call
        // would start from the already shifted, larger coefficients. The copy stays outside the
        // clock, so a row takes longer in wall time than the second that is counted.
        for (uint64_t i = 0; i <= d; i++) mpz_set(q[i], p[i]);
        const double t = realtime();
        shift(q, d);
        spent += realtime() - t;
        // Counting after the call inside a do-while gives at least one repeat, so the division
        // below never sees zero, even when a single shift takes longer than a second.
        reps++;
    } while (spent < 1.0);
    return spent / reps;
}

int main(int argc, char **argv)
{
    std::vector<std::string> sizes;
    for (int i = 1; i < argc; i++) sizes.push_back(argv[i]);
    if (sizes.empty())
        sizes = {"64:1000", "100:5000", "128:1000", "200:500", "200:5000", "300:10000", "500:1000", "1000:1000",
                 "1000:5000", "2000:2000"};
    printf("%8s %8s %12s %12s %8s\n", "degree", "bits", "blocked", "divconquer", "ratio");
    for (const std::string &sz : sizes) {
        const uint64_t d = strtoull(sz.c_str(), nullptr, 10);
        // For "64:1000" strtoull stops at the colon and gives 64, and the text after it gives
        // 1000. Without a colon find returns npos, npos + 1 wraps to 0, and the whole string is
        // read again as the bit size.
        const unsigned bits = (unsigned)atoi(sz.substr(sz.find(':') + 1).c_str());
        gmp_randstate_t st;
        gmp_randinit_mt(st);
        // Seeding with the degree makes a row repeatable from run to run and independent of the
        // other sizes on the command line.
        gmp_randseed_ui(st, d);
        std::vector<mpz_t> p(d + 1), q(d + 1);
        for (uint64_t i = 0; i <= d; i++) {
            mpz_init(p[i]);
            mpz_init(q[i]);
            mpz_urandomb(p[i], st, bits);
            // Odd coefficients are negated, so the sums formed by the shift mix signs instead of
            // only growing.
            if (i & 1) mpz_neg(p[i], p[i]);
        }
        rimbel_flags flags;
        initialize_rimbel_flags(&flags, 1);
        // The work space depends on d, so it is set up for each size, outside the timed calls, and
        // released at the end of the row.
        initialize_heap_flags(&flags, d);
        const double tb = seconds_per_shift(p.data(), q.data(), d, [&](mpz_t *a, uint64_t n) {
            taylorshift1_dac(a, n, flags.tmpol, flags.shift_pwx, flags.pwx, 1);
        });
        const double td = seconds_per_shift(p.data(), q.data(), d, taylorshift1_divconquer);
        // A ratio above 1 means divide-and-conquer was faster: 0.02 s against 0.01 s prints 2.00.
        printf("%8lu %8u %12.6f %12.6f %8.2f\n", (unsigned long)d, bits, tb, td, tb / td);
        free_heap_flags(&flags);
        for (uint64_t i = 0; i <= d; i++) {
            mpz_clear(p[i]);
            mpz_clear(q[i]);
        }
        gmp_randclear(st);
    }
    return 0;
}
