// The real-root stage of the solving route over the rationals on its own: the system is
// solved once (its parametrization lifted with THREADS threads), then the isolation of the
// eliminating polynomial's real roots (THREADS threads) and the boxes of those roots (one
// thread, from the isolated intervals each time) are timed REPS times each (the isolation
// ISO_REPS times when given, at least once: -i 1 leaves a profile to the boxes). Seconds
// per repetition, medians.
//
//   boxes_bench [-n REPS] [-i ISO_REPS] [-t THREADS] [-p PRECISION] file.q.ms ...
#include "fglm/libfglm.h"
#include "rimbel/librimbel.h"
#include "tarvik/mpz_param.h"
#include "tarvik/real_boxes.h"
#include "tarvik/system_file.h"
#include "tarvik/zero_dim_route.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

int64_t stored_degree(const mpz_upoly_t p)
{
    int64_t d = std::min(p->length, p->alloc) - 1;
    while (d >= 0 && mpz_sgn(p->coeffs[d]) == 0) d--;
    return d;
}

int bench_system(const char *path, int reps, int iso_reps, int threads, int precision)
{
    data_gens_ff_t *g = allocate_data_gens();
    system_file_error_t err;
    if (load_system_file(path, g, &err) != 0) {
        fprintf(stderr, "%s: %s\n", path, err.err_text.c_str());
        return 1;
    }
    mpz_param_t param;
    mpz_param_init(param);
    param_t *nmod = NULL;
    int32_t dim = -2;
    int64_t dquot = -1;
    files_gb files = {NULL, NULL, NULL, NULL};
    const int code = tarvik_trace_qq(param, &nmod, &dim, &dquot, g, 17, threads, 0, 0, 0, 2, 0, 0, 0, 0, &files, -1);
    if (nmod) free_fglm_param(nmod);
    const int64_t deg = stored_degree(param->elim);
    if (code != 0 || dim != 0 || deg < 1) {
        fprintf(stderr, "%s: no zero-dimensional parametrization (code %d)\n", path, code);
        return 1;
    }
    // the route isolates at a precision that grows with the coefficients' size
    uint64_t bits = mpz_poly_max_bsize_coeffs(param->elim->coeffs, deg);
    for (int64_t i = 0; i + 1 < param->nvars; i++) {
        const int64_t dc = stored_degree(param->coords[i]);
        if (dc >= 0) bits = std::max<uint64_t>(bits, mpz_poly_max_bsize_coeffs(param->coords[i]->coeffs, dc));
    }
    const int32_t iso_prec = std::max<int32_t>(precision, (int32_t)(bits / 32) + 128);
    std::vector<double> iso, boxes;
    int64_t nroots = 0;
    interval *roots = NULL;
    for (int r = 0; r < iso_reps; r++) {
        std::vector<mpz_t> copy((size_t)deg + 1);
        for (int64_t i = 0; i <= deg; i++) mpz_init_set(copy[(size_t)i], param->elim->coeffs[i]);
        uint64_t npos = 0, nneg = 0;
        const double t0 = realtime();
        interval *found = real_roots(copy.data(), (uint64_t)deg, &npos, &nneg, iso_prec, threads, 0);
        iso.push_back(realtime() - t0);
        for (auto &c : copy) mpz_clear(c);
        if (roots != NULL) free_intervals(found, npos + nneg);
        else roots = found, nroots = (int64_t)(npos + nneg);
    }
    // The boxes refine the roots in place: each repetition starts from the isolated ones.
    for (int r = 0; r < reps; r++) {
        std::vector<interval> start((size_t)std::max<int64_t>(nroots, 1));
        for (int64_t i = 0; i < nroots; i++) {
            start[(size_t)i] = roots[i];
            mpz_init_set(start[(size_t)i].numer, roots[i].numer);
        }
        std::vector<real_point_t> pts((size_t)std::max<int64_t>(nroots, 1));
        for (int64_t i = 0; i < nroots; i++) real_point_init(pts[(size_t)i], param->nvars);
        const double t0 = realtime();
        extract_real_roots_param(param, start.data(), nroots, pts.data(), precision, 0, 0);
        boxes.push_back(realtime() - t0);
        for (int64_t i = 0; i < nroots; i++) real_point_clear(pts[(size_t)i]);
        for (int64_t i = 0; i < nroots; i++) mpz_clear(start[(size_t)i].numer);
    }
    if (roots != NULL) free_intervals(roots, (uint64_t)nroots);
    const char *base = path;
    for (const char *c = path; *c; ++c)
        if (*c == '/') base = c + 1;
    printf("%-18s %6ld %6ld %4d %10.4f %10.4f\n", base, (long)deg, (long)nroots, reps, median(iso), median(boxes));
    fflush(stdout);
    mpz_param_clear(param);
    free_data_gens(&g);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int reps = 5, iso_reps = 0, threads = 1, precision = 128, opt;
    while ((opt = getopt(argc, argv, "n:i:t:p:")) != -1) {
        if (opt == 'n') reps = atoi(optarg);
        else if (opt == 'i') iso_reps = atoi(optarg);
        else if (opt == 't') threads = atoi(optarg);
        else if (opt == 'p') precision = atoi(optarg);
        else {
            fprintf(stderr, "usage: boxes_bench [-n REPS] [-i ISO_REPS] [-t THREADS] [-p PRECISION] file.q.ms ...\n");
            return 2;
        }
    }
    printf("%-18s %6s %6s %4s %10s %10s\n", "system", "deg", "roots", "reps", "isolate s", "boxes s");
    int status = 0;
    for (int i = optind; i < argc; i++) status |= bench_system(argv[i], std::max(reps, 1), std::max(iso_reps > 0 ? iso_reps : reps, 1), threads, precision);
    return status;
}
