// tarvik: one run, from the command line to the exit status.
#include "kelvo/cpu_check.h"
#include "kelvo/data.h"
#include "kelvo/memory.h"
#include "kelvo/thread_bound.h"
#include "tarvik/command_line.h"
#include "fglm/libfglm.h"
#include "rimbel/flint_threads.h"
#include "rimbel/librimbel.h"
#include "tarvik/dispatcher.h"
#include "tarvik/isolate_route.h"
#include "tarvik/staged_output.h"
#include "tarvik/system_file.h"

#include <cstdio>
#include <cstdlib>
#include <new>

static void print_overall_time(double rt0, double ct0)
{
    const char *dashes = "------------------------------------------------------------------------------------\n";
    fprintf(stderr, "%s", dashes);
    fprintf(stderr, "tarvik overall time  %13.2f sec (elapsed) / %5.2f sec (cpu)\n", realtime() - rt0,
            cputime() - ct0);
    fprintf(stderr, "%s", dashes);
}

static void warn_small_characteristic(const data_gens_ff_t *gens, tarvik_options *o)
{
    // Characteristic 0 is exempt, and the upper bound is inclusive: 32767 with option 44 falls
    // back to 2, while 65521 keeps 44.
    if (gens->field_char >= 1 && gens->field_char <= 32767 && o->la_option > 2) {
        fprintf(stderr, "Warning: characteristic is too low for choosing \nprobabilistic linear algebra\n");
        fprintf(stderr, "\t linear algebra option set to 2\n");
        o->la_option = 2;
    }
}

static int run(int argc, char **argv)
{
    // Both clocks are read before anything else, so the reported totals include parsing and
    // reading the input.
    const double ct0 = cputime();
    const double rt0 = realtime();
    files_gb files = {NULL, NULL, NULL, NULL};
    tarvik_options o;
    parse_command_line(argc, argv, &o, &files);
    check_run_files(&o, &files);
    // Per-thread data everywhere is sized by this count.
    o.nr_threads = bounded_thread_count(o.nr_threads);
    // This route returns before gens and the result holders exist, so it has nothing to release
    // here; it also skips the overall time report.
    if (o.isolate != 0) {
        set_flint_thread_count_once(o.nr_threads);
        return isolate_real_roots_route(&files, o.precision, o.nr_threads, o.info_level);
    }
    data_gens_ff_t *gens = allocate_data_gens();
    read_system_file(files.in_file, gens);
    // Only the real roots over the rationals use FLINT's threads.
    if (gens->field_char == 0) set_flint_thread_count_once(o.nr_threads);
    gens->elim = o.elim_block_len;
    gens->rand_linear = 0;
    // Sized from nvars, so it must follow the reading of the system; one entry is the minimum,
    // which avoids a request for zero bytes.
    gens->random_linear_form = (int32_t *)calloc(gens->nvars > 0 ? gens->nvars : 1, sizeof(int32_t));
    // Has to come before core_tarvik, which is given la_option as an argument.
    warn_small_characteristic(gens, &o);
    // The outputs start out null and the root count at 0, so the cleanup below can tell what the
    // computation left behind.
    param_t *param = NULL;
    mpz_param_t mpz_param;
    mpz_param_init(mpz_param);
    int64_t nb_real_roots = 0;
    interval *real_roots = NULL;
    real_point_t *real_pts = NULL;
    const int32_t result = core_tarvik(o.la_option, o.use_signatures, o.nr_threads, o.info_level, o.initial_hts,
                                       o.max_pairs, o.elim_block_len, o.update_ht, 0, o.reduce_gb, o.print_gb,
                                       o.get_param, o.genericity_handling, o.saturate, o.colon, o.normal_form,
                                       o.normal_form_matrix, o.is_gb, o.precision, &files, gens, &param, mpz_param,
                                       &nb_real_roots, &real_roots, &real_pts);
    // The release happens whatever result says. mpz_param is cleared unconditionally because it
    // was initialised unconditionally, and nb_real_roots must still hold the count that both root
    // arrays are freed with.
    if (param != NULL) free_fglm_param(param);
    mpz_param_clear(mpz_param);
    free_real_points(real_pts, nb_real_roots);
    if (real_roots != NULL) free_intervals(real_roots, (uint64_t)nb_real_roots);
    if (o.info_level > 0) print_overall_time(rt0, ct0);
    free_data_gens(&gens);
    return result;
}

int main(int argc, char **argv)
{
    // The processor is checked before any of the computation starts, and the allocators are
    // installed before run makes its first allocation.
    require_vector_unit();
    install_checked_allocators();
    try {
        // The output is finished only after run has returned, and the exit status is what
        // finish_output_file makes of run's result. A failed C++ allocation in either call reaches
        // the handler below and gives status 1.
        return finish_output_file(run(argc, argv));
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "Out of memory.\n");
        return 1;
    }
}
