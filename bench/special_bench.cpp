// Saturation, signature-based bases and normal forms against their plain counterparts.
// Usage: special_bench [-t threads] [-r repeats] sat|sba|nf file.ms ...
//   sat: I : x0^∞ and I : (x0···xn)^∞ against the plain basis of I;
//   sba: the homogenised system by signatures against F4 (a ratio above 5: criteria fail);
//   nf:  normal forms of 10^4 random polynomials modulo the basis, as one matrix, on one
//        thread against -t threads.
// Variants run in turn and each figure is the median of the repeats.
#include "kelvo/basis.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/nf.h"
#include "kelvo/saturation.h"
#include "tarvik/system_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Polynomials laid out end to end: lens[i] is the number of terms of polynomial i, cfs has one
// entry a term and exps has nv entries a term, in the same order. With nv = 3 and lens = {2, 1}
// there are 3 coefficients and 9 exponents.
struct flat {
    int nv;
    uint32_t p;
    std::vector<int32_t> lens, exps, cfs;
};

// Copies the arrays out of the reader's structure before freeing it, so the result owns all its
// data. The sum of the lengths gives the sizes of the other two arrays.
flat read_flat(const char *path)
{
    data_gens_ff_t *g = allocate_data_gens();
    read_system_file(path, g);
    flat f{g->nvars, (uint32_t)g->field_char, {}, {}, {}};
    int64_t nt = 0;
    for (int i = 0; i < g->ngens; ++i) nt += g->lens[i];
    f.lens.assign(g->lens, g->lens + g->ngens);
    f.exps.assign(g->exps, g->exps + nt * g->nvars);
    f.cfs.assign(g->cfs, g->cfs + nt);
    free_data_gens(&g);
    return f;
}

// Appends the product of the listed variables as a polynomial of one term with coefficient 1. It
// must be the last one appended, since saturation() takes the final polynomial as the one to
// saturate by.
void add_monomial_poly(flat &f, const std::vector<int> &vars)
{
    std::vector<int32_t> e(f.nv, 0);
    for (int v : vars) e[v] = 1;
    f.exps.insert(f.exps.end(), e.begin(), e.end());
    f.cfs.push_back(1);
    f.lens.push_back(1);
}

// Adds one variable after the others and pads each term with it up to the largest degree in its
// polynomial. For x^2 + y + 1 in x and y, dmax is 2 and the exponents become (2,0,0), (0,1,1),
// (0,0,2). The number of terms and the coefficients do not change.
flat homogenised(const flat &f)
{
    flat h{f.nv + 1, f.p, f.lens, {}, f.cfs};
    // Counts terms, not exponents, over the polynomials already done; multiplying by nv gives the
    // position in exps.
    size_t off = 0;
    for (int32_t len : f.lens) {
        // The largest degree has to be known before the first term is written, hence two passes
        // over the terms.
        int dmax = 0;
        for (int32_t j = 0; j < len; ++j) {
            int d = 0;
            for (int v = 0; v < f.nv; ++v) d += f.exps[(off + j) * f.nv + v];
            dmax = std::max(dmax, d);
        }
        for (int32_t j = 0; j < len; ++j) {
            int d = 0;
            for (int v = 0; v < f.nv; ++v) {
                h.exps.push_back(f.exps[(off + j) * f.nv + v]);
                d += f.exps[(off + j) * f.nv + v];
            }
            h.exps.push_back(dmax - d);
        }
        off += len;
    }
    return h;
}

// Owns the basis, hash table and statistics of one run, so that each timed run starts from a fresh
// state. The last nr_nf polynomials of f are set apart from the generators; a caller that passes a
// nonzero count imports them itself into a second basis.
struct engine {
    bs_t *bs = nullptr;
    ht_t *bht = nullptr;
    stat_t *st = nullptr;
    engine(const flat &f, int nr_nf, int threads, int sig)
    {
        // The set-up gets a writable copy of the coefficients, so f stays unchanged for the
        // following repeats.
        std::vector<int32_t> cfs = f.cfs;
        if (initialize_gba_input_data(&bs, &bht, &st, f.lens.data(), f.exps.data(), cfs.data(), f.p, 0, 0, f.nv,
                                      (int32_t)f.lens.size(), nr_nf, 17, threads, 0, 0, 2, sig, 1, 0, 0, 1) != 1) {
            fprintf(stderr, "invalid input\n");
            exit(1);
        }
    }
    ~engine()
    {
        free_basis(&bs);
        // The shared data is reached through bht, so it goes before the table itself.
        free_shared_hash_data(bht);
        free_hash_table(&bht);
        free(st);
    }
};

// The time covers set-up and computation. The return value is computed before e is destroyed, so
// releasing the memory is not counted.
double plain_basis(const flat &f, int threads, int sig)
{
    const double t0 = realtime();
    engine e(f, 0, threads, sig);
    // The core functions take the addresses of the pointers and may replace them; passing the
    // members themselves keeps the destructor working on the current ones.
    core_gba(&e.bs, &e.bht, &e.st);
    return realtime() - t0;
}

// Expects the polynomial to saturate by at the end of f, as add_monomial_poly leaves it. Set-up
// and import are timed too, which keeps the figure comparable with plain_basis.
double saturation(const flat &f, int threads)
{
    const double t0 = realtime();
    engine e(f, 1, threads, 0);
    bs_t *sat = initialize_basis(e.st);
    const int32_t n = (int32_t)f.lens.size();
    // The range n - 1 to n selects just the last polynomial, the one set apart by nr_nf = 1.
    import_input_data_nf_ff_32(sat, e.bht, e.st, n - 1, n, f.lens.data(), f.exps.data(), f.cfs.data());
    sat->ld = sat->lml = 1;
    core_f4sat(&e.bs, &sat, &e.bht, &e.st);
    return realtime() - t0;
}

// Appends count random polynomials to the system, computes the basis of the original generators,
// and then times only the reduction of the appended ones.
double normal_forms(const flat &f, int threads, int count)
{
    flat g = f;
    // A fixed seed gives every repeat and every thread count the same polynomials to reduce.
    std::mt19937 rng(7);
    for (int k = 0; k < count; ++k) {
        const int terms = 10;
        for (int t = 0; t < terms; ++t) {
            // The total degree of the term, 0 to 5. Each variable takes a random share of what is
            // left and the last one takes the rest: with three variables and left = 5, draws of 2
            // and 1 leave 2 for the last.
            int left = (int)(rng() % 6);
            for (int v = 0; v < f.nv; ++v) {
                const int e = v + 1 == f.nv ? left : (int)(rng() % (left + 1));
                g.exps.push_back(e);
                left -= e;
            }
            // Lies in 1 to p - 1, so no term has a zero coefficient.
            g.cfs.push_back((int32_t)(1 + rng() % (f.p - 1)));
        }
        g.lens.push_back(terms);
    }
    engine e(g, count, threads, 0);
    core_gba(&e.bs, &e.bht, &e.st);
    bs_t *tbr = initialize_basis(e.st);
    const int32_t n = (int32_t)g.lens.size();
    import_input_data_nf_ff_32(tbr, e.bht, e.st, n - count, n, g.lens.data(), g.exps.data(), g.cfs.data());
    tbr->ld = tbr->lml = count;
    // Entry i refers to polynomial i, so all the imported polynomials are listed for reduction.
    for (int i = 0; i < count; ++i) tbr->lmps[i] = i;
    // An exponent vector of zeros stands for the monomial 1; its length is that of the table's
    // vectors, which need not be nv.
    std::vector<exp_t> one(e.bht->evl, 0);
    // The clock starts only here, since the basis and the import cost the same work whatever is
    // being compared.
    const double t0 = realtime();
    core_nf(&tbr, &e.bht, &e.st, one.data(), e.bs);
    const double t = realtime() - t0;
    free_basis(&tbr);
    return t;
}

// Medians of runs of the variants taken in turn (A B C A B C ...), so that a slow spell of
// the shared machine hits all of them alike.
std::vector<double> alternated(int repeats, const std::vector<std::function<double()>> &variants)
{
    std::vector<std::vector<double>> t(variants.size());
    for (int k = 0; k < repeats; ++k)
        for (size_t v = 0; v < variants.size(); ++v) t[v].push_back(variants[v]());
    std::vector<double> med;
    for (auto &x : t) {
        std::sort(x.begin(), x.end());
        // For an even count this is the upper of the two middle values: of four runs, the third
        // smallest. At least one repeat is required.
        med.push_back(x[x.size() / 2]);
    }
    return med;
}

} // namespace

int main(int argc, char **argv)
{
    int threads = 1, repeats = 3, opt;
    while ((opt = getopt(argc, argv, "t:r:")) != -1) {
        if (opt == 't') threads = atoi(optarg);
        if (opt == 'r') repeats = atoi(optarg);
    }
    if (optind + 1 >= argc) {
        fprintf(stderr, "usage: special_bench [-t threads] [-r repeats] sat|sba|nf file.ms ...\n");
        return 1;
    }
    const std::string mode = argv[optind];
    for (int a = optind + 1; a < argc; ++a) {
        const flat f = read_flat(argv[a]);
        if (mode == "sat") {
            // Two separate copies, so that f itself remains the plain system for the baseline.
            flat by_x0 = f, by_all = f;
            add_monomial_poly(by_x0, {0});
            std::vector<int> all(f.nv);
            for (int v = 0; v < f.nv; ++v) all[v] = v;
            add_monomial_poly(by_all, all);
            // The variants capture by reference; this is fine because alternated() runs them all
            // before it returns.
            const std::vector<double> m = alternated(repeats, {[&] { return plain_basis(f, threads, 0); },
                                                               [&] { return saturation(by_x0, threads); },
                                                               [&] { return saturation(by_all, threads); }});
            const double b = m[0], s0 = m[1], s1 = m[2];
            printf("%s -t %d: basis %.3f s, sat by x0 %.3f s (%.2fx), by product %.3f s (%.2fx)\n", argv[a], threads, b,
                   s0, s0 / b, s1, s1 / b);
        } else if (mode == "sba") {
            const flat h = homogenised(f);
            // Both variants get the homogenised system and differ only in the sig argument, so the
            // ratio does not include the effect of homogenising.
            const std::vector<double> m = alternated(repeats, {[&] { return plain_basis(h, threads, 0); },
                                                               [&] { return plain_basis(h, threads, 1); }});
            const double b = m[0], s = m[1];
            printf("%s homogenised -t %d: F4 %.3f s, signatures %.3f s (%.2fx)\n", argv[a], threads, b, s, s / b);
        } else if (mode == "nf") {
            const std::vector<double> m = alternated(repeats, {[&] { return normal_forms(f, 1, 10000); },
                                                               [&] { return normal_forms(f, threads, 10000); }});
            // The ratio is one thread over several, so above 1 is a gain: 2 s against 0.5 s prints
            // 4.00x.
            printf("%s: 10^4 normal forms, -t 1 %.3f s, -t %d %.3f s (%.2fx faster)\n", argv[a], m[0], threads, m[1],
                   m[0] / m[1]);
        }
        fflush(stdout);
    }
    return 0;
}
