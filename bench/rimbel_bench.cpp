// Times real-root isolation and refinement on the benchmark families.
//   rimbel_bench FAMILY DEGREE [BITS] [THREADS] [PRECISION] [INFO_LEVEL]
//   rimbel_bench -f FILE.upol [THREADS] [PRECISION] [INFO_LEVEL] [ROOTS_OUT]
//   rimbel_bench -p FAMILY DEGREE [BITS] [SEED]   (print the polynomial for gp)
// FAMILY: mignotte (x^d - 2(a x - 1)^2, a = 2^BITS - 1 or 100), mignotte_a (the same with
// a = BITS), wilkinson, chebyshev,
// random (dense, coefficients of BITS bits, fixed seed).
// FILE.upol: the degree, then the coefficients a_0 ... a_d (bench/param_to_upol.py writes the
// eliminating polynomial of a solve); ROOTS_OUT receives the refined intervals, one a line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <flint/fmpz_poly.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/data.h"
#include "rimbel/librimbel.h"

static void make_family(fmpz_poly_t f, const std::string &family, long d, long bits, long seed)
{
    fmpz_poly_zero(f);
    if (family == "wilkinson") {
        fmpz_poly_t lin;
        fmpz_poly_init(lin);
        fmpz_poly_set_ui(f, 1);
        for (long i = 1; i <= d; i++) {
            fmpz_poly_zero(lin);
            fmpz_poly_set_coeff_si(lin, 0, -i);
            fmpz_poly_set_coeff_si(lin, 1, 1);
            fmpz_poly_mul(f, f, lin);
        }
        fmpz_poly_clear(lin);
    } else if (family == "chebyshev") {
        fmpz_poly_chebyshev_t(f, (ulong)d);
    } else if (family == "mignotte" || family == "mignotte_a") {
        fmpz_t a;
        fmpz_init(a);
        if (family == "mignotte_a") {
            fmpz_set_si(a, bits);
        } else if (bits > 0) {
            fmpz_one(a);
            fmpz_mul_2exp(a, a, (ulong)bits);
            fmpz_sub_ui(a, a, 1);
        } else {
            fmpz_set_ui(a, 100);
        }
        // x^d - 2 (a x - 1)^2 = x^d - 2 a^2 x^2 + 4 a x - 2
        fmpz_poly_set_coeff_si(f, d, 1);
        fmpz_t t;
        fmpz_init(t);
        fmpz_mul(t, a, a);
        fmpz_mul_si(t, t, -2);
        fmpz_poly_set_coeff_fmpz(f, 2, t);
        fmpz_mul_ui(t, a, 4);
        fmpz_poly_set_coeff_fmpz(f, 1, t);
        fmpz_poly_set_coeff_si(f, 0, -2);
        fmpz_clear(t);
        fmpz_clear(a);
    } else if (family == "random") {
        // dense, uniform BITS-bit magnitudes with random signs, GMP's Mersenne twister
        // seeded with the degree (the test suite draws the same way)
        gmp_randstate_t st;
        gmp_randinit_mt(st);
        gmp_randseed_ui(st, (unsigned long)seed);
        mpz_t c;
        mpz_init(c);
        do {
            fmpz_poly_zero(f);
            for (long i = 0; i <= d; i++) {
                mpz_urandomb(c, st, (mp_bitcnt_t)bits);
                if (gmp_urandomb_ui(st, 1)) mpz_neg(c, c);
                if (i == d && mpz_sgn(c) == 0) mpz_set_ui(c, 1);
                fmpz_t z;
                fmpz_init(z);
                fmpz_set_mpz(z, c);
                fmpz_poly_set_coeff_fmpz(f, i, z);
                fmpz_clear(z);
            }
        } while (!fmpz_poly_is_squarefree(f));
        mpz_clear(c);
        gmp_randclear(st);
    } else {
        fprintf(stderr, "unknown family %s\n", family.c_str());
        exit(1);
    }
}

static void read_upol(fmpz_poly_t f, const char *path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    for (char &ch : s)
        if (ch == '[' || ch == ']' || ch == ',') ch = ' ';
    std::istringstream toks(s);
    long d;
    toks >> d;
    fmpz_poly_zero(f);
    std::string tok;
    fmpz_t c;
    fmpz_init(c);
    for (long i = 0; i <= d && (toks >> tok); i++) {
        fmpz_set_str(c, tok.c_str(), 10);
        fmpz_poly_set_coeff_fmpz(f, i, c);
    }
    fmpz_clear(c);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s FAMILY DEGREE [BITS] [THREADS] [PRECISION] [INFO_LEVEL]\n", argv[0]);
        return 1;
    }
    fmpz_poly_t f;
    fmpz_poly_init(f);
    int arg = 1;
    if (strcmp(argv[1], "-p") == 0) {
        make_family(f, argv[2], atol(argv[3]), argc > 4 ? atol(argv[4]) : 10, argc > 5 ? atol(argv[5]) : atol(argv[3]));
        fmpz_poly_print_pretty(f, "x");
        printf("\n");
        return 0;
    }
    std::string label;
    if (strcmp(argv[1], "-f") == 0) {
        read_upol(f, argv[2]);
        label = argv[2];
        arg = 3;
    } else {
        const long bits = argc > 3 ? atol(argv[3]) : 10;
        make_family(f, argv[1], atol(argv[2]), bits, atol(argv[2]));
        label = std::string(argv[1]) + " " + argv[2] + " " + std::to_string(bits);
        arg = 4;
    }
    const int threads = argc > arg ? atoi(argv[arg]) : 1;
    const int prec = argc > arg + 1 ? atoi(argv[arg + 1]) : 128;
    const int info = argc > arg + 2 ? atoi(argv[arg + 2]) : 0;
    const char *roots_out = argc > arg + 3 ? argv[arg + 3] : nullptr;

    const slong len = fmpz_poly_length(f);
    mpz_t *p = (mpz_t *)malloc((size_t)len * sizeof(mpz_t));
    for (slong i = 0; i < len; i++) {
        mpz_init(p[i]);
        fmpz_get_mpz(p[i], f->coeffs + i);
    }
    uint64_t npos = 0, nneg = 0;
    const double t0 = realtime();
    interval *roots = real_roots(p, (uint64_t)(len - 1), &npos, &nneg, prec, threads, info);
    const double t = realtime() - t0;
    printf("%s threads=%d roots=%lu time=%.3f\n", label.c_str(), threads, (unsigned long)(npos + nneg), t);
    if (roots_out) {
        FILE *out = fopen(roots_out, "w");
        if (!out) {
            fprintf(stderr, "cannot write %s\n", roots_out);
            return 1;
        }
        for (uint64_t i = 0; i < npos + nneg; i++) {
            display_root(out, roots + i);
            fputc('\n', out);
        }
        fclose(out);
    }
    free_intervals(roots, npos + nneg);
    for (slong i = 0; i < len; i++) mpz_clear(p[i]);
    free(p);
    fmpz_poly_clear(f);
    return 0;
}
