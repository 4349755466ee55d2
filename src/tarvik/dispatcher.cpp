// Route selection and the genericity retries.
#include "tarvik/dispatcher.h"

#include "fglm/libfglm.h"
#include "tarvik/answer_basis_qq.h"
#include "tarvik/answer_solution.h"
#include "tarvik/genericity.h"
#include "tarvik/special_routes.h"
#include "tarvik/zero_dim_route.h"

#include <flint/flint.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

// A learning prime is drawn at random; a few unlucky draws in a row mean something else.
static const int MAX_BAD_PRIME_RESTARTS = 8;

static void warn_elimination_basis(void)
{
    fprintf(stderr, "Warning: elim order not available for rational parametrizations\n");
    fprintf(stderr, "Computing Groebner basis\n");
}

static void print_failure_text(void)
{
    fprintf(stderr, "\n=====> Computation failed <=====\n");
    fprintf(stderr, "Try to add a random linear form with ");
    fprintf(stderr, "a new variable\n");
    fprintf(stderr, "(smallest w.r.t. DRL) to the input system. ");
    fprintf(stderr, "This will\n");
    fprintf(stderr, "be done automatically if you run tarvik with option\n");
    fprintf(stderr, "\"-c2\" which is the default.\n");
}

// Coefficients of the next deterministic form modulo p (exact over the rationals).
static std::vector<unsigned long> next_form_coefficients(const data_gens_ff_t *gens)
{
    const int32_t n = gens->linear_form_base_coef > 0 ? gens->nvars - 1 : gens->nvars;
    std::vector<unsigned long> v;
    mpz_t c;
    mpz_init(c);
    for (int32_t k = 1; k <= n; ++k) {
        mpz_ui_pow_ui(c, (unsigned long)k, (unsigned long)gens->linear_form_base_coef);
        v.push_back(gens->field_char > 0 ? mpz_fdiv_ui(c, (unsigned long)gens->field_char) : mpz_get_ui(c));
    }
    mpz_clear(c);
    return v;
}

struct retry_state {
    double last_pass_cpu = 0;  // processor seconds of the last pass, its learning run mostly
    int32_t round = -1;
    int bad_prime_restarts = 0;
    std::set<std::vector<unsigned long>> forms_tried;
};

// Over a field of at most as many elements as there are solutions, or once the
// deterministic forms repeat modulo p, the failure text's advice cannot help: say why.
static void explain_small_field(const data_gens_ff_t *gens, const int64_t dquot, const retry_state &rs)
{
    if (gens->field_char <= 0) return;
    const bool forms_repeat = gens->linear_form_base_coef > 0 && rs.forms_tried.count(next_form_coefficients(gens));
    if ((int64_t)gens->field_char > dquot && !forms_repeat) return;
    fprintf(stderr, "The field has %d elements: too few for a linear form that separates the solutions.\n",
            gens->field_char);
}

// What to do after a pass that asked for more genericity: 1 restart, 0 give up.
static int next_genericity_step(data_gens_ff_t *gens, const int32_t handling, const int32_t info_level,
                                retry_state &rs)
{
    if (handling <= 0) return 0;
    if (change_variable_order_in_input_system(gens, info_level)) return 1;
    if (handling != 2) return 0;
    // Deterministic forms are bounded: past nvars + 2 of them, or once their coefficients
    // repeat modulo p, no further form of the family can help.
    const std::vector<unsigned long> coefs = next_form_coefficients(gens);
    if (gens->linear_form_base_coef >= gens->nvars + 2 || !rs.forms_tried.insert(coefs).second) return 0;
    return add_linear_form_to_input_system(gens, info_level);
}

// Engine options a probe of a try needs.
struct probe_options {
    int32_t ht_size, nr_threads, max_pairs, elim_block_len, update_ht, la_option, use_signatures;
};

// Probes judged at once: a learning run scales poorly with threads, so after a failed try
// the next ones are judged side by side, one thread each (eight probes of one thread beat
// four of two on eco-10/11, cyclic-7 and noon-6, at the same peak memory). Every thread
// takes one, up to sixteen: eco-11 and cyclic-7 have 14 and 10 tries before the one that
// works, so at -t 15 they are judged in one wave instead of two. Each probe holds its own
// import and learning run, hence the bound.
static int probes_at_once(const int32_t nr_threads)
{
    return nr_threads < 2 ? 1 : nr_threads > 16 ? 16 : nr_threads;
}

// Tries imported per round of probes: twice the probes judged at once, so that a thread
// freed by a quick probe takes the next try at once instead of waiting for the round's
// slowest (eco-11's tries take 0.4 to 0.8 s each on one thread).
static int tries_per_round(const int k)
{
    return 2 * k;
}

// A probe only judges a try, so its learning run need not record a trace; without one, the
// probabilistic linear algebra finds the basis modulo the learning prime sooner. The try
// reached is then learned again, with its trace, by its pass: worth it only where learning
// runs are costly. A probe costs about what the failed pass cost in processor time; with
// eco-11's (1.1 s at -t 8) the cheaper probes saved 0.5 s for a learning run again of
// 0.3 s, with cyclic-7's (0.25 s) or noon-6's (0.05 s) that run cost more than they saved.
static const int32_t PROBE_LA_OPTION = 44;
static const double CHEAP_PROBES_MIN_CPU_SECONDS = 0.5;

static int32_t probe_la_option(const int32_t la_option, const retry_state &rs)
{
    const bool cheaper = la_option <= 40 && rs.last_pass_cpu >= CHEAP_PROBES_MIN_CPU_SECONDS;
    return cheaper ? PROBE_LA_OPTION : la_option;
}

// The candidates' probes, judged by k threads that each take the next candidate in order as
// soon as they are free. An import fills the engine's operation table for the rationals, so
// every import is done first, on the caller's thread, before any judgement starts. A
// candidate past one judged other than "not generic" cannot be the next try and is not
// started, or not judged when it is under way; every candidate before it is judged by the
// time the threads are joined.
static std::vector<genericity_probe_t> probe_candidates(const std::vector<data_gens_ff_t *> &cand, const retry_state &rs,
                                                        const probe_options &o, const int k)
{
    const int32_t each = o.nr_threads / k > 0 ? o.nr_threads / k : 1;
    std::vector<genericity_probe_t> probes(cand.size());
    for (size_t i = 0; i < cand.size(); ++i)
        import_for_probe(probes[i], cand[i], o.ht_size, each, o.max_pairs, o.elim_block_len, o.update_ht,
                         probe_la_option(o.la_option, rs), o.use_signatures);
    std::mutex lock;
    std::vector<char> finished(cand.size(), 0); // judged (under the lock)
    size_t next = 0;                            // next candidate to start
    std::atomic<size_t> decided{cand.size()};   // smallest candidate judged other than "not generic"
    // A candidate past one judged already skips the judgement after its learning run (the
    // change of ordering at the learning prime, the costly part for a generic try).
    for (size_t i = 0; i < cand.size(); ++i)
        probes[i].stale = [&decided, i] { return decided.load(std::memory_order_relaxed) < i; };
    auto judge_in_turn = [&] {
        for (;;) {
            size_t i = 0;
            {
                std::lock_guard<std::mutex> g(lock);
                if (next >= decided) return;
                i = next++;
            }
            judge_probe(probes[i], rs.round);
            std::lock_guard<std::mutex> g(lock);
            if (probes[i].code != RESULT_NOT_GENERIC && probes[i].code != RESULT_PROBE_STALE)
                decided = std::min(decided.load(), i);
            finished[i] = 1;
            // Candidates past the decided one, finished or never to start, serve nothing:
            // their imports and learning runs go back at once.
            for (size_t m = decided + 1; m < cand.size(); ++m)
                if (finished[m] || m >= next) probes[m].run.reset();
        }
    };
    std::vector<std::thread> team;
    for (int t = 0; t < k && (size_t)t < cand.size(); ++t) {
        try {
            team.emplace_back([&] {
                judge_in_turn();
                flint_cleanup();
            });
        } catch (const std::system_error &) {
            // No further thread to be had (a limit of the machine): the others, or this one, go on.
            break;
        }
    }
    if (team.empty()) judge_in_turn();
    for (auto &t : team) t.join();
    return probes;
}

// After a try that asked for more genericity: moves gens to the next try worth running,
// 1, or gives up, 0. The next deterministic tries are probed on copies, k at a time, in
// rounds of imports (nothing written); gens then takes every step up to the first try
// whose verdict is not again "not generic", so the tries that run are those the steps one
// by one would reach, and the steps print what they print. The skipped tries' own output
// is not written. When the try reached was judged generic by a probe that ran the pass's
// own linear algebra, the probe's learning run goes to `learned` for its pass.
static int next_try(data_gens_ff_t *gens, const int32_t handling, const int32_t info_level, retry_state &rs,
                    const probe_options &o, std::unique_ptr<learned_try> &learned)
{
    const int k = probes_at_once(o.nr_threads);
    if (k < 2 || handling <= 0) return next_genericity_step(gens, handling, info_level, rs);
    for (;;) {
        std::vector<data_gens_ff_t *> cand;
        retry_state ahead = rs;
        const data_gens_ff_t *from = gens;
        bool chain_ends = false;
        while ((int)cand.size() < tries_per_round(k)) {
            data_gens_ff_t *c = copy_data_gens(from);
            if (!next_genericity_step(c, handling, 0, ahead)) {
                free_data_gens(&c);
                chain_ends = true;
                break;
            }
            cand.push_back(c);
            from = c;
        }
        std::vector<genericity_probe_t> probes = probe_candidates(cand, rs, o, k);
        for (auto *c : cand) free_data_gens(&c);
        size_t failing = 0;
        while (failing < probes.size() && probes[failing].code == RESULT_NOT_GENERIC) failing++;
        // Every step below succeeded on a copy of the same system.
        for (size_t i = 0; i < failing; ++i) next_genericity_step(gens, handling, info_level, rs);
        if (failing < probes.size()) {
            // A probe's run serves its pass only when both run the same linear algebra.
            if (probe_la_option(o.la_option, rs) == o.la_option) learned = std::move(probes[failing].run);
            return next_genericity_step(gens, handling, info_level, rs);
        }
        if (chain_ends) return next_genericity_step(gens, handling, info_level, rs);
    }
}

// The zero-dimensional route with its retries, over either field.
static int32_t solve_zero_dimensional(int32_t la_option, int32_t use_signatures, int32_t nr_threads,
                                      int32_t info_level, int32_t initial_hts, int32_t max_pairs,
                                      int32_t elim_block_len, int32_t update_ht, int32_t generate_pbm,
                                      int32_t print_gb, int32_t get_param, int32_t genericity_handling,
                                      int32_t precision, files_gb *files, data_gens_ff_t *gens, param_t **paramp,
                                      mpz_param_t mpz_paramp, int64_t *nb_real_roots_ptr,
                                      interval **real_roots_ptr, real_point_t **real_pts_ptr)
{
    const int over_qq = gens->field_char == 0;
    retry_state rs;
    const probe_options probes = {initial_hts, nr_threads, max_pairs, elim_block_len, update_ht, la_option,
                                  use_signatures};
    std::unique_ptr<learned_try> learned;
    for (;;) {
        int32_t dim = -2;
        int64_t dquot = -1;
        param_t *param = NULL;
        const double c0 = cputime();
        const int code = real_tarvik_qq_learned(mpz_paramp, &param, &dim, &dquot, nb_real_roots_ptr,
                                                real_roots_ptr, real_pts_ptr, gens, initial_hts, nr_threads,
                                                max_pairs, elim_block_len, update_ht, la_option, use_signatures,
                                                info_level, print_gb, generate_pbm, precision, files, rs.round,
                                                get_param, std::move(learned));
        rs.last_pass_cpu = cputime() - c0;
        if (!over_qq && print_gb != 0) {
            if (param) free_fglm_param(param);
            return code == 0 ? 0 : 1;
        }
        const int written = manage_output(code, dim, dquot, files, gens, param, mpz_paramp, get_param,
                                          nb_real_roots_ptr, real_pts_ptr, info_level);
        if (code == 0) {
            if (over_qq || param == NULL) {
                if (param) free_fglm_param(param);
            } else {
                *paramp = param;
            }
            return written ? 0 : 1;
        }
        if (param) free_fglm_param(param);
        switch (code) {
        case RESULT_NOT_GENERIC:
            if (next_try(gens, genericity_handling, info_level, rs, probes, learned)) continue;
            print_failure_text();
            explain_small_field(gens, dquot, rs);
            if (over_qq) mpz_paramp->dim = -1;
            *paramp = NULL;
            return 1;
        case RESULT_ADD_RANDOM_FORM:
            rs.round += 1;
            if (gens->change_var_order >= 0) undo_variable_order_change(gens);
            add_random_linear_form_to_input_system(gens, info_level);
            continue;
        case RESULT_BAD_PRIMES:
            if (over_qq && ++rs.bad_prime_restarts <= MAX_BAD_PRIME_RESTARTS) {
                fprintf(stderr, "Bad prime chosen initially\n");
                continue;
            }
            fprintf(stderr, "Too many unlucky primes, stopped computation.\n");
            return 1;
        default:
            return 1;
        }
    }
}

int32_t core_tarvik(int32_t la_option, int32_t use_signatures, int32_t nr_threads, int32_t info_level,
                    int32_t initial_hts, int32_t max_pairs, int32_t elim_block_len, int32_t update_ht,
                    int32_t generate_pbm, int32_t reduce_gb, int32_t print_gb, int32_t get_param,
                    int32_t genericity_handling, int32_t saturate, int32_t colon, int32_t normal_form,
                    int32_t normal_form_matrix, int32_t is_gb, int32_t precision, files_gb *files,
                    data_gens_ff_t *gens, param_t **paramp, mpz_param_t mpz_paramp, int64_t *nb_real_roots_ptr,
                    interval **real_roots_ptr, real_point_t **real_pts_ptr)
{
    (void)reduce_gb;
    const route_options ro = {la_option,  use_signatures, nr_threads, info_level, initial_hts,
                              max_pairs,  elim_block_len, update_ht,  print_gb,   is_gb};
    if (gens->field_char > 0) {
        if (use_signatures > 0) return signature_route(gens, saturate, ro);
        if (saturate == 1) return saturation_route(gens, files, ro);
        if (colon == 1) return colon_route(gens, ro);
        if (normal_form != 0) return normal_form_route(gens, normal_form, normal_form_matrix, ro);
        // A block-order basis is never handed to the solving code: -e alone prints the basis.
        if (elim_block_len > 0 && print_gb == 0) {
            warn_elimination_basis();
            print_gb = 2;
        }
    } else {
        if (saturate == 1) return saturation_trace_qq(gens, ro);
        // As over prime fields, a block-order basis never feeds the solving code.
        if (print_gb == 0 && elim_block_len != 0) {
            warn_elimination_basis();
            print_gb = 2;
        }
        if (print_gb != 0) {
            tkflags_t flags;
            flags->dim = -2;
            flags->dquot = -1;
            flags->ht_size = initial_hts;
            flags->nr_threads = nr_threads;
            flags->max_nr_pairs = max_pairs;
            flags->elim_block_len = elim_block_len;
            flags->reset_ht = update_ht;
            flags->la_option = la_option;
            flags->use_signatures = use_signatures;
            flags->info_level = info_level;
            flags->print_gb = print_gb;
            flags->pbm_file = generate_pbm;
            flags->files = files;
            return print_tarvik_gbtrace_qq(gens, flags);
        }
    }
    return solve_zero_dimensional(la_option, use_signatures, nr_threads, info_level, initial_hts, max_pairs,
                                  elim_block_len, update_ht, generate_pbm, print_gb, get_param,
                                  genericity_handling, precision, files, gens, paramp, mpz_paramp,
                                  nb_real_roots_ptr, real_roots_ptr, real_pts_ptr);
}
