#include "tarvik/real_boxes.h"

#include "tarvik/box_horner.h"
#include "tarvik/box_refine.h"
#include "tarvik/packed_param.h"

#include "kelvo/data.h"
#include "kelvo/invariant.h"
#include "kelvo/memory.h"
#include "rimbel/librimbel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

void real_point_init(real_point_t pt, int64_t nvars)
{
    pt->nvars = nvars;
    pt->coords = (coord_t *)checked_malloc((size_t)std::max<int64_t>(nvars, 1) * sizeof(coord_t));
    for (int64_t i = 0; i < nvars; i++) {
        mpz_init(pt->coords[i]->val_up);
        mpz_init(pt->coords[i]->val_do);
        pt->coords[i]->k_up = pt->coords[i]->k_do = 0;
        pt->coords[i]->isexact = 0;
    }
}

void real_point_clear(real_point_t pt)
{
    for (int64_t i = 0; i < pt->nvars; i++) {
        mpz_clear(pt->coords[i]->val_up);
        mpz_clear(pt->coords[i]->val_do);
    }
    free(pt->coords);
    pt->coords = NULL;
    pt->nvars = 0;
}

void free_real_points(real_point_t *pts, int64_t nb)
{
    if (pts == NULL) return;
    for (int64_t i = 0; i < nb; i++) real_point_clear(pts[i]);
    free(pts);
}

[[noreturn]] static void box_failure(const char *message)
{
    fflush(stdout);
    fputs(message, stderr);
    exit(1);
}

// Degree of a stored polynomial, leading zeros skipped; -1 for zero.
static int64_t upoly_degree(const mpz_upoly_t pol)
{
    int64_t d = std::min(pol->length, pol->alloc) - 1;
    while (d >= 0 && mpz_sgn(pol->coeffs[d]) == 0) d--;
    return d;
}

static uint64_t upoly_max_bits(const mpz_upoly_t pol)
{
    const int64_t d = upoly_degree(pol);
    return d < 0 ? 0 : mpz_poly_max_bsize_coeffs(pol->coeffs, d);
}

// The exact table: full powers of the ends, then scaled. Costs i*k bits at entry i.
static void table_values_exact(const interval *rt, mpz_t c, int64_t ns, int64_t corr, mpz_t *xdo, mpz_t *xup)
{
    // a^i and b^i for the ends a = numer, b = numer + 1; on x <= 0 even powers swap ends
    mpz_set_ui(xdo[0], 1);
    mpz_set_ui(xup[0], 1);
    for (int64_t i = 1; i < ns; i++) {
        mpz_mul(xdo[i], xdo[i - 1], rt->numer);
        mpz_mul(xup[i], xup[i - 1], c);
    }
    if (mpz_sgn(rt->numer) < 0)
        for (int64_t i = 2; i < ns; i += 2) mpz_swap(xdo[i], xup[i]);
    mpz_set_ui(xdo[0], 1);
    mpz_mul_2exp(xdo[0], xdo[0], (mp_bitcnt_t)corr);
    mpz_set(xup[0], xdo[0]);
    for (int64_t i = 1; i < ns; i++) {
        scale_2exp(xdo[i], corr - i * rt->k, false);
        scale_2exp(xup[i], corr - i * rt->k, true);
    }
}

// Powers |base|^i kept to a few guard bits beyond what the scaled entry needs:
// lo * 2^t <= |base|^i <= hi * 2^t always holds, with equality while t = 0.
struct power_bracket {
    mpz_t lo, hi, abs_base;
    int64_t t;
    int64_t excess;  // bits of |base| beyond k: how fast an error outgrows the entries' unit
    bool negative;
};

static void power_bracket_init(power_bracket *p, const mpz_t base, int64_t k)
{
    mpz_init_set_ui(p->lo, 1);
    mpz_init_set_ui(p->hi, 1);
    mpz_init(p->abs_base);
    mpz_abs(p->abs_base, base);
    p->t = 0;
    p->excess = std::max<int64_t>(0, (int64_t)mpz_sizeinbase(p->abs_base, 2) - k);
    p->negative = mpz_sgn(base) < 0;
}

static void power_bracket_clear(power_bracket *p) { mpz_clears(p->lo, p->hi, p->abs_base, NULL); }

// Advances to power i; s is the shift of its scaled entry (power / 2^s). An error made
// below 2^t at power i is, relative to the entries' unit, at most 2^(excess * (j - i))
// times larger at power j: truncating guard + excess * (last - i) bits below the unit
// keeps every later entry's error below 2^(1 - guard) units from each step.
static void power_bracket_step(power_bracket *p, int64_t i, int64_t last, int64_t s, int64_t guard)
{
    mpz_mul(p->lo, p->lo, p->abs_base);
    mpz_mul(p->hi, p->hi, p->abs_base);
    const int64_t t = s - guard - p->excess * (last - i);
    if (t > p->t) {
        mpz_fdiv_q_2exp(p->lo, p->lo, (mp_bitcnt_t)(t - p->t));
        mpz_cdiv_q_2exp(p->hi, p->hi, (mp_bitcnt_t)(t - p->t));
        p->t = t;
    }
}

// out = floor (up: ceil) of base^i / 2^s (s > t) when the bracket decides it; false otherwise.
static bool power_bracket_round(mpz_t out, mpz_t other, const power_bracket *p, int64_t i, int64_t s, bool up)
{
    const bool neg = p->negative && (i & 1);
    // floor(-v) = -ceil(v): round the magnitude the other way for a negative power
    const bool mag_up = up != neg;
    const mp_bitcnt_t d = (mp_bitcnt_t)(s - p->t);
    if (mag_up) {
        mpz_cdiv_q_2exp(out, p->lo, d);
        // a nonzero power rounds up to at least 1, however far below the unit it lies
        if (mpz_sgn(out) == 0 && mpz_sgn(p->abs_base) != 0) mpz_set_ui(out, 1);
        mpz_cdiv_q_2exp(other, p->hi, d);
    } else {
        mpz_fdiv_q_2exp(out, p->lo, d);
        mpz_fdiv_q_2exp(other, p->hi, d);
    }
    if (mpz_cmp(out, other) != 0) return false;
    if (neg) mpz_neg(out, out);
    return true;
}

// Scaled entry of one end: exact while the power is small, else from the bracket.
static bool scaled_power_entry(mpz_t out, mpz_t other, const power_bracket *p, int64_t i, int64_t s, bool up)
{
    if (s <= 0) {
        if (p->t != 0) return false;
        mpz_mul_2exp(out, p->lo, (mp_bitcnt_t)(-s));
        if (p->negative && (i & 1)) mpz_neg(out, out);
        return true;
    }
    return power_bracket_round(out, other, p, i, s, up);
}

void generate_table_values_full(const interval *rt, mpz_t c, int64_t ns, int64_t corr, mpz_t *xdo, mpz_t *xup)
{
    if (ns < 1) return;
    mpz_add_ui(c, rt->numer, 1);
    if (rt->k <= 0 || ns < 3) {
        table_values_exact(rt, c, ns, corr, xdo, xup);
        return;
    }
    // Entry i needs only the bits of |x|^i * 2^corr: the powers are carried as brackets
    // truncated below the entry's unit (cost ~ corr bits per entry instead of i*k), and
    // an entry the bracket leaves undecided is taken from the exact power, so the table
    // equals the exact one.
    const int64_t guard = 64 + 2 * (int64_t)std::ceil(std::log2((double)ns + 1));
    power_bracket pa, pb;
    power_bracket_init(&pa, rt->numer, rt->k);
    power_bracket_init(&pb, c, rt->k);
    mpz_t other;
    mpz_init(other);
    mpz_set_ui(xdo[0], 1);
    mpz_mul_2exp(xdo[0], xdo[0], (mp_bitcnt_t)corr);
    mpz_set(xup[0], xdo[0]);
    const bool nonpositive = mpz_sgn(rt->numer) < 0;
    for (int64_t i = 1; i < ns; i++) {
        const int64_t s = i * rt->k - corr;
        power_bracket_step(&pa, i, ns - 1, s, guard);
        power_bracket_step(&pb, i, ns - 1, s, guard);
        // on x <= 0 the lower end of even powers is the end nearer to 0
        const bool swap = nonpositive && (i % 2 == 0);
        const power_bracket *lower = swap ? &pb : &pa, *upper = swap ? &pa : &pb;
        if (!scaled_power_entry(xdo[i], other, lower, i, s, false)) {
            mpz_pow_ui(xdo[i], swap ? c : rt->numer, (unsigned long)i);
            scale_2exp(xdo[i], -s, false);
        }
        if (!scaled_power_entry(xup[i], other, upper, i, s, true)) {
            mpz_pow_ui(xup[i], swap ? rt->numer : c, (unsigned long)i);
            scale_2exp(xup[i], -s, true);
        }
    }
    mpz_clear(other);
    power_bracket_clear(&pa);
    power_bracket_clear(&pb);
}

// Bracket of an exact integer V: lo * 2^t <= V <= hi * 2^t.
struct int_bracket {
    mpz_t lo, hi;
};

// The exact sign of V, or 2 when the bracket does not decide it.
static int bracket_sign(const int_bracket *v)
{
    if (mpz_sgn(v->lo) > 0) return 1;
    if (mpz_sgn(v->hi) < 0) return -1;
    if (mpz_sgn(v->lo) == 0 && mpz_sgn(v->hi) == 0) return 0;
    return 2;
}

// The sign of a value known as m with an error of at most err units, or 2 when that does
// not decide it.
static int approx_sign(const mpz_t m, uint64_t err)
{
    if (err == 0) return mpz_sgn(m);
    if (mpz_sizeinbase(m, 2) > 64 || mpz_cmpabs_ui(m, err) > 0) return mpz_sgn(m);
    return 2;
}

// The interval Horner evaluation of mpz_poly_eval_interval on [a, a + 1] (scaled by
// 2^k, a and a + 1 of one sign), carried as brackets vdo, vup (at the exponent *t) of
// its exact lower and upper values, truncated below 2^(shift - guard - i * kb) at step i.
// Each running bound is kept as one value m with an error of err units of 2^t: once the
// truncation has begun it drops kb bits per step, at least the bits of the multiplier,
// so the error carried shrinks back below its units and grows by at most 2 per step (the
// floors of the term added and of the truncation). False when a running bound's sign,
// which picks the next multipliers, is left undecided.
static bool interval_horner_brackets(mpz_t *denom, int64_t deg, int64_t k, const mpz_t a, const mpz_t b,
                                     int64_t shift, int64_t guard, int_bracket *vdo, int_bracket *vup, int64_t *t_out)
{
    const int64_t kb = (int64_t)std::max(mpz_sizeinbase(a, 2), mpz_sizeinbase(b, 2));
    const bool nonneg = mpz_sgn(a) >= 0;
    mpz_t mdo, mup, ndo, nup, term;
    mpz_inits(mdo, mup, ndo, nup, term, NULL);
    mpz_set(mdo, denom[deg]);
    mpz_set(mup, denom[deg]);
    uint64_t edo = 0, eup = 0;
    int64_t t = 0;
    bool decided = true;
    for (int64_t i = deg - 1; i >= 0 && decided; i--) {
        const int sdo = approx_sign(mdo, edo), sup = approx_sign(mup, eup);
        if (sdo == 2 || sup == 2) {
            decided = false;
            break;
        }
        // the multipliers of interval_mul_add, chosen by the exact signs
        if (nonneg) {
            mpz_mul(ndo, mdo, sdo < 0 ? b : a);
            mpz_mul(nup, mup, sup < 0 ? a : b);
        } else {
            mpz_mul(ndo, mup, sup < 0 ? b : a);
            mpz_mul(nup, mdo, sdo < 0 ? a : b);
            std::swap(edo, eup);
        }
        mpz_swap(mdo, ndo);
        mpz_swap(mup, nup);
        // + denom[i] * 2^(k (deg - i)), at the exponent t
        const int64_t e = k * (deg - i) - t;
        if (e >= 0) {
            mpz_mul_2exp(term, denom[i], (mp_bitcnt_t)e);
        } else {
            mpz_fdiv_q_2exp(term, denom[i], (mp_bitcnt_t)(-e));
            edo++;
            eup++;
        }
        mpz_add(mdo, mdo, term);
        mpz_add(mup, mup, term);
        const int64_t tn = shift - guard - i * kb;
        if (tn > t) {
            const int64_t d = tn - t;
            if ((edo != 0 || eup != 0) && d < kb) decided = false;
            mpz_fdiv_q_2exp(mdo, mdo, (mp_bitcnt_t)d);
            mpz_fdiv_q_2exp(mup, mup, (mp_bitcnt_t)d);
            edo++;
            eup++;
            t = tn;
        } else if (edo != 0 || eup != 0) {
            decided = false;  // an error would grow with the multiplier
        }
    }
    mpz_sub_ui(vdo->lo, mdo, edo);
    mpz_add_ui(vdo->hi, mdo, edo);
    mpz_sub_ui(vup->lo, mup, eup);
    mpz_add_ui(vup->hi, mup, eup);
    mpz_clears(mdo, mup, ndo, nup, term, NULL);
    *t_out = t;
    return decided;
}

static int64_t horner_guard(int64_t deg) { return 64 + 2 * (int64_t)std::ceil(std::log2((double)deg + 2)); }

// The results floor(lower / 2^shift), ceil(upper / 2^shift) and the signs of the exact
// evaluation from the brackets; false when a bracket leaves a sign or a rounding
// undecided.
static bool denom_enclosure_truncated(mpz_t *denom, int64_t deg, int64_t k, const mpz_t a, const mpz_t b,
                                      int64_t shift, mpz_t den_do, mpz_t den_up, int *flag)
{
    int_bracket vdo, vup;
    mpz_t tmp;
    mpz_inits(vdo.lo, vdo.hi, vup.lo, vup.hi, tmp, NULL);
    int64_t t = 0;
    bool decided = interval_horner_brackets(denom, deg, k, a, b, shift, horner_guard(deg), &vdo, &vup, &t);
    if (decided) {
        const int sdo = bracket_sign(&vdo), sup = bracket_sign(&vup);
        // lower <= upper must be certain, as it is for the exact values
        decided = sdo != 2 && sup != 2 && shift >= t && mpz_cmp(vdo.hi, vup.lo) <= 0;
        if (decided) {
            const mp_bitcnt_t d = (mp_bitcnt_t)(shift - t);
            mpz_fdiv_q_2exp(den_do, vdo.lo, d);
            mpz_fdiv_q_2exp(tmp, vdo.hi, d);
            decided = mpz_cmp(den_do, tmp) == 0;
            mpz_cdiv_q_2exp(den_up, vup.lo, d);
            mpz_cdiv_q_2exp(tmp, vup.hi, d);
            decided = decided && mpz_cmp(den_up, tmp) == 0;
            *flag = sdo != sup;
        }
    }
    mpz_clears(vdo.lo, vdo.hi, vup.lo, vup.hi, tmp, NULL);
    return decided;
}

int newvalue_denom(mpz_t *denom, int64_t deg, const mpz_t r, int64_t k, mpz_t tmp, mpz_t den_do, mpz_t den_up,
                   int64_t corr, mpz_t c)
{
    mpz_add_ui(c, r, 1);
    const int64_t e = corr - k * std::max<int64_t>(deg, 0);
    int flag = 0;
    // r and r + 1 are integers, so [r, r + 1] never straddles 0
    if (k > 0 && deg >= 2 && -e > 0 && denom_enclosure_truncated(denom, deg, k, r, c, -e, den_do, den_up, &flag))
        return flag;
    flag = mpz_poly_eval_interval(denom, deg, k, r, c, tmp, den_do, den_up);
    if (mpz_cmp(den_do, den_up) > 0) box_failure("BUG (den_do > den_up)\n");
    scale_2exp(den_do, e, false);
    scale_2exp(den_up, e, true);
    return flag;
}

// A sum of nonnegative products placed at limb offsets; limbs beyond used are zero.
struct limb_sum {
    std::vector<mp_limb_t> limbs;
    size_t used = 0;
};

static void limb_sum_reset(limb_sum &s)
{
    std::fill(s.limbs.begin(), s.limbs.begin() + (std::ptrdiff_t)s.used, 0);
    s.used = 0;
}

// s += |c| div 2^(64 off) times |f| 2^(64 off); f nonzero, |c| longer than off limbs.
static void add_cut_product(limb_sum &s, std::vector<mp_limb_t> &prod, const mpz_t c, size_t off, const mpz_t f)
{
    const size_t cn = mpz_size(c) - off, fn = mpz_size(f), pn = cn + fn;
    TARVIK_ASSERT(mpz_size(c) > off && fn > 0);
    if (prod.size() < pn) prod.resize(pn);
    const mp_limb_t *cp = mpz_limbs_read(c) + off, *fp = mpz_limbs_read(f);
    if (cn >= fn)
        mpn_mul(prod.data(), cp, (mp_size_t)cn, fp, (mp_size_t)fn);
    else
        mpn_mul(prod.data(), fp, (mp_size_t)fn, cp, (mp_size_t)cn);
    // Room for the carries of the sum: it stays below 2^64 times its largest term.
    const size_t need = off + pn + 2;
    if (s.limbs.size() < need) s.limbs.resize(std::max(need, 2 * s.limbs.size()), 0);
    mp_limb_t *r = s.limbs.data() + off;
    mp_limb_t cy = mpn_add_n(r, r, prod.data(), (mp_size_t)pn);
    size_t i = off + pn;
    for (; cy != 0; i++) cy = ++s.limbs[i] == 0;
    s.used = std::max({s.used, off + pn + 1, i});
    TARVIK_ASSERT(s.used <= s.limbs.size());
}

// The value of s as a read-only integer through view (uninitialised, never cleared).
static mpz_srcptr limb_sum_view(mpz_t view, const limb_sum &s)
{
    size_t n = s.used;
    while (n > 0 && s.limbs[n - 1] == 0) n--;
    return mpz_roinit_n(view, s.limbs.data(), (mp_size_t)n);
}

// Shared scratch of the extraction of all boxes of one parametrization.
struct box_scratch {
    int64_t ns;  // entries of the power tables
    mpz_t *xdo;
    mpz_t *xup;
    mpz_t tab[8];
    box_refiner *refiner;  // of the roots of w
    interval pos_root;
    mpz_t c, den_up, den_do, val_do, val_up, tmp, s;
    // The table at a coarser unit 2^u (see table_at_unit): lower ends low[i] of the
    // entries of xdo, differences delta[i] to those of xup, the widths of both brackets
    // and the largest of each.
    mpz_t *low, *delta;
    uint64_t *wdo, *wup;
    uint64_t wdo_max, wup_max;
    int64_t *abs_sum_bits;  // per coordinate: bits of the sum of |coefficients|
    mpz_t *pos_sum, *neg_sum;  // per coordinate: sums of its positive and of its negative coefficients
    // the cut products' sums: of c_j low_j, of c_j delta_j for c_j > 0 and for c_j < 0,
    // each split by the sign of the product
    limb_sum cut_sums[3][2];
    std::vector<mp_limb_t> cut_prod;
    std::vector<std::vector<uint32_t>> coeff_bits;  // per coordinate: bits of each coefficient
    // bits of the entries of the table the sums read (low or xdo) and of delta
    std::vector<uint32_t> entry_bits, delta_bits;
    char *pending;          // per coordinate: not yet decided
    mpz_t sd, spos, sneg, ulo, uhi, vlo, vhi, q0, dd, du, prod, slack;
    // The denominator's enclosure on rt (den_do, den_up of newvalue_denom) as brackets:
    // den_do in dbr[0] 2^dunit, den_up in dbr[1] 2^dunit; when den_exact they are the
    // values themselves (dunit = 0), also held in den_do, den_up.
    int_bracket dbr[2];
    int64_t dunit;
    bool den_exact;
    int64_t den_rel;         // bits by which the brackets' ends exceed their widths
    int den_flag;            // the flag of newvalue_denom
    int64_t den_loss_hint;   // bits lost to cancellation in the last enclosure: the next one's first guess
    mpz_t ddh, duh;
    horner_point point;                       // the root's interval for the Horner sums
    table_fractions fractions;                // its table's rounding, where that matters
    std::vector<coefficient_bounds> cbounds;  // per coordinate
};

static void box_scratch_init(box_scratch *b, const mpz_param_t param, int64_t deg)
{
    b->ns = std::max<int64_t>(deg, 1);
    for (int64_t i = 0; i + 1 < param->nvars; i++) b->ns = std::max<int64_t>(b->ns, param->coords[i]->length);
    b->xdo = (mpz_t *)checked_malloc((size_t)b->ns * sizeof(mpz_t));
    b->xup = (mpz_t *)checked_malloc((size_t)b->ns * sizeof(mpz_t));
    for (int64_t i = 0; i < b->ns; i++) {
        mpz_init_set_ui(b->xdo[i], 1);
        mpz_init_set_ui(b->xup[i], 1);
    }
    for (auto &t : b->tab) mpz_init(t);
    b->refiner = box_refiner_new(param->elim->coeffs, deg);
    mpz_init(b->pos_root.numer);
    mpz_inits(b->c, b->den_up, b->den_do, b->val_do, b->val_up, b->tmp, b->s, NULL);
    b->low = (mpz_t *)checked_malloc((size_t)b->ns * sizeof(mpz_t));
    b->delta = (mpz_t *)checked_malloc((size_t)b->ns * sizeof(mpz_t));
    for (int64_t i = 0; i < b->ns; i++) {
        mpz_init(b->low[i]);
        mpz_init(b->delta[i]);
    }
    b->wdo = (uint64_t *)checked_calloc((size_t)b->ns, sizeof(uint64_t));
    b->wup = (uint64_t *)checked_calloc((size_t)b->ns, sizeof(uint64_t));
    const int64_t nc = std::max<int64_t>(param->nvars - 1, 1);
    b->abs_sum_bits = (int64_t *)checked_calloc((size_t)nc, sizeof(int64_t));
    b->pending = (char *)checked_calloc((size_t)nc, 1);
    b->pos_sum = (mpz_t *)checked_malloc((size_t)nc * sizeof(mpz_t));
    b->neg_sum = (mpz_t *)checked_malloc((size_t)nc * sizeof(mpz_t));
    b->coeff_bits.assign((size_t)nc, {});
    b->entry_bits.assign((size_t)b->ns, 0);
    b->delta_bits.assign((size_t)b->ns, 0);
    for (int64_t i = 0; i < nc; i++) {
        mpz_init(b->pos_sum[i]);
        mpz_init(b->neg_sum[i]);
        if (i + 1 >= param->nvars) continue;
        const mpz_upoly_struct *ci = param->coords[i];
        const int64_t dc = upoly_degree(ci);
        std::vector<uint32_t> &bits = b->coeff_bits[(size_t)i];
        bits.resize((size_t)std::max<int64_t>(dc + 1, 0));
        for (int64_t j = 0; j <= dc; j++) {
            const mpz_srcptr c = ci->coeffs[j];
            mpz_add(mpz_sgn(c) > 0 ? b->pos_sum[i] : b->neg_sum[i], mpz_sgn(c) > 0 ? b->pos_sum[i] : b->neg_sum[i], c);
            bits[(size_t)j] = (uint32_t)mpz_sizeinbase(c, 2);
        }
        mpz_sub(b->tmp, b->pos_sum[i], b->neg_sum[i]);
        b->abs_sum_bits[i] = (int64_t)mpz_sizeinbase(b->tmp, 2);
    }
    b->cbounds.assign((size_t)nc, {});
    for (int64_t i = 0; i + 1 < param->nvars; i++)
        coefficient_bounds_set(b->cbounds[(size_t)i], param->coords[i], upoly_degree(param->coords[i]));
    mpz_inits(b->sd, b->spos, b->sneg, b->ulo, b->uhi, b->vlo, b->vhi, b->q0, b->dd, b->du, b->prod,
              b->slack, b->ddh, b->duh, b->dbr[0].lo, b->dbr[0].hi, b->dbr[1].lo, b->dbr[1].hi, NULL);
    b->dunit = 0;
    b->den_exact = false;
    b->den_rel = 0;
    b->den_flag = 1;
    b->den_loss_hint = 0;
}

static void box_scratch_clear(box_scratch *b, int64_t nvars)
{
    for (int64_t i = 0; i < b->ns; i++) {
        mpz_clear(b->xdo[i]);
        mpz_clear(b->xup[i]);
    }
    free(b->xdo);
    free(b->xup);
    for (auto &t : b->tab) mpz_clear(t);
    box_refiner_free(b->refiner);
    mpz_clear(b->pos_root.numer);
    mpz_clears(b->c, b->den_up, b->den_do, b->val_do, b->val_up, b->tmp, b->s, NULL);
    for (int64_t i = 0; i < b->ns; i++) {
        mpz_clear(b->low[i]);
        mpz_clear(b->delta[i]);
    }
    free(b->low);
    free(b->delta);
    free(b->wdo);
    free(b->wup);
    free(b->abs_sum_bits);
    const int64_t nc = std::max<int64_t>(nvars - 1, 1);
    for (int64_t i = 0; i < nc; i++) {
        mpz_clear(b->pos_sum[i]);
        mpz_clear(b->neg_sum[i]);
    }
    free(b->pos_sum);
    free(b->neg_sum);
    free(b->pending);
    mpz_clears(b->sd, b->spos, b->sneg, b->ulo, b->uhi, b->vlo, b->vhi, b->q0, b->dd, b->du, b->prod,
               b->slack, b->ddh, b->duh, b->dbr[0].lo, b->dbr[0].hi, b->dbr[1].lo, b->dbr[1].hi, NULL);
}

// Refines rt (inexact) to at least the target level; the result may be exact. A negative
// root is refined as the mirrored root of w(-x), with deg more bits asked.
static void refine_root_further(interval *rt, box_scratch *b, int64_t deg, int64_t target, unsigned int verbose)
{
    if (mpz_sgn(rt->numer) >= 0) {
        box_refine_positive_root(b->refiner, false, rt, target, verbose);
        return;
    }
    interval *pr = &b->pos_root;
    interval_right_numerator(pr->numer, rt);
    mpz_neg(pr->numer, pr->numer);
    pr->k = rt->k;
    pr->isexact = rt->isexact;
    pr->sign_left = -rt->sign_left;
    box_refine_positive_root(b->refiner, true, pr, deg + target, verbose);
    rt->k = pr->k;
    if (pr->isexact == 1) {
        mpz_neg(rt->numer, pr->numer);
        rt->isexact = 1;
    } else {
        interval_right_numerator(rt->numer, pr);
        mpz_neg(rt->numer, rt->numer);
    }
}

// The box at the exact root numer/2^k (k >= 0).
static void single_exact_real_root_param(const mpz_param_t param, const interval *rt, real_point_t pt, int32_t prec,
                                         box_scratch *b)
{
    const int64_t k = rt->k;
    const int64_t nv = param->nvars;
    if (nv > 1) {
        const int64_t dd = upoly_degree(param->denom);
        mpz_poly_eval_2exp_naive(param->denom->coeffs, dd, rt->numer, k, b->den_do, b->tmp);
        if (mpz_sgn(b->den_do) == 0)
            box_failure("The denominator of the parametrization vanishes at a root of the eliminating polynomial.\n");
        for (int64_t i = 0; i + 1 < nv; i++) {
            const int64_t dc = upoly_degree(param->coords[i]);
            mpz_poly_eval_2exp_naive(param->coords[i]->coeffs, dc, rt->numer, k, b->val_up, b->tmp);
            mpz_neg(b->val_up, b->val_up);
            mpz_mul(b->s, b->den_do, param->cfs[i]);
            const int64_t e = prec + k * (std::max<int64_t>(dd, 0) - std::max<int64_t>(dc, 0));
            if (e >= 0)
                mpz_mul_2exp(b->val_up, b->val_up, (mp_bitcnt_t)e);
            else
                mpz_mul_2exp(b->s, b->s, (mp_bitcnt_t)(-e));
            coord_struct *co = pt->coords[i];
            mpz_fdiv_q(co->val_do, b->val_up, b->s);
            mpz_cdiv_q(co->val_up, b->val_up, b->s);
            co->k_do = co->k_up = prec;
            co->isexact = 1;
        }
    }
    coord_struct *last = pt->coords[nv - 1];
    mpz_set(last->val_do, rt->numer);
    mpz_set(last->val_up, rt->numer);
    last->k_do = last->k_up = k;
    last->isexact = 1;
}

// [lo, up] containing n/d for n in [nd, nu] and d in [dd, du], 0 not in [dd, du].
static void divide_enclosures(mpz_t lo, mpz_t up, const mpz_t nd, const mpz_t nu, const mpz_t dd, const mpz_t du)
{
    const bool dpos = mpz_sgn(dd) > 0;
    const bool nnonneg = mpz_sgn(nd) >= 0, nnonpos = mpz_sgn(nu) <= 0;
    if (dpos) {
        if (nnonneg) {
            mpz_fdiv_q(lo, nd, du);
            mpz_cdiv_q(up, nu, dd);
        } else if (nnonpos) {
            mpz_fdiv_q(lo, nd, dd);
            mpz_cdiv_q(up, nu, du);
        } else {
            mpz_fdiv_q(lo, nd, dd);
            mpz_cdiv_q(up, nu, dd);
        }
    } else {
        if (nnonneg) {
            mpz_fdiv_q(lo, nu, du);
            mpz_cdiv_q(up, nd, dd);
        } else if (nnonpos) {
            mpz_fdiv_q(lo, nu, dd);
            mpz_cdiv_q(up, nd, du);
        } else {
            mpz_fdiv_q(lo, nu, du);
            mpz_cdiv_q(up, nd, du);
        }
    }
}

// The denominator's enclosure of newvalue_denom, exactly.
static void den_exactly(const mpz_param_t param, const interval *rt, box_scratch *b, int64_t corr)
{
    b->den_flag = newvalue_denom(param->denom->coeffs, upoly_degree(param->denom), rt->numer, rt->k, b->tmp, b->den_do,
                                 b->den_up, corr, b->c);
    mpz_set(b->dbr[0].lo, b->den_do);
    mpz_set(b->dbr[0].hi, b->den_do);
    mpz_set(b->dbr[1].lo, b->den_up);
    mpz_set(b->dbr[1].hi, b->den_up);
    b->dunit = 0;
    b->den_exact = true;
}

static int64_t bracket_bits(const int_bracket *v)
{
    return (int64_t)std::min(mpz_sizeinbase(v->lo, 2), mpz_sizeinbase(v->hi, 2));
}

// Bits by which the smaller end of v exceeds its width.
static int64_t bracket_relative_bits(const int_bracket *v, mpz_t tmp)
{
    mpz_sub(tmp, v->hi, v->lo);
    return bracket_bits(v) - (int64_t)mpz_sizeinbase(tmp, 2);
}

// The same enclosure as brackets with ends at least need bits above their widths (a
// margin of 64 more is aimed at): the interval Horner
// evaluation truncated at a unit guessed from the cancellation met last time, the bits
// kept doubled while a sign or the final bits stay open. den_do = floor(lower / 2^shift) lies in the bracket of
// lower at 2^t taken at the unit 2^(t - shift) when t >= shift (both ends of that
// bracket are integers there), and den_up likewise. False when that does not settle it.
static bool den_coarse(const mpz_param_t param, const interval *rt, box_scratch *b, int64_t corr, int64_t need)
{
    mpz_t *den = param->denom->coeffs;
    const int64_t dd = upoly_degree(param->denom);
    const int64_t k = rt->k;
    const int64_t shift = k * dd - corr;
    if (k <= 0 || dd < 2 || shift <= 0) return false;
    mpz_add_ui(b->c, rt->numer, 1);
    const int64_t kb = (int64_t)std::max(mpz_sizeinbase(rt->numer, 2), mpz_sizeinbase(b->c, 2));
    const int64_t top = (int64_t)upoly_max_bits(param->denom) + (int64_t)std::ceil(std::log2((double)dd + 2)) +
                        dd * std::max(k, kb);
    const int64_t want = need + 64 + 2 * (int64_t)std::ceil(std::log2((double)dd + 2));
    const int64_t guard = horner_guard(dd);
    // Invariant: den_loss_hint bits below the top are lost to cancellation somewhere in
    // the evaluation (a running bound whose sign is left open, or the final values).
    for (int attempt = 0; attempt < 4; attempt++) {
        const int64_t unit = top - b->den_loss_hint - want;
        int64_t t = 0;
        if (unit - guard < shift) return false;
        if (!interval_horner_brackets(den, dd, k, rt->numer, b->c, unit, guard, &b->dbr[0], &b->dbr[1], &t)) {
            b->den_loss_hint = 2 * b->den_loss_hint + want;
            continue;
        }
        if (t < shift) return false;
        const int sdo = bracket_sign(&b->dbr[0]), sup = bracket_sign(&b->dbr[1]);
        const int64_t rel =
            std::min(bracket_relative_bits(&b->dbr[0], b->tmp), bracket_relative_bits(&b->dbr[1], b->tmp));
        if (sdo != 2 && sup != 2 && sdo != 0 && sup != 0 && rel >= need) {
            b->den_rel = rel;
            // a hard root should not tax all later ones: let the guess come back down
            const int64_t loss = top - (std::min(bracket_bits(&b->dbr[0]), bracket_bits(&b->dbr[1])) + t);
            b->den_loss_hint = std::max<int64_t>(std::max<int64_t>(loss, 0), b->den_loss_hint / 2);
            b->den_flag = sdo != sup;
            b->dunit = t - shift;
            b->den_exact = false;
            return true;
        }
        b->den_loss_hint = 2 * b->den_loss_hint + want;
    }
    return false;
}

// 1 when the enclosure proves the denominator of one sign on rt (den_do > 0 or
// den_up < 0, the flag clear), 0 when it proves the contrary, 2 when it leaves it open.
static int den_one_sign(const box_scratch *b)
{
    if (b->den_flag) return 0;
    if (mpz_sgn(b->dbr[0].lo) > 0 || mpz_sgn(b->dbr[1].hi) < 0) return 1;
    if (mpz_sgn(b->dbr[0].hi) <= 0 && mpz_sgn(b->dbr[1].lo) >= 0) return 0;
    return 2;
}

// A level past which a root of elim that is not a root of denom is certainly separated
// from the roots of denom; reaching it means the input broke that promise.
static int64_t refinement_cap(const mpz_param_t param, int64_t deg, int32_t prec)
{
    const int64_t dd = std::max<int64_t>(upoly_degree(param->denom), 0);
    const int64_t bw = (int64_t)upoly_max_bits(param->elim), bd = (int64_t)upoly_max_bits(param->denom);
    const int64_t n = deg + dd + 1;
    const int64_t logn = (int64_t)std::ceil(std::log2((double)n + 1));
    return 4 * (dd * (bw + 2) + deg * (bd + 2) + n * (logn + 1)) + 4 * (int64_t)prec + 1024;
}

// Refines rt to a level at least one above its own and at most twice it (the target
// asks for extra bits beyond the level), and grows the table scaling with it.
static void refine_root_step(const mpz_param_t param, interval *rt, box_scratch *b, int64_t deg, int64_t extra,
                             int64_t *corr, int32_t info_level)
{
    const unsigned int verbose = info_level > 1 ? (unsigned int)(info_level - 1) : 0;
    const int64_t k = std::max<int64_t>(rt->k, 0);
    refine_root_further(rt, b, deg, k + std::max<int64_t>(1, std::min(extra, k)), verbose);
    *corr = std::max<int64_t>(2 * *corr, 2 * (std::max<int64_t>(rt->k, 0) + deg));
    if (info_level != 0 && rt->isexact != 1) fprintf(stderr, "<%ld>", (long)rt->k);
}

// Refines rt until it is exact or lies at a positive level with the denominator's
// enclosure on it (left in den_do, den_up) of one sign.
static void separate_from_denominator(const mpz_param_t param, interval *rt, box_scratch *b, int64_t deg,
                                      int64_t cap, int64_t *corr, int32_t prec, int32_t info_level)
{
    while (rt->isexact != 1) {
        if (rt->k > 0) {
            if (param->nvars == 1) return;
            if (!den_coarse(param, rt, b, *corr, prec + 96)) den_exactly(param, rt, b, *corr);
            int one_sign = den_one_sign(b);
            if (one_sign == 2) {
                den_exactly(param, rt, b, *corr);
                one_sign = den_one_sign(b);
            }
            if (one_sign == 1) return;
        }
        if (rt->k >= cap)
            box_failure("Cannot separate a real root of the eliminating polynomial from the roots of the "
                        "denominator.\n");
        refine_root_step(param, rt, b, deg, INT64_MAX, corr, info_level);
    }
}

// Bracket lo <= E / 2^u <= hi of a table entry E = floor or ceil of X / 2^s, X the power
// of index i of p's base and sigma = s + u: the floor of the least and the ceiling of the
// largest value X may have. False when the bracket is too coarse for that unit.
static bool entry_at_unit(mpz_t lo, mpz_t hi, const power_bracket *p, int64_t i, int64_t sigma)
{
    const bool neg = p->negative && (i & 1);
    if (sigma <= 0) {
        if (p->t != 0) return false;
        mpz_mul_2exp(lo, p->lo, (mp_bitcnt_t)(-sigma));
        if (neg) mpz_neg(lo, lo);
        mpz_set(hi, lo);
        return true;
    }
    if (sigma < p->t) return false;
    const mp_bitcnt_t d = (mp_bitcnt_t)(sigma - p->t);
    if (neg) {
        mpz_cdiv_q_2exp(lo, p->hi, d);
        mpz_neg(lo, lo);
        mpz_fdiv_q_2exp(hi, p->lo, d);
        mpz_neg(hi, hi);
    } else {
        mpz_fdiv_q_2exp(lo, p->lo, d);
        mpz_cdiv_q_2exp(hi, p->hi, d);
    }
    return true;
}

// hi - lo as a word, false when it does not fit.
static bool small_width(uint64_t *w, const mpz_t lo, const mpz_t hi, mpz_t tmp)
{
    mpz_sub(tmp, hi, lo);
    if (mpz_sgn(tmp) < 0 || mpz_sizeinbase(tmp, 2) > 62) return false;
    *w = mpz_get_ui(tmp);
    return true;
}

// The table of generate_table_values_full at the unit 2^u: for every entry i the
// brackets [low_i, low_i + wdo_i] of xdo[i] / 2^u and [low_i + delta_i, low_i + delta_i +
// wup_i] of xup[i] / 2^u. The powers are carried as brackets truncated guard bits below
// that unit. False when some bracket is too coarse.
static bool table_at_unit(const interval *rt, box_scratch *b, int64_t corr, int64_t u)
{
    const int64_t ns = b->ns;
    mpz_add_ui(b->c, rt->numer, 1);
    const int64_t guard = 16 + 2 * (int64_t)std::ceil(std::log2((double)ns + 1));
    power_bracket pa, pb;
    power_bracket_init(&pa, rt->numer, rt->k);
    power_bracket_init(&pb, b->c, rt->k);
    mpz_t lo, hi;
    mpz_inits(lo, hi, NULL);
    // entry 0 is 2^corr at both ends
    mpz_set_ui(b->tmp, 1);
    mpz_mul_2exp(b->tmp, b->tmp, (mp_bitcnt_t)corr);
    mpz_fdiv_q_2exp(b->low[0], b->tmp, (mp_bitcnt_t)u);
    mpz_cdiv_q_2exp(hi, b->tmp, (mp_bitcnt_t)u);
    bool ok = small_width(&b->wdo[0], b->low[0], hi, b->tmp);
    b->wup[0] = b->wdo[0];
    b->wdo_max = b->wup_max = b->wdo[0];
    mpz_set_ui(b->delta[0], 0);
    const bool nonpositive = mpz_sgn(rt->numer) < 0;
    for (int64_t i = 1; i < ns && ok; i++) {
        const int64_t s = i * rt->k - corr;
        power_bracket_step(&pa, i, ns - 1, s + u, guard);
        power_bracket_step(&pb, i, ns - 1, s + u, guard);
        // on x <= 0 the lower end of even powers is the end nearer to 0
        const bool swap = nonpositive && (i % 2 == 0);
        const power_bracket *lower = swap ? &pb : &pa, *upper = swap ? &pa : &pb;
        ok = entry_at_unit(b->low[i], hi, lower, i, s + u) && small_width(&b->wdo[i], b->low[i], hi, b->tmp) &&
             entry_at_unit(lo, hi, upper, i, s + u) && small_width(&b->wup[i], lo, hi, b->tmp);
        if (!ok) break;
        mpz_sub(b->delta[i], lo, b->low[i]);
        b->wdo_max = std::max(b->wdo_max, b->wdo[i]);
        b->wup_max = std::max(b->wup_max, b->wup[i]);
    }
    mpz_clears(lo, hi, NULL);
    power_bracket_clear(&pa);
    power_bracket_clear(&pb);
    return ok;
}

// q = floor (up: ceil) of n 2^e / (d 2^du), for n anywhere in [n_lo, n_hi] and d in
// [d_lo, d_hi] (of one sign); false when the corners disagree.
static bool decided_quotient(mpz_t q, const mpz_t n_lo, const mpz_t n_hi, int64_t e, const mpz_t d_lo,
                             const mpz_t d_hi, int64_t du, bool up, box_scratch *b)
{
    const mpz_srcptr ns[2] = {n_lo, n_hi}, ds[2] = {d_lo, d_hi};
    const int nn = mpz_cmp(n_lo, n_hi) == 0 ? 1 : 2, nd = mpz_cmp(d_lo, d_hi) == 0 ? 1 : 2;
    for (int i = 0; i < nn; i++)
        for (int j = 0; j < nd; j++) {
            // n 2^(e - du) / d, the power of two on the side where it is whole
            if (e >= du) {
                mpz_mul_2exp(b->tmp, ns[i], (mp_bitcnt_t)(e - du));
                mpz_set(b->prod, ds[j]);
            } else {
                mpz_set(b->tmp, ns[i]);
                mpz_mul_2exp(b->prod, ds[j], (mp_bitcnt_t)(du - e));
            }
            mpz_ptr out = i == 0 && j == 0 ? q : b->s;
            if (up)
                mpz_cdiv_q(out, b->tmp, b->prod);
            else
                mpz_fdiv_q(out, b->tmp, b->prod);
            if (out != q && mpz_cmp(out, q) != 0) return false;
        }
    return true;
}

// Sign of a value known to lie in [lo, hi] when they agree on it, else 2.
static int bracket_sign_of(const mpz_t lo, const mpz_t hi)
{
    const int a = mpz_sgn(lo), c = mpz_sgn(hi);
    return a == c ? a : (a > 0 ? 1 : (c < 0 ? -1 : 2));
}

// The bits of the table every coordinate's sums read: entries and their differences.
static void note_table_bits(box_scratch *b, const mpz_t *entries)
{
    for (int64_t j = 0; j < b->ns; j++) {
        b->entry_bits[(size_t)j] = (uint32_t)mpz_sizeinbase(entries[j], 2);
        b->delta_bits[(size_t)j] = (uint32_t)mpz_sizeinbase(b->delta[j], 2);
    }
}

// The box's coordinate from the brackets val_up in [ulo, uhi] 2^u and val_do in [vlo, vhi]
// 2^u (in b): the rounded quotients of divide_enclosures decided from both ends of the
// brackets and of the denominator's. False when a sign or a rounding is left undecided;
// co is then untouched.
static bool decide_coordinate(const mpz_t cf, box_scratch *b, int64_t u, int32_t prec, coord_struct *co)
{
    // numerator -coords_i scaled by 2^prec: nd = -val_up 2^prec in -[uhi, ulo], nu = -val_do 2^prec in -[vhi, vlo]
    mpz_neg(b->ulo, b->ulo);
    mpz_neg(b->uhi, b->uhi);
    mpz_swap(b->ulo, b->uhi);
    mpz_neg(b->vlo, b->vlo);
    mpz_neg(b->vhi, b->vhi);
    mpz_swap(b->vlo, b->vhi);
    const int snd = bracket_sign_of(b->ulo, b->uhi), snu = bracket_sign_of(b->vlo, b->vhi);
    // the divisors den_do cfs_i in [dd, ddh] 2^dunit and den_up cfs_i in [du, duh] 2^dunit
    mpz_mul(b->dd, b->dbr[0].lo, cf);
    mpz_mul(b->ddh, b->dbr[0].hi, cf);
    mpz_mul(b->du, b->dbr[1].lo, cf);
    mpz_mul(b->duh, b->dbr[1].hi, cf);
    const bool dpos = mpz_sgn(b->dd) > 0;
    // the branch of divide_enclosures: nd >= 0, else nu <= 0, else straddling
    if (snd == 2 || (snd < 0 && snu == 2)) return false;
    const bool nnonneg = snd >= 0, nnonpos = !nnonneg && snu <= 0;
    const mpz_srcptr lo_n_lo = dpos ? b->ulo : b->vlo, lo_n_hi = dpos ? b->uhi : b->vhi;
    const mpz_srcptr up_n_lo = dpos ? b->vlo : b->ulo, up_n_hi = dpos ? b->vhi : b->uhi;
    // which of den_do (0) and den_up (1) divides each bound
    int lo_d, up_d;
    if (dpos) {
        lo_d = nnonneg ? 1 : 0;
        up_d = nnonneg ? 0 : (nnonpos ? 1 : 0);
    } else {
        lo_d = nnonneg ? 1 : (nnonpos ? 0 : 1);
        up_d = nnonneg ? 0 : 1;
    }
    const mpz_srcptr d_lo[2] = {b->dd, b->du}, d_hi[2] = {b->ddh, b->duh};
    const int64_t e = u + prec;
    if (!decided_quotient(b->q0, lo_n_lo, lo_n_hi, e, d_lo[lo_d], d_hi[lo_d], b->dunit, false, b)) return false;
    if (!decided_quotient(b->val_up, up_n_lo, up_n_hi, e, d_lo[up_d], d_hi[up_d], b->dunit, true, b)) return false;
    mpz_swap(co->val_do, b->q0);
    mpz_swap(co->val_up, b->val_up);
    co->k_do = co->k_up = prec;
    co->isexact = 0;
    return true;
}

// Coordinate i from the table at unit 2^u: val_up in [ulo, uhi] 2^u and val_do in
// [vlo, vhi] 2^u (the sums of mpz_scalar_product_interval), then the rounded quotients
// of divide_enclosures decided from both ends of these brackets. False when a sign or a
// rounding is left undecided; pt is then untouched.
static bool coordinate_at_unit(const mpz_upoly_struct *ci, const uint32_t *cbits, const mpz_t cf,
                               const mpz_t pos_sum, const mpz_t neg_sum, mpz_t *low, mpz_t *delta, box_scratch *b,
                               int64_t u, int64_t err_bits, int32_t prec, coord_struct *co)
{
    const int64_t d = upoly_degree(ci);
    mpz_set_ui(b->sd, 0);
    mpz_set_ui(b->spos, 0);
    mpz_set_ui(b->sneg, 0);
    for (auto &pair : b->cut_sums)
        for (auto &sum : pair) limb_sum_reset(sum);
    uint64_t ncut = 0;
    int64_t slack_bits = 0;
    const int64_t log_terms = (int64_t)std::bit_width((uint64_t)d + 1);
    // val_up = sum c_j low_j + sum_{c_j > 0} c_j delta_j + [sum_{c_j < 0} c_j wdo_j, sum_{c_j > 0} c_j wup_j]
    // val_do = sum c_j low_j + sum_{c_j < 0} c_j delta_j + [sum_{c_j < 0} c_j wup_j, sum_{c_j > 0} c_j wdo_j]
    // with the widths w bounded by their largest, and the sums of c_j by sign known.
    for (int64_t j = 0; j <= d; j++) {
        const mpz_srcptr c = ci->coeffs[j];
        const int sc = mpz_sgn(c);
        if (sc == 0) continue;
        // Each product with low_j and with delta_j takes c_j cut to c' = sign(c_j) 2^(64 L)
        // floor(|c_j| / 2^(64 L)), 64 L <= g, keeping about the bits of that factor:
        // |c_j - c'| times it stays below 2^(top - 3) (g + l = top), the two below 2^top,
        // bounded in the slack; top keeps that below 2^-13 |c_j| and, over all terms, below
        // 2^(err_bits - 4). A cut is whole limbs of c_j, so its product with the factor is
        // added at limb offset L to a sum of that sign without any shift.
        const int64_t top = std::min((int64_t)cbits[j] - 14, err_bits - 4 - log_terms);
        bool cut = false;
        for (int side = 0; side < 2; side++) {
            const mpz_srcptr f = side == 0 ? low[j] : delta[j];
            mpz_ptr exact_sum = side == 0 ? b->sd : (sc > 0 ? b->spos : b->sneg);
            const uint32_t fbits = side == 0 ? b->entry_bits[(size_t)j] : b->delta_bits[(size_t)j];
            const int64_t g = top - ((int64_t)std::max(fbits, 64u) + 3);
            if (g <= 0) {
                mpz_addmul(exact_sum, c, f);
                continue;
            }
            cut = true;
            const int sf = mpz_sgn(f);
            if (sf == 0) continue;
            limb_sum &sum = b->cut_sums[side == 0 ? 0 : (sc > 0 ? 1 : 2)][sc * sf > 0 ? 0 : 1];
            add_cut_product(sum, b->cut_prod, c, (size_t)(g >> 6), f);
        }
        if (cut) {
            ncut++;
            slack_bits = std::max(slack_bits, top);
        }
    }
    const mpz_ptr targets[3] = {b->sd, b->spos, b->sneg};
    mpz_t view;  // a read-only view, never cleared
    for (int t = 0; t < 3; t++) {
        mpz_add(targets[t], targets[t], limb_sum_view(view, b->cut_sums[t][0]));
        mpz_sub(targets[t], targets[t], limb_sum_view(view, b->cut_sums[t][1]));
    }
    mpz_set_ui(b->slack, ncut);
    mpz_mul_2exp(b->slack, b->slack, (mp_bitcnt_t)slack_bits);
    mpz_mul_ui(b->ulo, neg_sum, b->wdo_max);
    mpz_mul_ui(b->uhi, pos_sum, b->wup_max);
    mpz_mul_ui(b->vlo, neg_sum, b->wup_max);
    mpz_mul_ui(b->vhi, pos_sum, b->wdo_max);
    mpz_add(b->spos, b->spos, b->sd);
    mpz_add(b->sneg, b->sneg, b->sd);
    mpz_add(b->ulo, b->ulo, b->spos);
    mpz_add(b->uhi, b->uhi, b->spos);
    mpz_add(b->vlo, b->vlo, b->sneg);
    mpz_add(b->vhi, b->vhi, b->sneg);
    mpz_sub(b->ulo, b->ulo, b->slack);
    mpz_add(b->uhi, b->uhi, b->slack);
    mpz_sub(b->vlo, b->vlo, b->slack);
    mpz_add(b->vhi, b->vhi, b->slack);
    return decide_coordinate(cf, b, u, prec, co);
}

// log2 of the error allowed in the sums of coordinate i: 2^-40 of one step 2^-prec of
// the quotient by the denominator's enclosure.
static int64_t allowed_error_bits(const mpz_param_t param, const box_scratch *b, int32_t prec, int64_t i)
{
    const int64_t dbits = std::min(bracket_bits(&b->dbr[0]), bracket_bits(&b->dbr[1])) - 1 + b->dunit;
    return dbits + (int64_t)mpz_sizeinbase(param->cfs[i], 2) - 1 - prec - 40;
}

// The unit 2^u at which the truncated sums decide the coordinates: bracket errors of
// about 2^u times 16 times the sum of |coefficients| stay within the allowed error.
// 0 or less: no truncation of the table pays.
static int64_t truncation_unit(const mpz_param_t param, const box_scratch *b, int32_t prec)
{
    int64_t u = INT64_MAX;
    for (int64_t i = 0; i + 1 < param->nvars; i++)
        u = std::min(u, allowed_error_bits(param, b, prec, i) - b->abs_sum_bits[i] - 4);
    return u;
}

// The sums of mpz_scalar_product_interval over the exact table, val_up = sum c_j xdo_j +
// sum_{c_j > 0} c_j delta_j and val_do = sum c_j xdo_j + sum_{c_j < 0} c_j delta_j with
// delta_j = xup_j - xdo_j (in b->delta), which is shorter than the entries by about the
// level of the interval: one full product per term instead of two.
static void exact_coordinate_sums(const mpz_upoly_struct *ci, box_scratch *b)
{
    const int64_t d = upoly_degree(ci);
    mpz_set_ui(b->sd, 0);
    mpz_set_ui(b->spos, 0);
    mpz_set_ui(b->sneg, 0);
    for (int64_t j = 0; j <= d; j++) {
        const mpz_srcptr c = ci->coeffs[j];
        const int sc = mpz_sgn(c);
        if (sc == 0) continue;
        mpz_addmul(b->sd, c, b->xdo[j]);
        mpz_addmul(sc > 0 ? b->spos : b->sneg, c, b->delta[j]);
    }
    mpz_add(b->val_up, b->sd, b->spos);
    mpz_add(b->val_do, b->sd, b->sneg);
}

// The exact table and the differences of its ends, made on first use.
static void ensure_exact_table(const interval *rt, box_scratch *b, int64_t corr, bool *exact_table)
{
    if (*exact_table) return;
    generate_table_values_full(rt, b->c, b->ns, corr, b->xdo, b->xup);
    for (int64_t j = 0; j < b->ns; j++) mpz_sub(b->delta[j], b->xup[j], b->xdo[j]);
    *exact_table = true;
}

// Coordinate i of the box from the exact table (filled on first use).
static void coordinate_exact(const mpz_param_t param, int64_t i, const interval *rt, int32_t prec, box_scratch *b,
                             int64_t corr, bool *exact_table, coord_struct *co)
{
    const mpz_upoly_struct *ci = param->coords[i];
    if (!b->den_exact) den_exactly(param, rt, b, corr);
    ensure_exact_table(rt, b, corr, exact_table);
    exact_coordinate_sums(ci, b);
    // numerator -coords_i: negate and exchange, then scale by 2^prec
    mpz_neg(b->tab[0], b->val_up);
    mpz_neg(b->tab[1], b->val_do);
    mpz_mul_2exp(b->tab[0], b->tab[0], (mp_bitcnt_t)prec);
    mpz_mul_2exp(b->tab[1], b->tab[1], (mp_bitcnt_t)prec);
    if (mpz_cmp(b->tab[0], b->tab[1]) > 0) box_failure("BUG in real root extractor(2)\n");
    mpz_mul(b->tab[2], b->den_do, param->cfs[i]);
    mpz_mul(b->tab[3], b->den_up, param->cfs[i]);
    divide_enclosures(co->val_do, co->val_up, b->tab[0], b->tab[1], b->tab[2], b->tab[3]);
    co->k_do = co->k_up = prec;
    co->isexact = 0;
}

// The coordinates whose sums the Horner brackets decide (see box_horner.h), at a unit 2^u
// that keeps their errors below 2^-8 of the error allowed, and finer bits below that. Where
// the table's rounding may exceed that, it is summed from the table's fractional parts,
// made once for the root.
static void horner_coordinates(const mpz_param_t param, const interval *rt, real_point_t pt, int32_t prec,
                               box_scratch *b, int64_t corr, int64_t *left, int64_t finer)
{
    const int64_t nc = param->nvars - 1;
    auto max_unit = [&](int64_t i, int64_t dc) {
        return allowed_error_bits(param, b, prec, i) - 8 - (int64_t)std::bit_width(4 * (uint64_t)(dc + 1)) - finer;
    };
    int64_t frac_bits = -1;  // the fractional bits the coordinates that need them ask
    for (int64_t i = 0; i < nc; i++) {
        const int64_t dc = upoly_degree(param->coords[i]);
        if (b->pending[i] && dc >= 1 && b->abs_sum_bits[i] > allowed_error_bits(param, b, prec, i) - 8)
            frac_bits = std::max(frac_bits, b->abs_sum_bits[i] - horner_unit(corr, max_unit(i, dc)) + 2);
    }
    horner_point_set(b->point, rt, corr, b->ns);
    // (past some thousands of bits the exact table is no dearer)
    const bool fractions =
        frac_bits >= 0 && frac_bits < 8192 && table_fractions_set(b->fractions, b->point, b->ns, frac_bits);
    for (int64_t i = 0; i < nc; i++) {
        if (!b->pending[i]) continue;
        const mpz_upoly_struct *ci = param->coords[i];
        const int64_t dc = upoly_degree(ci);
        if (dc < 1) continue;
        const bool rounding_matters = b->abs_sum_bits[i] > allowed_error_bits(param, b, prec, i) - 8;
        if (rounding_matters && !fractions) continue;
        mpz_sub(b->tmp, b->pos_sum[i], b->neg_sum[i]);
        const int64_t u = horner_sum_brackets(b->point, ci, dc, b->cbounds[(size_t)i], b->tmp, max_unit(i, dc), b->ulo,
                                              b->uhi, b->vlo, b->vhi, rounding_matters ? &b->fractions : nullptr);
        if (decide_coordinate(param->cfs[i], b, u, prec, pt->coords[i])) {
            b->pending[i] = 0;
            (*left)--;
        }
    }
}

// The denominator's enclosure with ends at least need bits above their widths (a finer
// unit of the sums asks as many more), or exact.
static void denominator_to_bits(const mpz_param_t param, const interval *rt, box_scratch *b, int64_t corr,
                                int64_t need)
{
    if (!b->den_exact && b->den_rel < need && !den_coarse(param, rt, b, corr, need)) den_exactly(param, rt, b, corr);
}

// Coordinates 0 .. nvars - 2 of the box over rt, from the denominator's enclosure.
// They are the rounded quotients of the exact sums over the exact table; the sums are
// first bracketed by Horner's rule at the root (no table), at the unit the error allows and
// then finer by the level of rt, then taken over the table at a coarse unit. A coordinate
// whose rounding that leaves
// undecided (its value lies within the bracket of a step of 2^-prec, as exactly rational
// coordinates do) is taken again at a unit finer by the level of rt and a margin, then
// over the exact table with cut coefficients (when the table's own rounding is too
// coarse for any coarser unit, the error allowed is still far above its unit), and at
// last exactly.
static void enclose_coordinates(const mpz_param_t param, const interval *rt, real_point_t pt, int32_t prec,
                                box_scratch *b, int64_t corr)
{
    const int64_t nc = param->nvars - 1;
    int64_t left = nc;
    for (int64_t i = 0; i < nc; i++) b->pending[i] = 1;
    bool exact_table = false;
    if (rt->k > 0 && b->ns >= 3) {
        // Invariant: the coordinates not pending are final.
        horner_coordinates(param, rt, pt, prec, b, corr, &left, 0);
        const int64_t u0 = truncation_unit(param, b, prec);
        // What is left sits on a step of the grid (cyclic-7's coordinate 1 at every real
        // root): the table's first finer unit, by Horner's rule, costs a twentieth of the table.
        const int64_t finer = rt->k + 64;
        if (left > 0 && u0 - finer > 0) {
            denominator_to_bits(param, rt, b, corr, prec + 96 + finer);
            horner_coordinates(param, rt, pt, prec, b, corr, &left, finer);
        }
        for (int64_t u = u0; left > 0 && u > 0; u -= finer) {
            denominator_to_bits(param, rt, b, corr, prec + 96 + (u0 - u));
            if (!table_at_unit(rt, b, corr, u)) break;
            note_table_bits(b, b->low);
            for (int64_t i = 0; i < nc; i++)
                if (b->pending[i] && coordinate_at_unit(param->coords[i], b->coeff_bits[(size_t)i].data(), param->cfs[i],
                                                        b->pos_sum[i], b->neg_sum[i],
                                                        b->low, b->delta, b, u,
                                                        allowed_error_bits(param, b, prec, i) - u, prec, pt->coords[i])) {
                    b->pending[i] = 0;
                    left--;
                }
        }
        if (left > 0) {
            ensure_exact_table(rt, b, corr, &exact_table);
            note_table_bits(b, b->xdo);
            b->wdo_max = b->wup_max = 0;
            for (int64_t i = 0; i < nc; i++)
                if (b->pending[i] && coordinate_at_unit(param->coords[i], b->coeff_bits[(size_t)i].data(), param->cfs[i],
                                                        b->pos_sum[i], b->neg_sum[i],
                                                        b->xdo, b->delta, b, 0, allowed_error_bits(param, b, prec, i),
                                                        prec, pt->coords[i])) {
                    b->pending[i] = 0;
                    left--;
                }
        }
    }
    for (int64_t i = 0; i < nc && left > 0; i++)
        if (b->pending[i]) coordinate_exact(param, i, rt, prec, b, corr, &exact_table, pt->coords[i]);
}

// By how many bits coordinates 0 .. nvars - 2 are wider than two steps of 2^-prec, scaled
// by max(1, |x|) (the finest box that rounding outwards at that precision can give); 0
// when none is. Boxes that narrow hold one solution each wherever the precision tells
// solutions apart, also when the coordinate of the eliminating variable is not printed.
static int64_t excess_width_bits(const real_point_t pt, int32_t prec, mpz_t width, mpz_t allowed)
{
    int64_t excess = 0;
    for (int64_t i = 0; i + 1 < pt->nvars; i++) {
        const coord_struct *co = pt->coords[i];
        mpz_sub(width, co->val_up, co->val_do);
        mpz_abs(allowed, mpz_cmpabs(co->val_do, co->val_up) > 0 ? co->val_do : co->val_up);
        mpz_fdiv_q_2exp(allowed, allowed, (mp_bitcnt_t)prec);
        if (mpz_sgn(allowed) == 0) mpz_set_ui(allowed, 1);
        mpz_mul_2exp(allowed, allowed, 1);
        if (mpz_cmp(width, allowed) <= 0) continue;
        const int64_t bits = (int64_t)mpz_sizeinbase(width, 2) - (int64_t)mpz_sizeinbase(allowed, 2) + 1;
        excess = std::max(excess, bits);
    }
    return excess;
}

// The box of one root. rt is refined in place until the denominator keeps one sign on
// it, and then, while some coordinate's enclosure is wider than the precision asks
// (a small denominator at the root magnifies the width of rt), by at most one doubling
// of its level at a time, up to the level past which no refinement is meaningful.
static void lazy_single_real_root_param(const mpz_param_t param, interval *rt, real_point_t pt, int32_t prec,
                                        box_scratch *b, int64_t deg, int32_t info_level)
{
    const int64_t nv = param->nvars;
    const int64_t cap = refinement_cap(param, deg, prec);
    int64_t corr = 2 * (std::max<int64_t>(rt->k, 0) + deg);
    bool first_step = true;
    for (;;) {
        separate_from_denominator(param, rt, b, deg, cap, &corr, prec, info_level);
        if (rt->isexact == 1) {
            single_exact_real_root_param(param, rt, pt, prec, b);
            return;
        }
        if (nv == 1) break;
        enclose_coordinates(param, rt, pt, prec, b, corr);
        const int64_t excess = excess_width_bits(pt, prec, b->tab[4], b->tab[5]);
        if (excess == 0) break;
        if (rt->k >= cap) {
            fprintf(stderr, "Warning: a box of a real solution is wider than the precision asks.\n");
            break;
        }
        // The widths shrink with the root's interval: ask for the missing bits and a
        // margin first, then double the level while that was not enough.
        refine_root_step(param, rt, b, deg, first_step ? excess + 8 : INT64_MAX, &corr, info_level);
        first_step = false;
    }
    coord_struct *last = pt->coords[nv - 1];
    mpz_set(last->val_do, rt->numer);
    interval_right_numerator(last->val_up, rt);
    last->k_do = last->k_up = std::max<int64_t>(rt->k, 0);
    last->isexact = 0;
}

// Every root is boxed on its own: threads take roots one at a time, each with its own
// scratch; the parametrization is only read.
static void extract_real_roots_param_threads(mpz_param_t param, interval *roots, int64_t nb, real_point_t *pts,
                                             int32_t prec, double step, int32_t info_level, int nthreads)
{
    const int64_t deg = upoly_degree(param->elim);
    if (deg < 1 || nb <= 0) return;
    if (nthreads < 1 || nb < 2) nthreads = 1;
    packed_param packed;
    pack_param(packed, param);
    const mpz_param_struct *pv = packed.view;
    double t_last = realtime();
#pragma omp parallel num_threads(nthreads)
    {
        box_scratch b;
        box_scratch_init(&b, pv, deg);
#pragma omp for schedule(dynamic, 1)
        for (int64_t i = 0; i < nb; i++) {
            lazy_single_real_root_param(pv, roots + i, pts[i], prec, &b, deg, info_level);
            if (info_level != 0 && nthreads == 1 && realtime() - t_last >= step) {
                fprintf(stderr, "{%.2f%%}", 100.0 * (double)i / (double)nb);
                t_last = realtime();
            }
        }
        box_scratch_clear(&b, pv->nvars);
    }
}

void extract_real_roots_param(mpz_param_t param, interval *roots, int64_t nb, real_point_t *pts, int32_t prec,
                              double step, int32_t info_level)
{
    extract_real_roots_param_threads(param, roots, nb, pts, prec, step, info_level, 1);
}

real_point_t *isolate_real_roots_param(mpz_param_t param, int64_t *nb_real_roots_ptr, interval **real_roots_ptr,
                                       int32_t precision, int32_t nr_threads, int32_t info_level)
{
    *nb_real_roots_ptr = 0;
    *real_roots_ptr = NULL;
    const int64_t deg = upoly_degree(param->elim);
    if (deg < 1) return NULL;
    mpz_t *copy = (mpz_t *)checked_malloc((size_t)(deg + 1) * sizeof(mpz_t));
    for (int64_t i = 0; i <= deg; i++) mpz_init_set(copy[i], param->elim->coeffs[i]);
    uint64_t m = upoly_max_bits(param->elim);
    for (int64_t i = 0; i + 1 < param->nvars; i++) m = std::max(m, upoly_max_bits(param->coords[i]));
    const int32_t iso_prec = (int32_t)std::max<int64_t>(precision, (int64_t)(m / 32) + 128);

    const double t0 = realtime();
    uint64_t nbpos = 0, nbneg = 0;
    interval *roots = real_roots(copy, (uint64_t)deg, &nbpos, &nbneg, iso_prec, nr_threads < 1 ? 1 : nr_threads,
                                 info_level);
    const double t_iso = realtime() - t0;
    const int64_t n = (int64_t)(nbpos + nbneg);
    const double step = n > 0 ? (t_iso / (double)n) * 10 * std::floor(std::log2((double)std::max(precision, 2))) : 0;
    if (info_level > 0) fprintf(stderr, "Number of real roots: %ld\n", (long)n);

    real_point_t *pts = NULL;
    if (n > 0) {
        if (info_level != 0) fprintf(stderr, "Starts real root extraction.\n");
        const double t1 = realtime();
        pts = (real_point_t *)checked_malloc((size_t)n * sizeof(real_point_t));
        for (int64_t i = 0; i < n; i++) real_point_init(pts[i], param->nvars);
        extract_real_roots_param_threads(param, roots, n, pts, precision, step, info_level, nr_threads);
        if (info_level != 0) fprintf(stderr, "Elapsed time (real root extraction) = %.2f\n", realtime() - t1);
    }
    *nb_real_roots_ptr = n;
    *real_roots_ptr = roots;
    for (int64_t i = 0; i <= deg; i++) mpz_clear(copy[i]);
    free(copy);
    return pts;
}

void isolate_real_roots_lparam(mpz_param_array_t lparams, int64_t **lnbr_ptr, interval ***lreal_roots_ptr,
                               real_point_t ***lreal_pts_ptr, int32_t precision, int32_t nr_threads,
                               int32_t info_level)
{
    const size_t nb = (size_t)std::max(lparams->nb, 0);
    int64_t *lnbr = (int64_t *)checked_calloc(nb, sizeof(int64_t));
    interval **lroots = (interval **)checked_calloc(nb, sizeof(interval *));
    real_point_t **lpts = (real_point_t **)checked_calloc(nb, sizeof(real_point_t *));
    for (size_t i = 0; i < nb; i++)
        lpts[i] = isolate_real_roots_param(lparams->params[i], lnbr + i, lroots + i, precision, nr_threads, info_level);
    *lnbr_ptr = lnbr;
    *lreal_roots_ptr = lroots;
    *lreal_pts_ptr = lpts;
}

void free_lparam_real_roots(int32_t nb, int64_t *lnbr, interval **lreal_roots, real_point_t **lreal_pts)
{
    for (int32_t i = 0; i < nb; i++) {
        free_real_points(lreal_pts[i], lnbr[i]);
        free_intervals(lreal_roots[i], (uint64_t)lnbr[i]);
    }
    free(lnbr);
    free(lreal_roots);
    free(lreal_pts);
}
