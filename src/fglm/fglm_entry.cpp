// Entry points: the first prime creates the work data, further primes reuse it.
#include "fglm/libfglm.h"
#include "fglm/fglm_internal.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

#include <flint/ulong_extras.h>

// Drives the change of ordering from a multiplication matrix to a parametrization modulo one
// prime. Both entry points check modulus and input, draw a random vector, generate the sequence
// from it, take the eliminating polynomial from Berlekamp-Massey and then compute the
// parametrizations. The degree of that polynomial picks the route: equal to D leads to the
// ordinary one, smaller to the non-shape one. nmod_fglm_compute_trace_data allocates the records
// and passes them to its caller; nmod_fglm_compute_apply_trace_data refills them for another prime
// and compares the degree with the one expected.
const char FGLM_ADVICE_FIRST_PRIME[] = "One needs to use updated linear algebra fglm functions\n";

void report_prime_too_large(mod_t prime, const char *advice)
{
    fprintf(stderr, "Prime %u is too large.\n", prime);
    fputs(advice, stderr);
}

// Refuses a modulus the kernel cannot serve; FLINT would abort on a composite one.
static int modulus_is_usable(mod_t prime, const char *advice)
{
    if (prime > FGLM_MAX_PRIME) {
        report_prime_too_large(prime, advice);
        return 0;
    }
    if (!n_is_prime(prime)) {
        fprintf(stderr, "Modulus %u is not prime.\n", prime);
        return 0;
    }
    return 1;
}

static int matrix_is_consistent(const sp_matfglm_t *m)
{
    const szmat_t D = m->ncols;
    // nrows <= D has to hold before the loop, whose unsigned bound D - nrows would wrap otherwise.
    if (D == 0 || m->nrows > D) return 0;
    for (szmat_t c = 0; c < D - m->nrows; c++)
        if (m->triv_idx[c] >= D || m->triv_pos[c] >= D) return 0;
    // dst may equal D, the value of a zero row, while an index must stay below it.
    for (szmat_t r = 0; r < m->nrows; r++)
        if (m->dense_idx[r] >= D || m->dst[r] > D) return 0;
    return 1;
}

// The table layout needs: t not linear unless every variable is (and then D = 1), one
// column per non-linear variable, those variables right after t in the staircase, and
// their squares inside it.
static int variables_are_consistent(szmat_t D, int64_t nvars, int64_t bs, int64_t nlins,
                                    const uint64_t *linvars, const uint32_t *lineqs,
                                    const uint64_t *squvars)
{
    if (nvars < 1) return 0;
    // The last variable is t and is left out of nonlinear_below_t. With nvars = 4 and variable 1
    // linear, nlins must be 1, two non-linear variables lie below t, and bs must be 3.
    int64_t linear = 0, nonlinear_below_t = 0;
    for (int64_t v = 0; v < nvars; v++) {
        if (fglm_is_linear(linvars, v)) linear++;
        else if (v < nvars - 1) nonlinear_below_t++;
    }
    if (linear != nlins || (nlins > 0 && lineqs == NULL)) return 0;
    if (nlins == nvars) return bs == 0 && D == 1;
    if (fglm_is_linear(linvars, nvars - 1) || bs != nonlinear_below_t + 1) return 0;
    // fglm_start_sequence reads staircase entries up to index bs, so bs may be at most D - 1: D =
    // 5 allows bs = 4, which reads vecinit[4].
    if (bs > 1 && bs > (int64_t)D - 1) return 0;
    for (int64_t v = 0; v < nvars - 1; v++)
        if (!fglm_is_linear(linvars, v) && (squvars == NULL || squvars[v] >= D)) return 0;
    return 1;
}

// Zero entries of the dense rows; 0 when an entry is not reduced modulo p.
static int count_zero_entries(const sp_matfglm_t *m, mod_t prime, uint64_t *zeros)
{
    // The cast makes the product 64 bits wide. The scan does not stop at a bad entry but tracks
    // the largest one and compares it once at the end; a matrix without dense rows has no entry to
    // refuse.
    const uint64_t total = (uint64_t)m->ncols * m->nrows;
    uint64_t z = 0;
    CF_t largest = 0;
    for (uint64_t i = 0; i < total; i++) {
        const CF_t e = m->dense_mat[i];
        z += e == 0;
        largest = e > largest ? e : largest;
    }
    *zeros = z;
    return total == 0 || largest < prime;
}

int fglm_input_is_usable(const sp_matfglm_t *m, mod_t prime, int64_t nvars, int64_t bs,
                           int64_t nlins, const uint64_t *linvars, const uint32_t *lineqs,
                           const uint64_t *squvars, uint64_t *zeros)
{
    // The order matters: the sizes and indices are checked before the entries are scanned, and
    // ncols is used for the variables only after that.
    if (!matrix_is_consistent(m) || !count_zero_entries(m, prime, zeros)) {
        fprintf(stderr, "Invalid multiplication matrix for the change of ordering.\n");
        return 0;
    }
    if (!variables_are_consistent(m->ncols, nvars, bs, nlins, linvars, lineqs, squvars)) {
        fprintf(stderr, "Invalid variable data for the change of ordering.\n");
        return 0;
    }
    return 1;
}

// The generator is seeded from the clock once per process. Seeding it again at every call
// would make every later draw of the run (the next random linear form, the next learning
// prime) repeat those of the previous pass within the same second.
static void seed_generator_once(void)
{
    static std::once_flag seeded;
    std::call_once(seeded, [] { srandom((unsigned)time(NULL)); });
}

void fglm_random_vector(CF_t *v, szmat_t D, uint64_t p)
{
    // Adds two reduced draws in 64 bits and reduces again, so the result is below p: for p = 7,
    // draws 12 and 20 give 5 + 6 = 11, stored as 4.
    for (szmat_t i = 0; i < D; i++) v[i] = (CF_t)(((uint64_t)rand() % p + (uint64_t)rand() % p) % p);
}

// A new random linear form l: v_0[i] = l(b_i); row 0 of the table.
void fglm_start_sequence(const sp_matfglm_t *m, fglm_data_t *data, int64_t bs, mod_t prime)
{
    seed_generator_once();
    fglm_random_vector(data->vecinit, m->ncols, prime);
    // Column 0 takes the value at b_0 and column c the value at b_(c+1), which skips t at
    // staircase index 1: bs = 3 stores entries 0, 2 and 3. With bs = 0, when all variables are
    // linear, the row is left alone.
    if (bs > 0) data->res[0] = data->vecinit[0];
    for (int64_t c = 1; c < bs; c++) data->res[c] = data->vecinit[c + 1];
}

void fglm_print_density(const sp_matfglm_t *m, uint64_t zeros)
{
    const szmat_t D = m->ncols;
    const uint64_t entries = (uint64_t)D * m->nrows;
    // A matrix without dense rows would divide by zero. Two dense rows over D = 10 columns with 5
    // zeros give 100 - 100 * 5 / 20 = 75%, and the ratio printed first is 2 / 10 = 20%.
    const float density = entries == 0 ? 0.0f : 100.0f - 100.0f * (float)zeros / (float)entries;
    fprintf(stderr, "[%u, %u], Non trivial / Trivial = %.2f%%\n", D, m->nrows,
            100.0 * (double)m->nrows / (double)D);
    fprintf(stderr, "Density of non-trivial part %.2f%%\n", density);
}

static void run_sequence(const sp_matfglm_t *m, fglm_data_t *data, int64_t bs,
                         const uint64_t *squvars, const uint64_t *linvars, int64_t nvars,
                         mod_t prime, uint64_t zeros, int info_level, const stat_t *st)
{
    const szmat_t D = m->ncols;
    if (info_level == 0) {
        generate_sequence_verif(m, data, bs, D, squvars, linvars, nvars, prime, st);
        return;
    }
    fglm_print_density(m, zeros);
    const double start = realtime();
    generate_sequence_verif(m, data, bs, D, squvars, linvars, nvars, prime, st);
    const double s = realtime() - start;
    // Counts 2D steps of nrows * D products, in units of 10^9: nrows = 1000 and D = 10000 give 2 *
    // 1 * 10 * 10 = 200.
    const double gops = 2 * ((double)m->nrows / 1000) * ((double)D / 1000) * ((double)D / 1000);
    fprintf(stderr, "Time spent to generate sequence (elapsed): %.2f sec (%.2f Gops/sec)\n", s,
            s > 0 ? gops / s : 0.0);
}

// Minimal polynomial of the scalar sequence (V1 of BMS, monic) and its squarefree part.
static void eliminating_polynomial(param_t *param, const fglm_data_t *data,
                                   fglm_bms_data_t *bms, szmat_t D, int info_level)
{
    nmod_berlekamp_massey_struct *B = bms->BMS;
    const slong npts = 2 * (slong)D;
    // Cleared first, so that a reduction kept from an earlier call cannot be taken for one of this
    // sequence.
    bms->kept_points = 0;
    // The split works from an empty state only; with points already present, the kept polynomials
    // would not belong to the first 2D - 1 points of data->pts.
    if (D >= 1 && B->npoints == 0 && B->points->length == 0) {
        // The sequence's generator has degree at most D, so it is the unique one of its 2D
        // terms however they are fed: first 2D - 1 of them, whose reduction is kept for the
        // Hankel inverse, then the last.
        nmod_berlekamp_massey_add_points(B, data->pts, npts - 1);
        nmod_berlekamp_massey_reduce(B);
        nmod_poly_set(bms->kept_V1, B->V1);
        nmod_poly_set(bms->kept_R1, B->R1);
        bms->kept_points = npts - 1;
        nmod_berlekamp_massey_add_points(B, data->pts + npts - 1, 1);
    } else {
        nmod_berlekamp_massey_add_points(B, data->pts, npts);
    }
    nmod_berlekamp_massey_reduce(B);
    nmod_poly_struct *V1 = B->V1;
    nmod_poly_make_monic(V1, V1);
    // A constant generator is what an all-zero sequence leaves. It is replaced by x, so the
    // polynomial used from here on has degree at least 1.
    if (V1->length == 1) {
        nmod_poly_zero(V1);
        nmod_poly_set_coeff_ui(V1, 1, 1);
    }
    const int squarefree = nmod_poly_is_squarefree(V1);
    // A squarefree V1 of full degree is taken as it is. Otherwise the factors are multiplied
    // without their exponents: (x - 1)^2 (x - 2) gives (x - 1)(x - 2), of degree 2. A squarefree
    // V1 of degree below D also goes that way and comes out unchanged.
    if (squarefree && nmod_poly_degree(V1) == (slong)D) {
        nmod_poly_set(param->elim, V1);
    } else {
        if (!squarefree && info_level) fprintf(stderr, "Mininimal polynomial is not square-free\n");
        bms->sqf->num = 0; // FLINT appends to the record
        nmod_poly_factor_squarefree(bms->sqf, V1);
        nmod_poly_one(param->elim);
        for (slong i = 0; i < bms->sqf->num; i++)
            nmod_poly_mul(param->elim, param->elim, bms->sqf->p + i);
        if (info_level) {
            fprintf(stderr, "Degree of the square-free part: %ld\n", (long)nmod_poly_degree(param->elim));
            fprintf(stderr, "[%ld, %ld, %ld]\n", (long)D, (long)nmod_poly_degree(V1),
                    (long)nmod_poly_degree(param->elim));
        }
    }
    // The denominator starts as 1 for both routes, before the parametrizations are computed.
    nmod_poly_one(param->denom);
    bms->sqf->num = 0;
}

// Releases everything the first-prime call has allocated and sets the caller's two pointers to
// NULL, so that they cannot be used or freed again. The NULL result lets the caller return it
// directly.
static param_t *give_up(param_t *param, fglm_data_t **bdata, fglm_bms_data_t **bdata_bms,
                        int *success)
{
    *success = 0;
    free_fglm_param(param);
    free_fglm_data(*bdata);
    free_fglm_bms_data(*bdata_bms);
    *bdata = NULL;
    *bdata_bms = NULL;
    return NULL;
}

// The code writes *success only to set it to 0, so the caller must set it to a nonzero value
// beforehand. A refused input returns NULL and leaves *bdata and *bdata_bms untouched; a failed
// computation returns NULL with both set to NULL. Otherwise the caller receives the
// parametrization and both records, and has to free them, even when *success is 0 because some
// coordinates are not correct.
param_t *nmod_fglm_compute_trace_data(const sp_matfglm_t *matrix, mod_t prime,
                                      int64_t nvars, int64_t block_size, int64_t nlins,
                                      const uint64_t *linvars, const uint32_t *lineqs,
                                      const uint64_t *squvars, int info_level,
                                      fglm_data_t **bdata, fglm_bms_data_t **bdata_bms,
                                      int *success, const stat_t *st)
{
    uint64_t zeros = 0;
    // The modulus comes first, as the entries of the matrix are then compared with it.
    if (!modulus_is_usable(prime, "One needs to use updated linear algebra fglm functions\n") ||
        !fglm_input_is_usable(matrix, prime, nvars, block_size, nlins, linvars, lineqs, squvars, &zeros)) {
        *success = 0;
        return NULL;
    }
    const szmat_t D = matrix->ncols;
    *bdata = allocate_fglm_data(matrix->nrows, D, nvars);
    param_t *param = allocate_fglm_param(prime, nvars);
    fglm_start_sequence(matrix, *bdata, block_size, prime);
    run_sequence(matrix, *bdata, block_size, squvars, linvars, nvars, prime, zeros, info_level, st);

    const double start = realtime();
    *bdata_bms = allocate_fglm_bms_data(D, prime);
    eliminating_polynomial(param, *bdata, *bdata_bms, D, info_level);
    if (info_level)
        fprintf(stderr, "Time spent to compute eliminating polynomial (elapsed): %.2f sec\n",
                realtime() - start);

    // Degree D means that the minimal polynomial of the sequence has full degree and no repeated
    // factor.
    if (nmod_poly_degree(param->elim) == (slong)D) {
        if (info_level) fprintf(stderr, "Elimination polynomial has degree %ld.\n", (long)D);
        if (compute_parametrizations(param, *bdata, *bdata_bms, D, D, block_size, nlins,
                                     linvars, lineqs, nvars))
            return param;
        fprintf(stderr, "Matrix is not invertible (there should be a bug)\n");
        return give_up(param, bdata, bdata_bms, success);
    }
    if (info_level) fprintf(stderr, "Elimination polynomial is not squarefree.\n");
    // r is 0 on failure and at least nvars when all coordinates are correct. In between, the first
    // r - 1 are: nvars = 4 and r = 3 reports two and clears *success, but still returns param.
    const int64_t r = compute_parametrizations_non_shape_position_case(
        param, *bdata, *bdata_bms, D, block_size, nlins, linvars, lineqs, squvars, nvars, prime);
    if (r == 0) {
        if (info_level) fprintf(stderr, "Matrix is not invertible (there should be a bug)\n");
        return give_up(param, bdata, bdata_bms, success);
    }
    if (r >= nvars) return param;
    if (r == 1) {
        if (info_level)
            fprintf(stderr, "Ideal not in generic position, parametrizations are not correct\n");
    } else if (info_level) {
        fprintf(stderr, "Only the first %d parametrizations of ", (int)(r - 1));
        fprintf(stderr, "the radical ideal are correct\n");
    }
    *success = 0;
    return param;
}

// Returns 0 on success and 1 on failure, and frees nothing: the records stay with the caller in
// both cases. The tables of data_fglm are not resized, so the matrix must have the dimensions they
// were allocated for.
int nmod_fglm_compute_apply_trace_data(const sp_matfglm_t *matrix, mod_t prime,
                                       param_t *param, int64_t nvars, int64_t bsz,
                                       int64_t nlins, const uint64_t *linvars,
                                       const uint32_t *lineqs, const uint64_t *squvars,
                                       fglm_data_t *data_fglm, fglm_bms_data_t *data_bms,
                                       int64_t deg_init, int info_level, const stat_t *st)
{
    uint64_t zeros = 0;
    if (!modulus_is_usable(prime, "One needs to use update linear algebra fglm functions\n") ||
        !fglm_input_is_usable(matrix, prime, nvars, bsz, nlins, linvars, lineqs, squvars, &zeros))
        return 1;
    // coords has param->nvars - 1 entries, so another number of variables would index past its
    // end.
    if (param->nvars != nvars) {
        fprintf(stderr, "Invalid variable data for the change of ordering.\n");
        return 1;
    }
    const szmat_t D = matrix->ncols;
    fglm_param_set_prime(param, prime);
    fglm_start_sequence(matrix, data_fglm, bsz, prime);
    run_sequence(matrix, data_fglm, bsz, squvars, linvars, nvars, prime, zeros, info_level, st);

    const double start = realtime();
    // This also empties the Berlekamp-Massey state, which eliminating_polynomial needs in order to
    // keep its first reduction for the Hankel inverse.
    fglm_bms_data_set_prime(data_bms, prime);
    eliminating_polynomial(param, data_fglm, data_bms, D, info_level);
    if (info_level)
        fprintf(stderr, "Time spent to compute eliminating polynomial (elapsed): %.2f sec\n",
                realtime() - start);

    const slong deg = nmod_poly_degree(param->elim);
    // The degree must be the one the caller expects: with deg_init = 7, a prime that yields degree
    // 6 is refused before any parametrization is computed.
    if (deg != deg_init) {
        fprintf(stderr, "Warning: Degree of elim poly = %ld\n", (long)deg);
        return 1;
    }
    if (deg != (slong)D) {
        const int64_t r = compute_parametrizations_non_shape_position_case(
            param, data_fglm, data_bms, D, bsz, nlins, linvars, lineqs, squvars, nvars, prime);
        // Any nonzero r counts as success here, also one below nvars; how many coordinates are
        // correct is not reported.
        return r == 0 ? 1 : 0;
    }
    if (!compute_parametrizations(param, data_fglm, data_bms, D, D, bsz, nlins, linvars,
                                  lineqs, nvars)) {
        fprintf(stderr, "Matrix is not invertible (there should be a bug)\n");
        return 1;
    }
    return 0;
}
