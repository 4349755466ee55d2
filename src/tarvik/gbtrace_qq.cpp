// Multi-modular Groebner basis over the rationals. One learning prime records a trace and
// fixes the leading monomials; batches of further primes, one per thread, replay it; their
// residues are folded in increasing prime order, so the result does not depend on the
// thread count (the reduced basis over Q is unique anyway).
#include "tarvik/gbtrace_qq.h"

#include "crt/mpq_reconstruct.h"
#include "crt/mpz_CRT_ui.h"
#include "crt/primes.h"
#include "kelvo/engine_ops.h"
#include "kelvo/gba.h"
#include "kelvo/memory.h"
#include "kelvo/trace.h"
#include "tarvik/lifting.h"
#include "tarvik/quotient_matrix.h"
#include "tarvik/route_input.h"
#include "tarvik/zero_dim_route.h"

#include <flint/fmpz.h>

#include <cmath>
#include <cstring>
#include <vector>

// Learning primes tried before the route gives up on a system whose primes keep failing.
static const int MAX_LEARNING_PRIMES = 8;

void data_lift_init(data_lift_t dl, int32_t npol, const int32_t *steps, int32_t nsteps)
{
    memset(dl, 0, sizeof(data_lift_struct));
    dl->npol = npol;
    dl->rr = 1;
    dl->nsteps = nsteps;
    dl->steps = (int32_t *)checked_malloc((nsteps ? nsteps : 1) * sizeof(int32_t));
    if (nsteps) memcpy(dl->steps, steps, nsteps * sizeof(int32_t));
    dl->lend = npol;
    const size_t n = npol ? npol : 1;
    dl->crt = (mpz_t *)checked_malloc(n * sizeof(mpz_t));
    dl->num = (mpz_t *)checked_malloc(n * sizeof(mpz_t));
    dl->den = (mpz_t *)checked_malloc(n * sizeof(mpz_t));
    for (int32_t i = 0; i < npol; ++i) {
        mpz_init(dl->crt[i]);
        mpz_init(dl->num[i]);
        mpz_init(dl->den[i]);
    }
    dl->coef = (int32_t *)checked_calloc(n, sizeof(int32_t));
    dl->check1 = (int *)checked_calloc(n, sizeof(int));
    dl->check2 = (int *)checked_calloc(n, sizeof(int));
    mpz_init_set_ui(dl->gden, 1);
    mpz_init(dl->tmp);
}

void data_lift_clear(data_lift_t dl)
{
    for (int32_t i = 0; i < dl->npol; ++i) {
        mpz_clear(dl->crt[i]);
        mpz_clear(dl->num[i]);
        mpz_clear(dl->den[i]);
    }
    free(dl->crt);
    free(dl->num);
    free(dl->den);
    free(dl->steps);
    free(dl->coef);
    free(dl->check1);
    free(dl->check2);
    mpz_clear(dl->gden);
    mpz_clear(dl->tmp);
    memset(dl, 0, sizeof(data_lift_struct));
}

// One thread's data for the prime it handles in a batch.
struct prime_slot {
    uint32_t prime = 0;
    int bad = 0;
    bs_t *bs = NULL;
    trace_t *trace = NULL;
    ht_t *bht = NULL;
    stat_t *st = NULL;
    double elapsed = 0;
};

// Work data of the route. Slot 0 replays with the learning run's own trace and table.
struct tktrace_struct {
    route_input *in;
    std::vector<prime_slot> slots;
    int32_t num_gb;       // elements to lift
    int32_t nfull;        // elements of the learning basis
    int32_t *leadmons_ori; // learning run's leading monomials, nvars each, nfull of them
    int32_t *mgb;
    mpz_t mod_p;          // product of the application primes folded in
    mpz_t prod_p;
};
typedef tktrace_struct tktrace_t[1];

static void initialize_tktrace(tktrace_t tkd, route_input *in, trace_t *trace)
{
    tkd->in = in;
    const int n = in->st->nthrds > 0 ? in->st->nthrds : 1;
    tkd->slots.resize((size_t)n);
    tkd->slots[0].trace = trace;
    tkd->slots[0].bht = in->bht;
    tkd->num_gb = tkd->nfull = 0;
    tkd->leadmons_ori = NULL;
    tkd->mgb = NULL;
    mpz_init_set_ui(tkd->mod_p, 1);
    mpz_init_set_ui(tkd->prod_p, 1);
}

// Per-thread copies, made once the learning run has filled the trace and the table.
static void duplicate_slots(tktrace_t tkd)
{
    const stat_t *st = tkd->in->st;
    for (size_t i = 0; i < tkd->slots.size(); ++i) {
        prime_slot &s = tkd->slots[i];
        if (i > 0) {
            if (tkd->slots[0].trace != NULL) s.trace = copy_trace(tkd->slots[0].trace);
            s.bht = copy_hash_table(tkd->in->bht, st);
        }
        s.st = copy_statistics(st, st->fc);
        s.st->nthrds = tkd->slots.size() > 1 ? 1 : st->nthrds;
        s.st->info_level = 0;
    }
}

static void free_tktrace(tktrace_t tkd, const stat_t *st)
{
    (void)st;
    for (size_t i = 0; i < tkd->slots.size(); ++i) {
        prime_slot &s = tkd->slots[i];
        free_basis(&s.bs);
        free_trace(&s.trace);
        if (i > 0) free_hash_table(&s.bht);
        free(s.st);
    }
    tkd->slots.clear();
    free(tkd->leadmons_ori);
    free(tkd->mgb);
    mpz_clear(tkd->mod_p);
    mpz_clear(tkd->prod_p);
}

static int is_constant_one(const int32_t *lm, const int nv)
{
    for (int j = 0; j < nv; ++j)
        if (lm[j] != 0) return 0;
    return 1;
}

// Leading monomials of the elements to lift, cut to the last block; sets num_gb.
static int32_t *elements_to_lift(tktrace_t tkd, const bs_t *lbs, const ht_t *bht, const int32_t nev)
{
    const int32_t nvars = (int32_t)bht->nv;
    const int32_t nv = nvars - nev;
    tkd->nfull = (int32_t)lbs->lml;
    tkd->leadmons_ori = leading_monomials_of_basis(lbs, bht);
    int32_t n = 0;
    // The list increases in the block order: the elements free of the block come first.
    while (n < tkd->nfull && (nev == 0 || is_constant_one(tkd->leadmons_ori + (size_t)n * nvars, nev))) n++;
    tkd->num_gb = n;
    int32_t *lms = (int32_t *)checked_malloc((size_t)(n ? n : 1) * (nv ? nv : 1) * sizeof(int32_t));
    for (int32_t i = 0; i < n; ++i)
        memcpy(lms + (size_t)i * nv, tkd->leadmons_ori + (size_t)i * nvars + nev, (size_t)nv * sizeof(int32_t));
    return lms;
}

static int32_t total_degree(const int32_t *m, const int nv)
{
    int32_t d = 0;
    for (int j = 0; j < nv; ++j) d += m[j];
    return d;
}

// Number of staircase monomials of degree at most each leading degree.
static std::vector<uint32_t> slot_counts(const int32_t *lms, const int32_t n, const int32_t *mb, const int64_t dquot,
                                         const int nv)
{
    std::vector<uint32_t> lens((size_t)n);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = total_degree(lms + (size_t)i * nv, nv);
        int64_t k = dquot;
        while (k > 0 && total_degree(mb + (size_t)(k - 1) * nv, nv) > d) k--;
        lens[i] = (uint32_t)k;
    }
    return lens;
}

static std::vector<int32_t> degree_steps(const int32_t *lms, const int32_t n, const int nv)
{
    std::vector<int32_t> steps;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = total_degree(lms + (size_t)i * nv, nv);
        if (i > 0 && d == total_degree(lms + (size_t)(i - 1) * nv, nv))
            steps.back()++;
        else
            steps.push_back(1);
    }
    return steps;
}

// The witness of an element: its lowest slot with a nonzero residue at the learning prime,
// so that an element whose only tail term sits in its last slot is checked too.
static void choose_witnesses(data_lift_t dl, const gb_modpoly_t modgbs)
{
    for (int32_t i = 0; i < dl->npol; ++i) {
        const modpolys_struct *p = modgbs->modpolys[i];
        dl->coef[i] = 0;
        for (uint32_t j = 0; j < p->len; ++j)
            if (p->cf_32[j][0] != 0) {
                dl->coef[i] = (int32_t)j;
                break;
            }
    }
}

static uint32_t witness_residue(const gb_modpoly_t modgbs, const data_lift_t dl, const int32_t i, const uint32_t c)
{
    const modpolys_struct *p = modgbs->modpolys[i];
    return p->len > 0 ? p->cf_32[dl->coef[i]][c] : 0;
}

// n/d modulo p, a denominator divisible by p counting as inverse 0.
static uint64_t fraction_mod(const mpz_t n, const mpz_t d, const uint32_t p, mpz_t tmp)
{
    mpz_set_ui(tmp, p);
    const uint64_t dp = mpz_fdiv_ui(d, p);
    if (dp == 0) return 0;
    mpz_t inv;
    mpz_init_set_ui(inv, dp);
    mpz_invert(inv, inv, tmp);
    const uint64_t r = (uint64_t)mpz_fdiv_ui(n, p) * mpz_get_ui(inv) % p;
    mpz_clear(inv);
    return r;
}

// Bounds of the reconstructions modulo M: rd2 N = D = sqrt(M/2); rd1 the same at the first
// element, else D = cbrt(M/2) and N = (M/2)/D (later denominators are mostly guessed).
static void set_bounds(rrec_data_t rd1, rrec_data_t rd2, const mpz_t M, const int32_t lstart)
{
    mpz_t h;
    mpz_init(h);
    mpz_fdiv_q_2exp(h, M, 1);
    mpz_sqrt(rd2->N, h);
    mpz_set(rd2->D, rd2->N);
    if (lstart == 0) {
        mpz_set(rd1->N, rd2->N);
        mpz_set(rd1->D, rd2->D);
    } else {
        mpz_root(rd1->D, h, 3);
        if (mpz_sgn(rd1->D) == 0) mpz_set_ui(rd1->D, 1);
        mpz_fdiv_q(rd1->N, h, rd1->D);
    }
    mpz_clear(h);
}

struct lift_timers {
    double crt = 0;
    double rec = 0;
};

// Chinese remainders, modulo the application primes of columns 1 .. c-1, of every slot of
// the elements [from, to): the new prime of column c takes no part.
static void remainder_slots(gb_modpoly_t modgbs, const int32_t from, const int32_t to, const uint32_t c)
{
    const slong np = (slong)c - 1;
    std::vector<mp_limb_t> primes((size_t)np), res((size_t)np);
    for (slong k = 0; k < np; ++k) primes[k] = modgbs->primes[k + 1];
    fmpz_comb_t comb;
    fmpz_comb_temp_t temp;
    fmpz_comb_init(comb, primes.data(), np);
    fmpz_comb_temp_init(temp, comb);
    fmpz_t out;
    fmpz_init(out);
    for (int32_t i = from; i < to; ++i) {
        modpolys_struct *p = modgbs->modpolys[i];
        for (uint32_t j = 0; j < p->len; ++j) {
            for (slong k = 0; k < np; ++k) res[k] = p->cf_32[j][k + 1];
            fmpz_multi_CRT_ui(out, res.data(), comb, temp, 1);
            fmpz_get_mpz(p->cf_zz[j], out);
        }
    }
    fmpz_clear(out);
    fmpz_comb_temp_clear(temp);
    fmpz_comb_clear(comb);
}

// All coefficients of element i from its remainders modulo M; every one is then checked
// against the residues of the newest prime (column c). 1 when the element is final.
static int reconstruct_element(gb_modpoly_t modgbs, data_lift_t dl, const int32_t i, const mpz_t M,
                               rrec_data_t rd1, const uint32_t c)
{
    modpolys_struct *p = modgbs->modpolys[i];
    const uint32_t prime = (uint32_t)modgbs->primes[c];
    mpz_t L, n, d;
    mpz_init_set_ui(L, 1);
    mpz_inits(n, d, NULL);
    int ok = 1;
    for (uint32_t j = 0; ok && j < p->len; ++j) {
        if (!ratreconwden(n, d, p->cf_zz[j], M, dl->den[i], rd1)) {
            ok = 0;
            break;
        }
        mpz_set(p->cf_qq[2 * j], n);
        mpz_set(p->cf_qq[2 * j + 1], d);
        mpz_lcm(L, L, d);
    }
    if (ok) {
        mpz_mul(d, dl->den[i], L);
        const uint64_t lmp = mpz_fdiv_ui(d, prime);
        for (uint32_t j = 0; j < p->len; ++j) {
            mpz_divexact(n, L, p->cf_qq[2 * j + 1]);
            mpz_mul(p->cf_qq[2 * j], p->cf_qq[2 * j], n);
            mpz_set_ui(p->cf_qq[2 * j + 1], 1);
            if (mpz_fdiv_ui(p->cf_qq[2 * j], prime) != lmp * p->cf_32[j][c] % prime) ok = 0;
        }
        if (ok) mpz_set(p->lm, d);
    }
    mpz_clear(L);
    mpz_clears(n, d, NULL);
    return ok;
}

// Steps of one good prime, stored as column c: confirmation of the waiting witnesses,
// final reconstruction of the confirmed run, then the witnesses' remainders and, every rr
// primes, their reconstruction.
static void fold_prime(gb_modpoly_t modgbs, data_lift_t dl, tktrace_t tkd, rrec_data_t rd1, rrec_data_t rd2,
                       lift_timers &tm)
{
    const uint32_t c = modgbs->nprimes - 1;
    const uint32_t prime = (uint32_t)modgbs->primes[c];
    mpz_t *M = &tkd->mod_p;
    dl->start = dl->lstart;
    for (int32_t i = dl->lstart; i < dl->lend && dl->check1[i]; ++i) {
        if (fraction_mod(dl->num[i], dl->den[i], prime, dl->tmp) == witness_residue(modgbs, dl, i, c)) {
            dl->start++;
        } else {
            dl->check1[i] = 0;
            break;
        }
    }
    if (dl->start > dl->lstart) {
        double t = realtime();
        remainder_slots(modgbs, dl->lstart, dl->start, c);
        tm.crt += realtime() - t;
        t = realtime();
        set_bounds(rd1, rd2, *M, dl->lstart);
        int32_t i = dl->lstart;
        for (; i < dl->start; ++i) {
            if (!reconstruct_element(modgbs, dl, i, *M, rd1, c)) {
                fprintf(stderr, "[%d/%d]", i, dl->npol - 1);
                mpz_set_ui(dl->gden, 1);
                break;
            }
        }
        dl->lstart = i;
        tm.rec += realtime() - t;
    }
    double t = realtime();
    mpz_mul_ui(tkd->prod_p, *M, prime);
    for (int32_t i = dl->lstart; i < dl->lend; ++i)
        mpz_CRT_ui(dl->crt[i], dl->crt[i], *M, witness_residue(modgbs, dl, i, c), prime, tkd->prod_p, dl->tmp, 1);
    mpz_set(*M, tkd->prod_p);
    tm.crt += realtime() - t;
    t = realtime();
    if (dl->lstart == 0) mpz_set_ui(dl->gden, 1);
    set_bounds(rd1, rd2, *M, dl->lstart);
    if (modgbs->nprimes % (uint32_t)dl->rr == 0) {
        for (int32_t i = dl->lstart; i < dl->lend; ++i) {
            if (ratreconwden(dl->num[i], dl->den[i], dl->crt[i], *M, dl->gden, rd1)) {
                mpz_mul(dl->den[i], dl->den[i], dl->gden);
                mpz_gcd(dl->tmp, dl->num[i], dl->den[i]);
                mpz_divexact(dl->num[i], dl->num[i], dl->tmp);
                mpz_divexact(dl->den[i], dl->den[i], dl->tmp);
                mpz_set(dl->gden, dl->den[i]);
            } else if (ratrecon(dl->num[i], dl->den[i], dl->crt[i], *M, rd2)) {
                mpz_set(dl->gden, dl->den[i]);
            } else {
                break;
            }
            dl->check1[i] = 1;
        }
    }
    tm.rec += realtime() - t;
}

static int same_leading_monomials(const prime_slot &s, const tktrace_t tkd)
{
    if ((int32_t)s.bs->lml != tkd->nfull) return 0;
    int32_t *lm = leading_monomials_of_basis(s.bs, s.bht);
    const size_t n = (size_t)tkd->num_gb * s.bht->nv;
    const int same = memcmp(lm, tkd->leadmons_ori, n * sizeof(int32_t)) == 0;
    free(lm);
    return same;
}

// Replays the trace (or runs F4 in full) at every slot's prime, one slot per thread.
static void apply_batch(tktrace_t tkd, const size_t n)
{
    route_input *in = tkd->in;
#pragma omp parallel for num_threads((int)n) schedule(static)
    for (size_t i = 0; i < n; ++i) {
        prime_slot &s = tkd->slots[i];
        const double t0 = realtime();
        if (in->st->laopt <= 40)
            s.bs = gba_trace_application_phase(s.trace, in->tht, in->bs, s.bht, s.st, s.prime);
        else
            s.bs = modular_f4(in->bs, s.bht, s.st, s.prime);
        s.bad = s.bs == NULL || !same_leading_monomials(s, tkd);
        s.elapsed = realtime() - t0;
    }
}

static int is_power_of_two(const int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

struct route_result {
    int code;
    int done;
};

// Learning run and store set-up; done is set when nothing is left to lift.
static route_result learn(gb_modpoly_t modgbs, tktrace_t tkd, const uint32_t prime, tkflags_t flags, int *inited)
{
    route_input *in = tkd->in;
    stat_t *st = in->st;
    const int info = st->info_level;
    const double t0 = realtime();
    bs_t *lbs;
    if (st->laopt <= 40) {
        lbs = gba_trace_learning_phase(tkd->slots[0].trace, in->tht, in->bs, in->bht, st, prime);
    } else {
        reset_function_pointers(prime, (uint32_t)st->laopt);
        lbs = modular_f4(in->bs, in->bht, st, prime);
    }
    const double tl = realtime() - t0;
    if (lbs == NULL) return {RESULT_BAD_PRIMES, 1};
    if (info > 1) {
        fprintf(stderr, "Learning phase %.2f Gops/sec\n",
                tl > 0 ? (st->trace_nr_add + st->trace_nr_mult) / 1000 / 1000 / tl : 0.0);
        fprintf(stderr, "Learning phase time: %.2f\n", tl);
    }
    const int32_t nev = st->nev;
    const int nv = (int)in->bht->nv - nev;
    int32_t *lms = elements_to_lift(tkd, lbs, in->bht, nev);
    int64_t dquot = 0;
    int32_t *mb = monomial_basis_enlarged(tkd->num_gb, nv, lms, &dquot);
    const std::vector<uint32_t> lens = slot_counts(lms, tkd->num_gb, mb, dquot, nv);
    gb_modpoly_init(modgbs, 2, lens.data(), nv, (uint32_t)tkd->num_gb, lms, mb);
    *inited = 1;
    tkd->mgb = (int32_t *)checked_calloc(nv ? nv : 1, sizeof(int32_t));
    const int stored = modpgbs_set(modgbs, lbs, in->bht, prime, mb, dquot, tkd->mgb, 0, nev);
    const int single = lbs->lml == 1;
    free_basis(&lbs);
    if (!stored) {
        free(lms);
        return {RESULT_BAD_PRIMES, 1};
    }
    if (single) {
        if (info > 0) fprintf(stderr, "Grobner basis has a single element\n");
        if (tkd->num_gb == 1 && is_constant_one(lms, nv)) {
            flags->dquot = 0;
            flags->dim = 0;
            free(lms);
            return {0, 1};
        }
    }
    free(lms);
    if (dquot == 0 || tkd->num_gb == 0 || flags->print_gb == 1) return {0, 1};
    return {0, 0};
}

static void progress_lines(const data_lift_t dl, const int info)
{
    if (info == 0) return;
    int32_t sum = 0;
    for (int32_t k = 0; k < dl->nsteps; ++k) {
        fprintf(stderr, "[%d]", dl->steps[k]);
        sum += dl->steps[k];
    }
    fprintf(stderr, "\n");
    if (sum > 1) fprintf(stderr, "%d polynomials to lift\n", sum);
    fprintf(stderr, "\nStarts trace based multi-modular computations\n");
}

// The prime loop; RESULT_BAD_PRIMES when bad primes outnumber the good ones.
static int lift(gb_modpoly_t modgbs, tktrace_t tkd, const uint32_t learn_prime, const double t0)
{
    route_input *in = tkd->in;
    const int info = in->st->info_level;
    const size_t nslots = tkd->slots.size();
    gb_modpoly_realloc(modgbs, 1, 0);
    const int nv = modgbs->nv;
    const std::vector<int32_t> steps = degree_steps(modgbs->ldm, (int32_t)modgbs->ld, nv);
    data_lift_t dl;
    data_lift_init(dl, (int32_t)modgbs->ld, steps.data(), (int32_t)steps.size());
    choose_witnesses(dl, modgbs);
    progress_lines(dl, info);
    duplicate_slots(tkd);
    rrec_data_t rd1, rd2;
    initialize_rrec_data(rd1);
    initialize_rrec_data(rd2);
    // The cursor starts at the second prime above 2^30: the first application prime is the
    // one after it.
    uint32_t P1 = (1u << 30) + 1;
    while (!is_prime(P1)) P1++;
    uint32_t cursor = next_prime(P1);
    if (in->st->laopt <= 40) reset_trace_function_pointers(next_prime(cursor));
    lift_timers tm;
    double tapp_total = 0;
    int64_t tried = 0, nbad = 0;
    int code = 0;
    while (code == 0 && dl->lstart < dl->npol) {
        for (size_t k = 0; k < nslots; ++k) {
            cursor = next_application_prime(cursor, learn_prime, in->bs);
            tkd->slots[k].prime = cursor;
        }
        if (modgbs->alloc <= modgbs->nprimes + nslots + 2) gb_modpoly_realloc(modgbs, 16 * (uint32_t)nslots, 0);
        const double ta = realtime();
        apply_batch(tkd, nslots);
        const double tapp = realtime() - ta;
        tapp_total += tapp;
        const double rec0 = tm.rec;
        const int32_t lstart0 = dl->lstart;
        for (size_t k = 0; k < nslots; ++k) {
            prime_slot &s = tkd->slots[k];
            if (tried == 0 && info > 1) {
                fprintf(stderr, "Application phase %.2f Gops/sec\n",
                        s.elapsed > 0 ? (s.st->application_nr_add + s.st->application_nr_mult) / 1000 / 1000 / s.elapsed
                                      : 0.0);
                fprintf(stderr, "Elapsed time: %.2f\n", s.elapsed);
            }
            if (dl->lstart >= dl->npol) {
                // Lifted before the end of the batch: the remaining primes are not used.
                free_basis(&s.bs);
                continue;
            }
            tried++;
            const int good =
                !s.bad && modpgbs_set(modgbs, s.bs, s.bht, s.prime, modgbs->mb, 0, tkd->mgb, 0, in->st->nev);
            free_basis(&s.bs);
            if (!good) {
                fprintf(stderr, "badprimes[%d] is 1\n", (int)k);
                if (++nbad > (int64_t)modgbs->nprimes) code = RESULT_BAD_PRIMES;
                continue;
            }
            fold_prime(modgbs, dl, tkd, rd1, rd2, tm);
        }
        if (code != 0) break;
        const double trec = tm.rec - rec0;
        // Reconstruction runs alone while the replays of a batch share the wall time: compare
        // it with the batch's wall time (one prime's run time with one thread).
        if (trec > dl->rr * tapp) {
            dl->rr = double_reconstruction_period(dl->rr);
            if (info) fprintf(stderr, "(->%d)", dl->rr);
        }
        if (info && is_power_of_two(tried)) fprintf(stderr, "{%d}", (int)tried);
        if (info && dl->lstart != lstart0 && dl->lstart < dl->npol - 1)
            fprintf(stderr, "<%.2f%%>", (float)(dl->lstart + 1) * 100 / (float)dl->npol);
    }
    if (code == 0 && info) {
        fprintf(stderr, "<100%%>\n");
        fprintf(stderr, "CRT time = %.2f, Rational reconstruction time = %.2f\n", tm.crt, tm.rec);
        fprintf(stderr, "Maximum bit size of the coefficients: %ld\n", max_bit_size_gb(modgbs));
        fprintf(stderr, "%d primes used. \nElapsed time: %.2f\n", (int)tried, realtime() - t0);
    }
    if (code == 0 && info > 1) fprintf(stderr, "Application phase time: %.2f\n", tapp_total);
    free_rrec_data(rd1);
    free_rrec_data(rd2);
    data_lift_clear(dl);
    return code;
}

// One learning prime: 0, RESULT_INVALID_INPUT or RESULT_BAD_PRIMES (store released).
static int attempt(gb_modpoly_t modgbs, data_gens_ff_t *gens, tkflags_t flags, const double t0)
{
    route_input in;
    const int code = set_up_input(&in, gens, flags->ht_size, flags->nr_threads, flags->max_nr_pairs,
                                  flags->elim_block_len, flags->reset_ht, flags->la_option, flags->use_signatures,
                                  flags->info_level, flags->pbm_file);
    if (code != 0) return RESULT_INVALID_INPUT;
    const uint32_t prime = learning_prime(in.bs);
    tktrace_t tkd;
    initialize_tktrace(tkd, &in, in.st->laopt <= 40 ? initialize_trace() : NULL);
    int inited = 0;
    const route_result r = learn(modgbs, tkd, prime, flags, &inited);
    int res = r.code;
    if (res == 0 && !r.done) res = lift(modgbs, tkd, prime, t0);
    free_tktrace(tkd, in.st);
    if (res != 0 && inited) gb_modpoly_clear(modgbs);
    return res;
}

int tarvik_gbtrace_qq(gb_modpoly_t modgbs, data_gens_ff_t *gens, tkflags_t flags)
{
    const double t0 = realtime();
    if (gens->field_char != 0) {
        fprintf(stderr, "The multi-modular basis is computed over the rationals only.\n");
        return RESULT_INVALID_INPUT;
    }
    for (int k = 1;; ++k) {
        const int code = attempt(modgbs, gens, flags, t0);
        if (code != RESULT_BAD_PRIMES) return code;
        if (k == MAX_LEARNING_PRIMES) {
            fprintf(stderr, "Too many unlucky primes, stopped computation.\n");
            return RESULT_BAD_PRIMES;
        }
        fprintf(stderr, "Bad prime chosen initially\n");
    }
}
