// Parametrization modulo p of I : phi, I the ideal of all generators but the last, phi the
// last: a basis of I, the normal form N of phi, the matrix of t on a truncated staircase and
// forms built from normal forms of N and of its multiples by x_v and x_v^2.
#include "tarvik/special_routes.h"

#include "fglm/libfglm.h"
#include "kelvo/basis.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/nf.h"
#include "tarvik/colon_matrix.h"
#include "tarvik/quotient_matrix.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Wall-clock and processor times of the route's phases, reported at verbosity >= 1.
struct phase_clock {
    int on;
    // rt0 and ct0 keep the start for the totals, while rt and ct move to the end of the last lap.
    double rt0, ct0, rt, ct;
    std::vector<double> real, cpu;
    explicit phase_clock(int info) : on(info != 0), rt0(realtime()), ct0(cputime()), rt(rt0), ct(ct0) {}
    // Times are recorded even when nothing is printed. line serves as a format and must take
    // exactly two doubles, the real time first.
    void lap(const char *line)
    {
        const double r = realtime(), c = cputime();
        real.push_back(r - rt);
        cpu.push_back(c - ct);
        rt = r;
        ct = c;
        if (!on) return;
        dashes();
        fprintf(stderr, line, real.back(), cpu.back());
        dashes();
    }
    static void dashes() { fprintf(stderr, "%s\n", std::string(89, '-').c_str()); }
    void totals() const
    {
        if (!on) return;
        // Labels are matched to laps by position, so the route must call lap in this order.
        static const char *const perc[] = {"INIT   PERCTG %13.2f%% (REAL) / %5.2f%% (CPU)\n",
                                           "F4     PERCTG %13.2f%% (REAL) / %5.2f%% (CPU)\n",
                                           "NF     PERCTG %13.2f%% (REAL) / %5.2f%% (CPU)\n",
                                           "MATRIX PERCTG %13.2f%% (REAL) / %5.2f%% (CPU)\n",
                                           "FGLM   PERCTG %13.2f%% (REAL) / %5.2f%% (CPU)\n"};
        const double tr = realtime() - rt0, tc = cputime() - ct0;
        dashes();
        fprintf(stderr, "TOTAL  TIMING %13.2f sec (REAL) / %5.2f sec (CPU)\n", tr, tc);
        dashes();
        // A run with fewer laps prints fewer lines, and a total that is not positive prints 0
        // instead of dividing by it.
        for (size_t i = 0; i < real.size() && i < 5; ++i)
            fprintf(stderr, perc[i], tr > 0 ? 100 * real[i] / tr : 0.0, tc > 0 ? 100 * cpu[i] / tc : 0.0);
        dashes();
    }
};

// Exponent j of a table monomial, skipping the degree words.
std::vector<len_t> exponent_positions(const ht_t *ht)
{
    std::vector<len_t> evi(ht->nv);
    // Word 0 holds the degree, so exponents start at word 1, and the word at ebl is stepped over
    // when ebl is nonzero. For nv = 4 and ebl = 3 the positions are 1, 2, 4, 5.
    len_t w = 1;
    for (len_t j = 0; j < ht->nv; ++j, ++w) {
        if (ht->ebl && w == ht->ebl) ++w;
        evi[j] = w;
    }
    return evi;
}

// Has to agree with the order of the staircase rows, because classify_colon_rows walks B and the
// rows together.
bool drl_less(const int32_t *a, const int32_t *b, const int64_t nv)
{
    int64_t da = 0, db = 0;
    for (int64_t j = 0; j < nv; ++j) {
        da += a[j];
        db += b[j];
    }
    if (da != db) return da < db;
    // At equal degree the last differing exponent decides and the larger one makes the smaller
    // monomial: (1,1) comes before (2,0).
    for (int64_t j = nv; j-- > 0;)
        if (a[j] != b[j]) return a[j] > b[j];
    // Equal monomials must give false, as a sort needs a strict order.
    return false;
}

// The flat input of the extra polynomials: the monomials t*b_i, then x_v*N and x_v^2*N.
struct flat_polys {
    // The arrays are concatenated without offsets: nv exponents and one coefficient per term, one
    // length per polynomial. Their appends must therefore keep the same order.
    std::vector<int32_t> lens, exps, cfs;
};

// Adds a term only; the caller appends the length once its polynomial is complete.
void append_monomial(flat_polys &f, const int32_t *m, const int64_t nv, const int32_t c)
{
    f.exps.insert(f.exps.end(), m, m + nv);
    f.cfs.push_back(c);
}

void append_shifted(flat_polys &f, const hm_t *N, const cf32_t *cf, const ht_t *bht, const std::vector<len_t> &evi,
                    const int64_t v, const int32_t by)
{
    const int64_t nv = (int64_t)evi.size();
    std::vector<int32_t> m((size_t)nv);
    for (len_t k = 0; k < N[ROW_LENGTH]; ++k) {
        const exp_t *e = bht->ev[N[ROW_HEADER_WORDS + k]];
        for (int64_t j = 0; j < nv; ++j) m[j] = e[evi[j]];
        // Every term gets the same shift, so distinct monomials stay distinct and the length of N
        // carries over unchanged.
        m[v] += by;
        append_monomial(f, m.data(), nv, (int32_t)cf[k]);
    }
    f.lens.push_back((int32_t)N[ROW_LENGTH]);
}

int32_t fail(const char *msg)
{
    fprintf(stderr, "%s", msg);
    return 1;
}

// Holds what the route allocates beside the engine, so that each early return releases whatever
// exists by then.
struct owned {
    int32_t *lm = NULL, *stair = NULL;
    bs_t *tbr = NULL, *extra = NULL;
    sp_matfglmcol_t *mat = NULL;
    param_t *param = NULL;
    ~owned()
    {
        free(lm);
        free(stair);
        free_basis(&tbr);
        free_basis(&extra);
        free_sp_matfglmcol(&mat);
        if (param != NULL) free_fglm_param(param);
    }
};

} // namespace

// Returns 0 after printing a parametrization or the answer for phi in I, and 1 when a step fails.
// The order is forced by the data: the basis reduces phi, the support of N helps fix the degree
// bound, the staircase gives the rows, and the rows tell which further normal forms are needed.
int32_t colon_route(const data_gens_ff_t *gens, const route_options &o)
{
    phase_clock clock(o.info_level);
    engine_records e;
    // Declared after e and so destroyed before it, while the engine's records still exist.
    owned w;
    if (set_up_prime_field_engine(&e, gens, 1, o) != 1) {
        printf("Bad input data, stopped computation.\n");
        return 1;
    }
    const uint32_t p = (uint32_t)gens->field_char;
    const int64_t nv = gens->nvars;
    clock.lap("INIT   TIMING %13.2f sec (REAL) / %5.2f sec (CPU)\n");
    if (!basis_of_ideal(&e, o)) return 1;
    printf("size of basis: %u\n", e.bs->lml);
    clock.lap("F4     TIMING %13.2f sec (REAL) / %5.2f sec (CPU)\n");

    w.tbr = import_extra_polynomials(gens, gens->ngens - 1, e.bht, e.st);
    // All exponents zero, that is the monomial 1, passed to both normal form computations.
    const std::vector<exp_t> one((size_t)nv, 0);
    if (core_nf(&w.tbr, &e.bht, &e.st, one.data(), e.bs) == 0) {
        printf("Problem with normalform, stopped computation.\n");
        return 1;
    }
    // The result follows the single imported polynomial, hence index 1; normal_form below uses the
    // same layout with nextra inputs.
    const hm_t *N = w.tbr->hm[w.tbr->lmps[1]];
    printf("Length of the support of phi: %lu\n", (unsigned long)(N == NULL ? 0 : N[ROW_LENGTH]));
    clock.lap("NF     TIMING %13.2f sec (REAL) / %5.2f sec (CPU)\n");
    if (N == NULL) {
        // phi lies in I: I : phi is the whole ring, a system without solution.
        printf("[-1]:\n");
        return 0;
    }
    const std::vector<len_t> evi = exponent_positions(e.bht);
    // The support of N is sorted decreasingly: its first term has the largest degree.
    int64_t maxdeg = e.bht->ev[N[ROW_HEADER_WORDS]][0];
    printf("Length of union of support of all normal forms: %u\n", N[ROW_LENGTH]);
    w.lm = leading_monomials_of_basis(e.bs, e.bht);
    const int64_t nlm = e.bs->lml;
    // The bound must also cover the leading monomials: with N of degree 3 and leading monomials of
    // degrees 2 and 5, maxdeg becomes 5.
    for (int64_t i = 0; i < nlm; ++i) {
        int64_t d = 0;
        for (int64_t j = 0; j < nv; ++j) d += w.lm[i * nv + j];
        maxdeg = std::max(maxdeg, d);
    }
    printf("Maximal degree of the truncated staircase: %ld\n", (long)maxdeg);

    int64_t nstair = 0;
    w.stair = monomial_basis_colon_no_zero(nlm, nv, w.lm, maxdeg, &nstair);
    if (w.stair == NULL) return 1;
    // Keeps the monomials that some power of t carries into the leading ideal. Filtering preserves
    // the increasing order, on which the row classification and the merging of terms rely.
    std::vector<int32_t> sub;
    for (int64_t r = 0; r < nstair; ++r)
        if (is_divisible_lexp_without_last_variable(w.lm, nlm, w.stair + r * nv, nv))
            sub.insert(sub.end(), w.stair + r * nv, w.stair + (r + 1) * nv);
    const int64_t D = (int64_t)sub.size() / (nv > 0 ? nv : 1);
    if (D == 0) return fail("Vector space is too small\n");
    printf("Subspace of quotient algebra has dimension: %ld\n", (long)D);

    // Coordinates of N on the subspace; terms outside it are dropped, and rows without a term keep
    // the initial 0.
    std::vector<CF_t> leftvec((size_t)D, 0);
    copy_extrapoly_in_matrixcol_no_zero(leftvec.data(), D, sub.data(), N, w.tbr->cf_32[N[ROW_COEFFS]], e.bht,
                                        evi.data(), nv);

    // B: elements whose leading monomial has t and degree <= maxdeg + 1, in increasing order
    // of their leading monomials (the order of the rows they reduce).
    std::vector<int64_t> bidx;
    for (int64_t i = 0; i < nlm; ++i) {
        int64_t d = 0;
        for (int64_t j = 0; j < nv; ++j) d += w.lm[i * nv + j];
        // maxdeg is at least the degree of each leading monomial, so the exponent of t decides
        // here.
        if (w.lm[i * nv + nv - 1] > 0 && d <= maxdeg + 1) bidx.push_back(i);
    }
    std::stable_sort(bidx.begin(), bidx.end(),
                     [&](int64_t a, int64_t b) { return drl_less(w.lm + a * nv, w.lm + b * nv, nv); });
    // blm and B are filled in one pass because a basis row's partner indexes both.
    std::vector<int32_t> blm;
    std::vector<const hm_t *> B;
    for (int64_t i : bidx) {
        blm.insert(blm.end(), w.lm + i * nv, w.lm + (i + 1) * nv);
        B.push_back(e.bs->hm[e.bs->lmps[i]]);
    }
    const colon_rows rows = classify_colon_rows(sub.data(), D, blm.data(), (int64_t)B.size(), nv);
    // Stops before the further normal forms are computed, since build_matrixn_colon_no_zero would
    // refuse such rows anyway.
    if (rows.nnone > 0) return fail("A row of the truncated staircase has no normal form for t.\n");
    printf("Number of extra normal forms for the matrix to compute: %ld\n", (long)rows.nextra);
    printf("Number of extra normal forms for the vectors to compute: %d\n", (int)(2 * (nv - 1)));

    flat_polys f;
    std::vector<int32_t> tb((size_t)nv);
    // Visiting the rows upward puts the monomial with partner number k at position k of the input.
    for (int64_t i = 0; i < D; ++i) {
        if (rows.kind[i] != COLON_EXTRA) continue;
        std::copy(sub.begin() + i * nv, sub.begin() + (i + 1) * nv, tb.begin());
        tb[nv - 1]++;
        append_monomial(f, tb.data(), nv, 1);
        f.lens.push_back(1);
    }
    // The multiples by each x_v come first, then those by each x_v^2, with t left out. For nv = 3
    // and two extra rows, positions 2 and 3 hold x_0 N and x_1 N, and positions 4 and 5 the
    // squares.
    const cf32_t *ncf = w.tbr->cf_32[N[ROW_COEFFS]];
    for (int32_t by = 1; by <= 2; ++by)
        for (int64_t v = 0; v + 1 < nv; ++v) append_shifted(f, N, ncf, e.bht, evi, v, by);
    const int32_t nextra = (int32_t)f.lens.size();
    w.extra = initialize_basis(e.st);
    check_enlarge_basis(w.extra, (len_t)nextra, e.st);
    import_input_data_nf_ff_32(w.extra, e.bht, e.st, 0, nextra, f.lens.data(), f.exps.data(), f.cfs.data());
    // The counts and the identity map in lmps are set by hand so that all imported polynomials are
    // listed as elements to reduce.
    w.extra->ld = w.extra->lml = (bl_t)nextra;
    for (int32_t i = 0; i < nextra; ++i) w.extra->lmps[i] = (bl_t)i;
    // nextra is 0 when t is the only variable and no row is extra; normal_form is then never
    // called.
    if (nextra > 0 && core_nf(&w.extra, &e.bht, &e.st, one.data(), e.bs) == 0) {
        printf("Problem with normalform, stopped computation.\n");
        return 1;
    }
    // The normal form of extra polynomial k sits right after the nextra imported ones.
    auto normal_form = [&](int64_t k) -> const hm_t * { return w.extra->hm[w.extra->lmps[nextra + k]]; };
    // Entries may be NULL for products that reduce to zero, which the matrix builder takes as zero
    // rows.
    std::vector<const hm_t *> extra_nf;
    for (int64_t k = 0; k < rows.nextra; ++k) extra_nf.push_back(normal_form(k));
    w.mat = build_matrixn_colon_no_zero(sub.data(), D, rows, B, e.bs, extra_nf, w.extra, e.bht, evi.data(), nv, p);
    if (w.mat == NULL) return 1;

    // All vectors get their full size here, so the pointers collected in leftvecparam stay valid.
    // The first nv - 1 belong to the x_v, the rest to the x_v^2.
    std::vector<std::vector<CF_t>> forms((size_t)(2 * (nv - 1)), std::vector<CF_t>((size_t)D, 0));
    std::vector<CF_t *> leftvecparam;
    for (size_t v = 0; v < forms.size(); ++v) {
        // The offset skips the normal forms used as matrix rows; a NULL one leaves its form at
        // zero.
        const hm_t *nf = normal_form(rows.nextra + (int64_t)v);
        if (nf != NULL)
            copy_extrapoly_in_matrixcol_no_zero(forms[v].data(), D, sub.data(), nf, w.extra->cf_32[nf[ROW_COEFFS]],
                                                e.bht, evi.data(), nv);
        leftvecparam.push_back(forms[v].data());
    }
    clock.lap("MATRIX TIMING %13.2f sec (REAL) / %5.2f sec (CPU)\n");

    // squvars keeps one entry even for nv = 1, so that data() points to real storage.
    std::vector<uint64_t> linvars((size_t)nv, 0), squvars((size_t)(nv > 1 ? nv - 1 : 1), 0);
    std::vector<uint32_t> lineqs((size_t)nv, 0);
    w.param = nmod_fglm_guess_colon(w.mat, p, leftvec.data(), leftvecparam.data(), nv, 0, linvars.data(),
                                    lineqs.data(), squvars.data(), 1, e.st);
    if (w.param == NULL) return fail("No parametrization of the colon ideal was found.\n");
    display_fglm_param(stdout, w.param);
    clock.lap("FGLM  TIMING %13.2f sec (REAL) / %5.2f sec (CPU)\n");
    clock.totals();
    // A write error recorded on stdout turns the result into a failure, so a damaged output is not
    // reported as success.
    return ferror(stdout) ? 1 : 0;
}
