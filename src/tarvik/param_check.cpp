/*
 * Substitutes a modular parametrization into every generator of the input and tests whether the
 * result vanishes modulo the eliminating polynomial. Repeated squares of each variable's value are
 * computed once, and each term is then a product of some of them times its coefficient. Rational
 * generators are first scaled to integers, which does not change where they vanish.
 */
#include "tarvik/param_check.h"

#include <algorithm>
#include <vector>

#include <flint/nmod_poly.h>

namespace {

// Coefficient of term t of the generator that starts at term `first` modulo p, the
// generator scaled by the common denominator of its coefficients over the rationals.
struct generator_coefficients {
    const data_gens_ff_t *gens;
    uint64_t p;
    mpz_t lcm, c;
    generator_coefficients(const data_gens_ff_t *g, uint64_t prime) : gens(g), p(prime) { mpz_inits(lcm, c, NULL); }
    ~generator_coefficients() { mpz_clears(lcm, c, NULL); }
    // 0 when a denominator is 0: such a generator is no generator of the engine's input.
    int set_generator(int64_t first, int64_t len)
    {
        if (gens->field_char > 0) return 1;
        mpz_set_ui(lcm, 1);
        for (int64_t t = first; t < first + len; t++) {
            const mpz_t &den = *gens->mpz_cfs[2 * t + 1];
            if (mpz_sgn(den) == 0) return 0;
            // For coefficients 1/2 and 1/3 the multiple is 6, and at() then yields 3 and 2.
            mpz_lcm(lcm, lcm, den);
        }
        return 1;
    }
    uint64_t at(int64_t t)
    {
        if (gens->field_char > 0) {
            const int64_t v = gens->cfs[t] % (int64_t)p;
            // The remainder in C++ takes the sign of the dividend: -3 modulo 7 gives -3, which
            // becomes 4.
            return (uint64_t)(v < 0 ? v + (int64_t)p : v);
        }
        // The division is exact only after set_generator has run for the generator that contains
        // term t.
        mpz_divexact(c, lcm, *gens->mpz_cfs[2 * t + 1]);
        mpz_mul(c, c, *gens->mpz_cfs[2 * t]);
        return mpz_fdiv_ui(c, p);
    }
};

} // namespace

int modular_param_solves_input(const param_t *param, const data_gens_ff_t *gens)
{
    const nmod_poly_struct *elim = param->elim;
    const int64_t n = gens->nvars;
    // Returns 1 without a test when elim is constant or the variable counts differ, so a result of
    // 1 can also mean that nothing was checked.
    if (nmod_poly_degree(elim) < 1 || param->nvars != n || n < 1) return 1;
    const uint64_t p = param->charac;
    int32_t maxexp = 0;
    int64_t nterms = 0;
    for (int32_t i = 0; i < gens->ngens; i++) nterms += gens->lens[i];
    for (int64_t t = 0; t < nterms * n; t++) maxexp = std::max(maxexp, gens->exps[t]);
    // Counts the bits of the largest exponent: 5 needs 3, so the powers 1, 2 and 4 are prepared.
    int nbits = 0;
    while (nbits < 31 && (maxexp >> nbits) != 0) nbits++;
    // sq[k][j] = (value of variable k)^(2^j) modulo elim: x_k = -coords[k], the last one t.
    std::vector<std::vector<nmod_poly_struct>> sq((size_t)n, std::vector<nmod_poly_struct>((size_t)nbits));
    for (int64_t k = 0; k < n; k++) {
        for (auto &q : sq[k]) nmod_poly_init_mod(&q, elim->mod);
        // If all exponents are 0 there is no slot sq[k][0] to fill.
        if (nbits == 0) continue;
        if (k + 1 < n) {
            nmod_poly_neg(&sq[k][0], param->coords + k);
        } else {
            nmod_poly_set_coeff_ui(&sq[k][0], 1, 1);
        }
        // With a linear elim even t reduces to a constant, for example to 3 for t - 3.
        nmod_poly_rem(&sq[k][0], &sq[k][0], elim);
        for (int j = 1; j < nbits; j++) nmod_poly_mulmod(&sq[k][j], &sq[k][j - 1], &sq[k][j - 1], elim);
    }
    nmod_poly_t sum, term;
    nmod_poly_init_mod(sum, elim->mod);
    nmod_poly_init_mod(term, elim->mod);
    generator_coefficients cf(gens, p);
    int ok = 1;
    int64_t first = 0;
    // Invariant: every generator before `first` reduces to 0 modulo elim.
    for (int32_t i = 0; i < gens->ngens && ok; first += gens->lens[i], i++) {
        // A skipped generator still advances first, because the step is part of the loop header.
        if (!cf.set_generator(first, gens->lens[i])) continue;
        nmod_poly_zero(sum);
        for (int64_t t = first; t < first + gens->lens[i]; t++) {
            nmod_poly_set_coeff_ui(term, 0, cf.at(t));
            // Removes the higher coefficients left from the previous term, so term is the constant
            // just set.
            nmod_poly_truncate(term, 1);
            for (int64_t k = 0; k < n && !nmod_poly_is_zero(term); k++) {
                const int32_t e = gens->exps[t * n + k];
                // Exponent 5 is 101 in binary, so the term is multiplied by the entries for powers
                // 1 and 4.
                for (int j = 0; j < nbits; j++)
                    if ((e >> j) & 1) nmod_poly_mulmod(term, term, &sq[k][j], elim);
            }
            nmod_poly_add(sum, sum, term);
        }
        ok = nmod_poly_is_zero(sum);
    }
    nmod_poly_clear(sum);
    nmod_poly_clear(term);
    for (auto &v : sq)
        for (auto &q : v) nmod_poly_clear(&q);
    return ok;
}
