// The zero-dimensional route: learning run, staircase and change of ordering for the
// first prime; over the rationals the lifting loop (lifting_loop.cpp) takes it from there.
#include "tarvik/zero_dim_route.h"

#include "fglm/libfglm.h"
#include "kelvo/basis.h"
#include "kelvo/engine_ops.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/memory.h"
#include "kelvo/trace.h"
#include "tarvik/answer_basis_ff.h"
#include "tarvik/lifting.h"
#include "tarvik/lifting_loop.h"
#include "tarvik/param_check.h"
#include "tarvik/per_prime.h"
#include "tarvik/quotient_matrix.h"
#include "tarvik/route_input.h"

#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <memory>
#include <utility>
#include <vector>

void seed_random_once(void)
{
    static bool seeded = false;
    if (seeded) return;
    srandom((unsigned)time(NULL));
    seeded = true;
}

// Validation, parameters, import, sorting, normalisation (monic or primitive).
int set_up_input(route_input *in, data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads, int32_t max_nr_pairs,
                 int32_t elim_block_len, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                 int32_t info_level, int32_t pbm_file)
{
    engine_options o = engine_options_of((uint32_t)gens->field_char, 0, elim_block_len, gens->nvars, gens->ngens, 0,
                                         ht_size, nr_threads, max_nr_pairs, reset_ht, la_option, use_signatures, 1,
                                         pbm_file, info_level);
    o.trace = true;
    o.prime_start = 1073741824u;
    const void *cfs = o.field_char > 0 ? (const void *)gens->cfs : (const void *)gens->mpz_cfs;
    // One prime per thread in each batch of the lifting.
    o.nr_primes = nr_threads > 1 ? nr_threads : 1;
    const int v = set_up_engine_input(*in, o, gens->lens, gens->exps, cfs);
    if (v == -1) fprintf(stderr, "Invalid input generators, tarvik now terminates.\n");
    if (v != 1) return RESULT_INVALID_INPUT;
    if (in->st->ngens == 0) {
        fprintf(stderr, "Invalid input generators, tarvik now terminates.\n");
        return RESULT_INVALID_INPUT;
    }
    prepare_engine_input(*in);
    return 0;
}

static int is_unit(const bs_t *bs, const ht_t *ht)
{
    return bs->lml == 1 && (ht->nv == 0 || ht->hd[bs->hm[bs->lmps[0]][ROW_HEADER_WORDS]].deg == 0);
}

static int zero_dimensional(const learning_data_t *ld)
{
    int64_t pure_powers = 0;
    for (int32_t i = 0; i < ld->num_gb; ++i) {
        int64_t zeros = 0;
        for (int64_t j = 0; j < ld->nvars; ++j) zeros += ld->leadmons[i * ld->nvars + j] == 0;
        if (zeros >= ld->nvars - 1) pure_powers++;
    }
    return pure_powers >= ld->nvars;
}

static void fill_squares_table(learning_data_t *ld)
{
    const int64_t nv = ld->nvars;
    for (int64_t r = 0; r < ld->dquot && nv != 1; ++r) {
        const int32_t *m = ld->lmb + r * nv;
        int64_t deg = 0;
        for (int64_t j = 0; j < nv; ++j) deg += m[j];
        if (deg != 2) continue;
        for (int64_t j = 0; j + 1 < nv; ++j)
            if (m[j] == 2) {
                ld->squvars[j] = (uint64_t)r;
                break;
            }
    }
}

// Steps after the learning run: returns 0 to go on, or a final code with *done set.
static int analyse_learning(learning_state &ls, bs_t *lbs, ht_t *bht, stat_t *st, data_gens_ff_t *gens,
                            files_gb *files, const int32_t print_gb, const uint32_t prime, int32_t *dim,
                            int64_t *dquot, int *done)
{
    learning_data_t *ld = &ls.ld;
    const int info = st->info_level;
    ld->nvars = st->nvars;
    ld->num_gb = (int32_t)lbs->lml;
    ld->leadmons = leading_monomials_of_basis(lbs, bht);
    *done = 1;
    if (lbs->lml == 1 && info > 0) fprintf(stderr, "Grobner basis has a single element\n");
    if (print_gb > 0) {
        const uint32_t fc = st->fc;
        st->fc = prime;
        const int ok = print_ff_basis_data(files->out_file, lbs, bht, st, gens, print_gb);
        st->fc = fc;
        if (!ok) return RESULT_WRITE_FAILED;
    }
    if (is_unit(lbs, bht)) {
        *dquot = 0;
        *dim = 0;
        if (info > 0) fprintf(stderr, "No solution\n");
        return 0;
    }
    if (print_gb > 0) return 0;
    ld->linvars = (uint64_t *)checked_calloc(ld->nvars, sizeof(uint64_t));
    ld->squvars = (uint64_t *)checked_calloc(ld->nvars > 1 ? ld->nvars - 1 : 1, sizeof(uint64_t));
    check_and_set_linear_poly(&ld->nlins, ld->linvars, &ld->lineqs, bht, ld->leadmons, lbs);
    if (!zero_dimensional(ld)) {
        *dim = 1;
        *dquot = -1;
        if (info > 0) fprintf(stderr, "Positive dimensional Grobner basis\n");
        return 0;
    }
    ld->lmb = monomial_basis(ld->num_gb, ld->nvars, ld->leadmons, &ld->dquot);
    *dquot = ld->dquot;
    *dim = 0;
    if (info > 0) fprintf(stderr, "Dimension of quotient: %ld\n", (long)ld->dquot);
    ld->bsz = (int64_t)bht->nv - ld->nlins;
    ls.s0.matrix = build_matrixn_from_bs_trace(&ls.s0.div_xn, &ls.s0.len_gb_xn, &ls.s0.start_cf_gb_xn, ld->lmb,
                                               ld->dquot, lbs, bht, ld->leadmons, (int)ld->nvars, prime, info);
    if (ls.s0.matrix == NULL) {
        ls.success = 0;
        return RESULT_NOT_GENERIC;
    }
    fill_squares_table(ld);
    ls.s0.param = nmod_fglm_compute_trace_data(ls.s0.matrix, prime, bht->nv, ld->bsz, ld->nlins, ld->linvars,
                                               ld->lineqs, ld->squvars, info, &ls.s0.fglm, &ls.s0.bms,
                                               &ls.success, st);
    if (ls.s0.param == NULL) ls.success = 0;
    *done = 0;
    return 0;
}

// Random forms tried in a row whose parametrization fails (not in generic position, or not
// solving the input), before the run falls back to the deterministic forms (which are
// bounded) and then gives up. Over small fields a random form separates the solutions far
// more often than the structured deterministic ones (cyclic-5 over F_251: 1 in 3 against
// none of the first seven), so the random draws come first.
static const int32_t MAX_UNVERIFIED_RANDOM_FORMS = 32;

// The verdict on the learning prime's parametrization. A degree below the quotient's means
// either multiple solutions (no form can help) or a form that does not separate them; one
// random form with small coefficients fails to separate with probability about 1/128, so a
// mismatch is accepted only after a second form with new coefficients (round 1), and only
// when the parametrization solves the input: for a form that does not separate, the
// coordinates are not determined by the ideal, so the images of further primes would never
// agree (the lifting would run forever) or, with equal random vectors, agree on a wrong answer.
static int genericity_verdict(learning_state &ls, const data_gens_ff_t *gens, const int32_t round)
{
    const bool another_random_form = round >= 0 && round + 1 < MAX_UNVERIFIED_RANDOM_FORMS;
    if (!ls.success) return another_random_form ? RESULT_ADD_RANDOM_FORM : RESULT_NOT_GENERIC;
    const learning_data_t *ld = &ls.ld;
    const int64_t deg = nmod_poly_degree(ls.s0.param->elim);
    if (deg == ld->dquot) return 0;
    if (ld->nvars > 1 && round < 1) {
        for (int64_t j = 0; j + 1 < ld->nvars; ++j)
            if (ld->squvars[j] == 0) {
                ls.success = 0;
                return RESULT_ADD_RANDOM_FORM;
            }
    }
    if (modular_param_solves_input(ls.s0.param, gens)) return 0;
    ls.success = 0;
    return another_random_form || round < 0 ? RESULT_ADD_RANDOM_FORM : RESULT_NOT_GENERIC;
}

static param_t *copy_modular_param(const param_t *src, const uint32_t fc, const int64_t nvars)
{
    param_t *p = allocate_fglm_param(fc, nvars);
    nmod_poly_set(p->elim, src->elim);
    nmod_poly_set(p->denom, src->denom);
    for (int64_t i = 0; i + 1 < nvars; ++i) nmod_poly_set(p->coords + i, src->coords + i);
    return p;
}

// The learning run of one try on its imported input and the verdict on it. Returns 0 when
// the try goes on (*done when it ended already, as for an empty quotient) or the try's
// code; *filled is 0 when the learning run failed before anything was filled in.
static int learning_verdict(learning_state &ls, route_input &in, uint32_t *prime, int *done, int *filled,
                            data_gens_ff_t *gens, int32_t print_gb, files_gb *files, int32_t round,
                            int32_t *dim_ptr, int64_t *dquot_ptr, const std::function<bool()> &stale = nullptr)
{
    const uint32_t fc = (uint32_t)gens->field_char;
    *filled = 0;
    *done = 0;
    stat_t *st = in.st;
    set_linear_function_pointer(fc);
    *prime = fc;
    bs_t *lbs = NULL;
    if (fc > 0) {
        if (core_gba(&in.bs, &in.bht, &in.st) == 0) {
            printf("Problem with F4, stopped computation.\n");
            exit(1);
        }
        st = in.st;
        lbs = in.bs;
        in.bs = NULL;
    } else {
        *prime = learning_prime(in.bs);
        const double t0 = realtime();
        if (st->laopt <= 40) {
            ls.s0.trace = initialize_trace();
            lbs = gba_trace_learning_phase(ls.s0.trace, in.tht, in.bs, in.bht, st, *prime);
        } else {
            reset_function_pointers(*prime, (uint32_t)st->laopt);
            lbs = modular_f4(in.bs, in.bht, st, *prime);
        }
        const double tl = realtime() - t0;
        if (lbs == NULL) return RESULT_BAD_PRIMES;
        if (st->info_level > 1)
            fprintf(stderr, "Learning phase %.2f Gops/sec\n",
                    tl > 0 ? (st->trace_nr_add + st->trace_nr_mult) / 1000 / 1000 / tl : 0.0);
    }
    if (stale && stale()) {
        free_basis(&lbs);
        return RESULT_PROBE_STALE;
    }
    *filled = 1;
    int code = analyse_learning(ls, lbs, in.bht, st, gens, files, print_gb, *prime, dim_ptr, dquot_ptr, done);
    free_basis(&lbs);
    if (code == 0 && !*done) code = genericity_verdict(ls, gens, round);
    return code;
}

int import_for_probe(genericity_probe_t &probe, data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads,
                     int32_t max_nr_pairs, int32_t elim_block_len, int32_t reset_ht, int32_t la_option,
                     int32_t use_signatures)
{
    probe.gens = gens;
    probe.run = std::make_unique<learned_try>();
    probe.code = set_up_input(&probe.run->in, gens, ht_size, nr_threads, max_nr_pairs, elim_block_len, reset_ht,
                              la_option, use_signatures, 0, 0);
    if (probe.code != 0) probe.run.reset();
    return probe.code;
}

int judge_probe(genericity_probe_t &probe, int32_t round)
{
    if (probe.code != 0) return probe.code;
    learned_try &run = *probe.run;
    int filled = 0;
    probe.code = learning_verdict(run.ls, run.in, &run.prime, &run.done, &filled, probe.gens, 0, NULL, round,
                                  &run.dim, &run.dquot, probe.stale);
    if (probe.code != 0 || !filled) probe.run.reset();
    return probe.code;
}

// A probe's learning run taken over by the pass of its try: from here on the run has the
// caller's threads and verbosity.
static void resume_learned_try(learned_try &run, const int32_t nr_threads, const int32_t info_level)
{
    run.in.st->nthrds = nr_threads > 1 ? nr_threads : 1;
    run.in.st->info_level = info_level < 0 ? 0 : (info_level > 2 ? 2 : info_level);
    if (run.in.st->info_level > 0 && run.dim == 0 && run.dquot > 0)
        fprintf(stderr, "Dimension of quotient: %ld\n", (long)run.dquot);
}

static int trace_qq_pass(mpz_param_t mpz_param, param_t **nmod_param, int32_t *dim_ptr, int64_t *dquot_ptr,
                         data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads, int32_t max_nr_pairs,
                         int32_t elim_block_len, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                         int32_t info_level, int32_t print_gb, int32_t pbm_file, files_gb *files, int32_t round,
                         std::unique_ptr<learned_try> run)
{
    const uint32_t fc = (uint32_t)gens->field_char;
    if (fc > FGLM_MAX_PRIME && print_gb == 0) {
        report_prime_too_large(fc, FGLM_ADVICE_FIRST_PRIME);
        return RESULT_PRIME_TOO_LARGE;
    }
    int code = 0;
    if (run) {
        resume_learned_try(*run, nr_threads, info_level);
        *dim_ptr = run->dim;
        *dquot_ptr = run->dquot;
    } else {
        run = std::make_unique<learned_try>();
        code = set_up_input(&run->in, gens, ht_size, nr_threads, max_nr_pairs, elim_block_len, reset_ht, la_option,
                            use_signatures, info_level, pbm_file);
        if (code != 0) return code;
        int filled = 0;
        code = learning_verdict(run->ls, run->in, &run->prime, &run->done, &filled, gens, print_gb, files, round,
                                dim_ptr, dquot_ptr);
        if (!filled) return code;
    }
    learning_state &ls = run->ls;
    const int done = run->done;
    const stat_t *st = run->in.st;
    mpz_param->dim = *dim_ptr;
    mpz_param->dquot = *dquot_ptr;
    if (code == 0 && !done && fc > 0) *nmod_param = copy_modular_param(ls.s0.param, fc, st->nvars);
    if (code == 0 && !done && fc == 0) code = lift_over_rationals(mpz_param, ls, run->in, run->prime);
    if (code == 0 && !done && fc == 0) {
        // The learning slot's parametrization went to the lifting loop, which released it.
        ls.s0.param = NULL;
    }
    return code;
}

int tarvik_trace_qq(mpz_param_t mpz_param, param_t **nmod_param, int32_t *dim_ptr, int64_t *dquot_ptr,
                    data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads, int32_t max_nr_pairs,
                    int32_t elim_block_len, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                    int32_t info_level, int32_t print_gb, int32_t pbm_file, files_gb *files, int32_t round)
{
    return trace_qq_pass(mpz_param, nmod_param, dim_ptr, dquot_ptr, gens, ht_size, nr_threads, max_nr_pairs,
                         elim_block_len, reset_ht, la_option, use_signatures, info_level, print_gb, pbm_file, files,
                         round, nullptr);
}

// Boxes follow the input's variables: drop an added variable, undo an exchange.
static void boxes_in_file_order(real_point_t *pts, const int64_t nb, const data_gens_ff_t *gens)
{
    for (int64_t i = 0; i < nb; ++i) {
        if (gens->linear_form_base_coef > 0 && pts[i]->nvars > 0) {
            // The added variable's coordinate is dropped: release it here, past nvars.
            coord_t *added = &pts[i]->coords[pts[i]->nvars - 1];
            mpz_clear((*added)->val_up);
            mpz_clear((*added)->val_do);
            pts[i]->nvars--;
        }
        const int64_t n = pts[i]->nvars;
        const int32_t k = gens->change_var_order;
        if (gens->linear_form_base_coef == 0 && k >= 0 && k < n - 1) {
            coord_t tmp;
            memcpy(&tmp, &pts[i]->coords[k], sizeof(coord_t));
            memcpy(&pts[i]->coords[k], &pts[i]->coords[n - 1], sizeof(coord_t));
            memcpy(&pts[i]->coords[n - 1], &tmp, sizeof(coord_t));
        }
    }
}

int real_tarvik_qq_learned(mpz_param_t mp_param, param_t **nmod_param, int32_t *dim_ptr, int64_t *dquot_ptr,
                           int64_t *nb_real_roots_ptr, interval **real_roots_ptr, real_point_t **real_pts_ptr,
                           data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads, int32_t max_nr_pairs,
                           int32_t elim_block_len, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                           int32_t info_level, int32_t print_gb, int32_t pbm_file, int32_t precision,
                           files_gb *files, int32_t round, int32_t get_param, std::unique_ptr<learned_try> learned)
{
    const double ct = cputime();
    const double rt = realtime();
    const int code = trace_qq_pass(mp_param, nmod_param, dim_ptr, dquot_ptr, gens, ht_size, nr_threads,
                                   max_nr_pairs, elim_block_len, reset_ht, la_option, use_signatures, info_level,
                                   print_gb, pbm_file, files, round, std::move(learned));
    if (get_param > 1) return code;
    if (print_gb != 0) return code;
    if (info_level > 0)
        fprintf(stderr, "Time for rational param: %13.2f (elapsed) sec / %5.2f sec (cpu)\n\n", realtime() - rt,
                cputime() - ct);
    if (code != 0) return code;
    if (*dim_ptr != 0 || *dquot_ptr <= 0 || gens->field_char != 0) return 0;
    // The batches' threads left freed memory in their malloc arenas; the isolation's tasks
    // run on other arenas, so give it back first.
    malloc_trim(0);
    real_point_t *pts = isolate_real_roots_param(mp_param, nb_real_roots_ptr, real_roots_ptr, precision,
                                                 nr_threads, info_level);
    if (pts != NULL) boxes_in_file_order(pts, *nb_real_roots_ptr, gens);
    *real_pts_ptr = pts;
    return 0;
}

int real_tarvik_qq(mpz_param_t mp_param, param_t **nmod_param, int32_t *dim_ptr, int64_t *dquot_ptr,
                   int64_t *nb_real_roots_ptr, interval **real_roots_ptr, real_point_t **real_pts_ptr,
                   data_gens_ff_t *gens, int32_t ht_size, int32_t nr_threads, int32_t max_nr_pairs,
                   int32_t elim_block_len, int32_t reset_ht, int32_t la_option, int32_t use_signatures,
                   int32_t info_level, int32_t print_gb, int32_t pbm_file, int32_t precision, files_gb *files,
                   int32_t round, int32_t get_param)
{
    return real_tarvik_qq_learned(mp_param, nmod_param, dim_ptr, dquot_ptr, nb_real_roots_ptr, real_roots_ptr,
                                  real_pts_ptr, gens, ht_size, nr_threads, max_nr_pairs, elim_block_len, reset_ht,
                                  la_option, use_signatures, info_level, print_gb, pbm_file, precision, files, round,
                                  get_param, nullptr);
}
