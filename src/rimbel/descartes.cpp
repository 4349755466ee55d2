// Descartes' rule of signs on (0, 1): sign variations of (x+1)^d Q(1/(x+1)), first on
// truncated coefficients, exactly only when the truncation cannot decide.
#include "kelvo/data.h"
#include "rimbel/rimbel_internal.h"

#include <bit>

int count_sign_variations(mpz_t *upol, uint64_t deg)
{
    int s = mpz_sgn(upol[deg]);
    int nb = 0;
    for (uint64_t i = deg; i-- > 0;) {
        const int si = mpz_sgn(upol[i]);
        if (si == 0) continue;
        if (s == 0) {
            s = si;
        } else if (si != s) {
            s = si;
            if (++nb > 2) return 3;
        }
    }
    return nb;
}

// A coefficient of the shifted truncated polynomial whose magnitude exceeds the
// accumulated truncation error (each truncated coefficient is off by less than one, and
// the shift spreads that error by at most binomial(d+1, i+1)) has the exact sign.
struct reliability {
    uint64_t d;
    uint64_t L;  // floor(log2 d)
    bool exact;  // nothing was truncated
    bool operator()(const mpz_t c, uint64_t i) const
    {
        if (mpz_sgn(c) == 0) return false;
        if (exact) return true;
        const uint64_t bs = mpz_sizeinbase(c, 2);
        if (i == 0) return bs > L + 1;
        uint64_t th = std::min((i + 1) * L + 1, (d - i + 1) * L + 1);
        th = std::min(th, d);
        return bs > th;
    }
};

// All block-shifted coefficients of the leading sign: the merges only add products with
// the positive powers (x+1)^m, so the full shift has no variation either.
static bool blocks_have_one_sign(mpz_t *pol, uint64_t deg, const reliability &reliable)
{
    const int s = mpz_sgn(pol[deg]);
    if (s == 0) return false;
    for (uint64_t i = 0; i < deg; i++) {
        if (reliable.exact && mpz_sgn(pol[i]) == 0) continue;
        if (!reliable(pol[i], i) || mpz_sgn(pol[i]) != s) return false;
    }
    return true;
}

static int count_reliable_variations(mpz_t *pol, uint64_t deg, const reliability &reliable)
{
    int s = mpz_sgn(pol[deg]);
    if (s == 0) return -1;
    int nb = 0;
    bool all_reliable = true;
    for (uint64_t i = deg; i-- > 0;) {
        if (!reliable(pol[i], i)) {
            if (!(reliable.exact && mpz_sgn(pol[i]) == 0)) all_reliable = false;
            continue;
        }
        const int si = mpz_sgn(pol[i]);
        if (si != s) {
            s = si;
            if (++nb > 2) return 3;
        }
    }
    return all_reliable ? nb : -1;
}

static int shift_and_count(mpz_t *pol, uint64_t deg, mpz_t *tmpol, mpz_t **shift_pwx,
                           uint64_t pwx, unsigned int nthreads, const reliability &reliable)
{
    const uint64_t n = shift_block_count(deg, pwx);
    shift_blocks(pol, deg, pwx, n, false, nthreads);
    if (blocks_have_one_sign(pol, deg, reliable)) return 0;
    if (n > 1) merge_shifted_blocks(pol, deg, tmpol, shift_pwx, pwx, n, false, nthreads);
    return count_reliable_variations(pol, deg, reliable);
}

int taylorshift1_dac_wsgnvar(mpz_t *pol, uint64_t deg, mpz_t *tmpol, mpz_t **shift_pwx,
                             uint64_t pwx, unsigned int nthreads)
{
    const reliability reliable{deg, (uint64_t)std::bit_width(deg) - 1, false};
    return shift_and_count(pol, deg, tmpol, shift_pwx, pwx, nthreads, reliable);
}

static void reverse_into(mpz_t *dst, mpz_t *src, uint64_t deg, unsigned int nthreads)
{
    nthreads = threads_for_limbs(poly_limbs(src, deg), nthreads);
#pragma omp parallel for num_threads(nthreads) schedule(static) if (nthreads > 1)
    for (uint64_t i = 0; i <= deg; i++) mpz_set(dst[i], src[deg - i]);
}

// Number of low bits dropped: about 2d + 2 bits of the largest coefficient are kept, and
// the leading coefficient of the reversed polynomial (a_0) stays nonzero.
static uint64_t truncation_bits(mpz_t *upol, uint64_t deg)
{
    const int64_t m = (int64_t)mpz_poly_max_bsize_coeffs(upol, (int64_t)deg);
    const int64_t X = m - 2 * (int64_t)deg - 2;
    const int64_t b0 = (int64_t)mpz_sizeinbase(upol[0], 2);
    return (uint64_t)((m >= 2 * (int64_t)deg + 2 && b0 > X) ? X : b0 - 1);
}

// Bits kept by the coarse first pass. Its reliable coefficients are mostly the low and
// high ones, which already show the three variations of a node holding many roots.
static const uint64_t COARSE_BITS = 256;
// Bits above the degree kept by the medium pass (the shift's error is below 2^d units).
static const uint64_t MEDIUM_EXTRA_BITS = 64;

static int descartes_count(rimbel_flags *flags, mpz_t *upol, uint64_t deg);

// Coefficients taken exactly from each end of R by the count of a node rich in roots.
static const uint64_t END_COEFFICIENTS = 12;

// Bits kept of the largest coefficient by the first look at the low end of R.
static const uint64_t END_TRUNCATED_BITS = 512;

// Variations of the coefficients seen so far (last sign s, nb variations) followed by
// R_(m-1), ..., R_0, the first passes of the naive shift of the reversed polynomial on a
// copy in W. Truncated: on coefficients cut to END_TRUNCATED_BITS bits, where R_j errs by
// less than C(d+1, j+1) units and only the signs beyond that are seen (a subsequence,
// whose variations are at most those of the sequence); -1 when a sign stayed unseen and
// fewer than three variations were found.
static int low_ends_variations(mpz_t *upol, uint64_t d, mpz_t *W, int s, int nb, bool truncated)
{
    const uint64_t m = END_COEFFICIENTS;
    const uint64_t top = mpz_poly_max_bsize_coeffs(upol, (int64_t)d);
    const uint64_t drop = truncated && top > END_TRUNCATED_BITS ? top - END_TRUNCATED_BITS : 0;
    for (uint64_t i = 0; i <= d; i++) mpz_tdiv_q_2exp(W[i], upol[d - i], drop);
    // Invariant after pass j: W[0 ... j] are R_0 ... R_j (truncated), the rest partial sums.
    for (uint64_t j = 0; j < m; j++)
        for (uint64_t i = d; i-- > j;) mpz_add(W[i], W[i], W[i + 1]);
    const uint64_t bw = (uint64_t)std::bit_width(d + 1);
    bool unseen = false;
    for (uint64_t j = m; j-- > 0 && nb < 3;) {
        const int sx = mpz_sgn(W[j]);
        if (sx == 0 && drop == 0) continue;
        // C(d+1, j+1) < 2^((j+1) bw)
        if (drop > 0 && mpz_sizeinbase(W[j], 2) <= (j + 1) * bw) {
            unseen = true;
            continue;
        }
        if (s != 0 && sx != s) nb++;
        s = sx;
    }
    return nb < 3 && unseen ? -1 : nb;
}

// Whether the lowest and highest coefficients of R(x) = rev(x+1), rev the reversed node
// polynomial, already show three sign variations: variations of a subsequence are at most
// those of the sequence, so the count is then 3. The low ones are the first passes of the
// naive shift (on a copy in W), the high ones sums a_l C(d-l, j-l) of the first coefficients.
static bool ends_show_three_variations(mpz_t *upol, uint64_t d, mpz_t *W)
{
    const uint64_t m = END_COEFFICIENTS;
    if (d < 4 * m) return false;
    mpz_t hi[END_COEFFICIENTS], bin;
    for (auto &h : hi) mpz_init(h);
    mpz_init(bin);
    // hi[j] = R_(d-j) = sum_{l <= j} a_l C(d-l, j-l)
    for (uint64_t j = 0; j < m; j++)
        for (uint64_t l = 0; l <= j; l++) {
            mpz_bin_uiui(bin, d - l, j - l);
            mpz_addmul(hi[j], upol[l], bin);
        }
    int s = 0, nb = 0;
    auto see = [&](const mpz_t x) {
        const int sx = mpz_sgn(x);
        if (sx == 0) return;
        if (s != 0 && sx != s) nb++;
        s = sx;
    };
    for (uint64_t j = 0; j < m; j++) see(hi[j]);
    for (auto &h : hi) mpz_clear(h);
    mpz_clear(bin);
    if (nb >= 3) return true;
    const int certain = low_ends_variations(upol, d, W, s, nb, true);
    if (certain >= 0) return certain >= 3;
    return low_ends_variations(upol, d, W, s, nb, false) >= 3;
}

int descartes(rimbel_flags *flags, mpz_t *upol, uint64_t deg)
{
    flags->last_count = descartes_count(flags, upol, deg);
    return flags->last_count;
}

// Coefficients of R truncated by `drop` low bits, shifted and counted; -1 when the
// truncation leaves the count undecided.
static int truncated_count(rimbel_flags *flags, mpz_t *upol, uint64_t deg, uint64_t drop)
{
    mpz_t *R = flags->tmpol_desc;
    const unsigned int nt = flags->nthreads;
    reverse_into(R, upol, deg, nt);
    const unsigned int ntt = threads_for_limbs(poly_limbs(R, deg), nt);
#pragma omp parallel for num_threads(ntt) schedule(static) if (ntt > 1)
    for (uint64_t i = 0; i <= deg; i++) mpz_tdiv_q_2exp(R[i], R[i], drop);
    const reliability reliable{deg, (uint64_t)std::bit_width(deg) - 1, false};
    const int nb = shift_and_count(R, deg, flags->tmpol, flags->shift_pwx, flags->pwx, nt, reliable);
    // a count of 1 or more was made on the whole shift
    if (nb >= 1) flags->desc_drop = (int64_t)drop;
    return nb;
}

// Passes of decreasing truncation, each tried only when it keeps clearly fewer bits than
// the next: a node rich in roots (previous count 3) shows three variations on 256 bits;
// most other nodes are decided on d + 64 bits; 2d + 2 bits almost always decide; the
// exact count settles the rest.
static int descartes_count(rimbel_flags *flags, mpz_t *upol, uint64_t deg)
{
    flags->desc_drop = -1;
    if (flags->last_count == 3 && ends_show_three_variations(upol, deg, flags->tmpol_desc)) return 3;
    const uint64_t t = truncation_bits(upol, deg);
    const uint64_t m = mpz_poly_max_bsize_coeffs(upol, (int64_t)deg);
    const uint64_t b0 = mpz_sizeinbase(upol[0], 2);
    if (flags->last_count == 3 && m > COARSE_BITS && std::min(m - COARSE_BITS, b0 - 1) > t + 128) {
        const int nb = truncated_count(flags, upol, deg, std::min(m - COARSE_BITS, b0 - 1));
        if (nb >= 0) return nb;
    }
    const uint64_t keep = deg + MEDIUM_EXTRA_BITS;
    if (m > keep && std::min(m - keep, b0 - 1) > t + MEDIUM_EXTRA_BITS) {
        const int nb = truncated_count(flags, upol, deg, std::min(m - keep, b0 - 1));
        if (nb >= 0) return nb;
    }
    if (t > 0) {
        const int nb = truncated_count(flags, upol, deg, t);
        if (nb >= 0) return nb;
    }
    mpz_t *R = flags->tmpol_desc;
    reverse_into(R, upol, deg, flags->nthreads);
    const reliability exact{deg, 0, true};
    const int nb = shift_and_count(R, deg, flags->tmpol, flags->shift_pwx, flags->pwx, flags->nthreads, exact);
    if (nb < 0) rimbel_fail("Internal error: exact Descartes count undecided\n");
    if (nb >= 1) flags->desc_drop = 0;
    return nb;
}
