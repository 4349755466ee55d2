// One solver run through libtarvik.so's tarvik_julia on a system file, as a host program
// would make it; compare with `tarvik -f FILE -o OUT` on the same file (see
// bench/run_library_bench.sh). Usage: library_bench FILE OUT [threads]
#include "tarvik/libtarvik.h"
#include "tarvik/system_file.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

// Reads the system, passes it to the library as plain arrays, then releases the results. The exit
// status is 1 when the dimension comes back negative.
int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: library_bench FILE OUT [threads]\n");
        return 1;
    }
    const int32_t threads = argc > 3 ? atoi(argv[3]) : 1;
    data_gens_ff_t *g = allocate_data_gens();
    system_file_error_t err;
    if (load_system_file(argv[1], g, &err) != 0) {
        fprintf(stderr, "%s", err.err_text.c_str());
        return 1;
    }
    int64_t nterms = 0;
    for (int32_t i = 0; i < g->ngens; ++i) nterms += g->lens[i];
    // Over the rationals the library gets an array of pointers, two per term for numerator and
    // denominator: 10 terms give 20 pointers. They point into g, which must therefore outlive the
    // call.
    std::vector<const void *> qq;
    if (g->field_char == 0)
        for (int64_t k = 0; k < 2 * nterms; ++k) qq.push_back(g->mpz_cfs[k]);
    const void *cfs = g->field_char == 0 ? (const void *)qq.data() : (const void *)g->cfs;
    // Removes an older result, so that what is in OUT afterwards comes from this run.
    remove(argv[2]);
    int32_t ld, nv, dim, dquot, nsols, *lens = NULL, *den = NULL;
    char **names = NULL;
    mpz_t *lin = NULL, *cf = NULL, *num = NULL;
    // malloc is handed over as the allocator, which is why free is the right release for the
    // results below.
    tarvik_julia(malloc, &ld, &nv, &dim, &dquot, &lens, &names, &lin, &cf, &nsols, &num, &den, g->lens, g->exps, cfs,
                 g->vnames, argv[2], (uint32_t)g->field_char, 0, 0, g->nvars, g->ngens, 17, threads, 0, 0, 2, 0, 0,
                 0, 2, 128, 0);
    int64_t nt = 0;
    for (int32_t i = 0; lens != NULL && i < ld; ++i) nt += lens[i];
    for (int64_t k = 0; cf != NULL && k < nt; ++k) mpz_clear(cf[k]);
    // Two numbers per coordinate: 3 solutions in 4 variables make 24.
    for (int64_t k = 0; num != NULL && k < 2 * (int64_t)nsols * g->nvars; ++k) mpz_clear(num[k]);
    if (lin != NULL) {
        for (int32_t i = 0; i < g->nvars; ++i) mpz_clear(lin[i]);
        free(lin);
    }
    for (int32_t i = 0; names != NULL && i < nv; ++i) free(names[i]);
    free(names);
    // Comes last, since the loops above still need lens and the entries of the arrays.
    free_tarvik_julia_result_data(free, &lens, &cf, &num, &den, ld, nsols, g->field_char);
    printf("dim %d dquot %d real solutions %d\n", dim, dquot, nsols);
    free_data_gens(&g);
    return dim < 0;
}
