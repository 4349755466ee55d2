// Validation of the flat input and the steering fields of the run record.
#include "kelvo/params.h"
#include "kelvo/width.h"

#include "kelvo/engine_ops.h"
#include "kelvo/memory.h"

#include <flint/ulong_extras.h>

// Zero stands for the rationals. 4294967291 is the largest prime below 2^32, so nothing above it
// can be a 32-bit prime.
static int valid_characteristic(const uint32_t fc)
{
    if (fc == 0) return 1;
    if (fc > 4294967291u || fc == 1) return 0;
    return n_is_prime(fc) != 0;
}

// A count of 0 passes here; such a generator has no nonzero term and is marked invalid later.
// Messages number generators from 1.
static int check_term_counts(const int32_t *lens, const int32_t nr_gens)
{
    for (int32_t i = 0; i < nr_gens; ++i) {
        if (lens[i] < 0) {
            fprintf(stderr, "Number of terms of generator %d not valid.\n", i + 1);
            return 0;
        }
    }
    return 1;
}

// Repairs of the parameters, each with its message.
static void repair_parameters(const uint32_t fc, int32_t *mon_order, int32_t *elim_block_len, int32_t *ht_size,
                              int32_t *nr_threads, int32_t *max_nr_pairs, int32_t *la_option,
                              int32_t *use_signatures, int32_t *reduce_gb, int32_t *info_level)
{
    // Repairs are written through the pointers, so the caller goes on with the corrected values.
    // The order matters for la_option: it is first brought into the accepted set, then the rules
    // that depend on the characteristic are applied to the result. Orders above 1 pass here and
    // are mapped to 0 in set_meta_data.
    if (*mon_order < 0) {
        fprintf(stderr, "Fixes monomial order to DRL.\n");
        *mon_order = 0;
    }
    if (*elim_block_len < 0) {
        fprintf(stderr, "Fixes elim block order length to 0.\n");
        *elim_block_len = 0;
    }
    // Above 2^32 slots the map could not be indexed; repaired like a negative size.
    if (*ht_size < 0 || *ht_size > 32) {
        fprintf(stderr, "Fixes initial hash table size to 2^17.\n");
        *ht_size = 17;
    }
    if (*nr_threads < 0) {
        fprintf(stderr, "Fixes number of threads to 1.\n");
        *nr_threads = 1;
    }
    if (*max_nr_pairs < 0) {
        fprintf(stderr, "Fixes maximal number of spairs chosen to all possible.\n");
        *max_nr_pairs = 0;
    }
    if (*la_option != 1 && *la_option != 2 && *la_option != 42 && *la_option != 44) {
        fprintf(stderr, "Fixes linear algebra option to exact sparse.\n");
        *la_option = 2;
    }
    // A random combination vanishes with probability about 1/p: too likely in small fields.
    if (fc >= 1 && fc <= 32767 && *la_option > 2) {
        // For example, option 44 falls back to 2 for p = 101 but is kept for p = 65521.
        // Characteristic 0 is not affected.
        fprintf(stderr, "Warning: characteristic is too low for choosing \nprobabilistic linear algebra\n");
        fprintf(stderr, "\t linear algebra option set to 2\n");
        *la_option = 2;
    }
    if (*use_signatures < 0 || *use_signatures > 3) {
        fprintf(stderr, "Usage of signature not valid, disabled.\n");
        *use_signatures = 0;
    }
    if (*reduce_gb != 0 && *reduce_gb != 1) {
        fprintf(stderr, "Fixes reduction of GB to 0 (false).\n");
        *reduce_gb = 0;
    }
    if (*info_level < 0 || *info_level > 2) {
        fprintf(stderr, "Fixes info level to no output.\n");
        *info_level = 0;
    }
    // The 31-bit kernels need p^2 < 2^63; only the exact sparse form has a 32-bit kernel.
    if (fc > MAX_PRIME_31_BIT_KERNELS) {
        if (*la_option == 1 || *la_option == 42 || *la_option == 43) {
            fprintf(stderr, "Fixes linear algebra option to exact sparse for primes above %u.\n",
                    MAX_PRIME_31_BIT_KERNELS);
            *la_option = 2;
        }
        if (*use_signatures != 0) {
            fprintf(stderr, "Signatures are not supported for primes above %u, disabled.\n",
                    MAX_PRIME_31_BIT_KERNELS);
            *use_signatures = 0;
        }
    }
}

// Prime field: a generator is invalid when no term survives reduction modulo p.
static int32_t mark_invalid_ff(int32_t *invalid, const int32_t *cfs, const int32_t *lens, const int32_t nr_gens,
                               const uint32_t fc)
{
    // The running offset is 64 bits wide because the term counts together may exceed an int32_t.
    int64_t off = 0;
    int32_t nvalid = 0;
    for (int32_t i = 0; i < nr_gens; ++i) {
        int nonzero = 0;
        // Terms are judged one at a time and like terms are not added up: modulo 7 a generator 14x
        // is invalid, while 3x + 4x still counts as valid.
        for (int32_t j = 0; j < lens[i]; ++j)
            if (input_coefficient_mod_p(cfs[off + j], fc) != 0) nonzero = 1;
        off += lens[i];
        invalid[i] = !nonzero;
        nvalid += nonzero;
    }
    return nvalid;
}

// Rationals: zero denominators fail; a generator whose numerators are all zero is invalid.
static int32_t mark_invalid_qq(int32_t *invalid, mpz_t *const *cfs, const int32_t *lens, const int32_t nr_gens)
{
    // Returns the number of valid generators, or -1 for a zero denominator, which keeps that
    // failure apart from a count of 0.
    int64_t off = 0;
    int32_t nvalid = 0;
    for (int32_t i = 0; i < nr_gens; ++i) {
        int nonzero = 0;
        for (int32_t j = 0; j < lens[i]; ++j) {
            const int64_t t = off + j;
            // Tested even when the numerator is zero, because import_input_data_nf_qq multiplies
            // the denominators of all terms together.
            if (mpz_sgn(*cfs[2 * t + 1]) == 0) {
                fprintf(stderr, "Zero denominator in generator %d, term %d.\n", i + 1, j + 1);
                return -1;
            }
            if (mpz_sgn(*cfs[2 * t]) != 0) nonzero = 1;
        }
        off += lens[i];
        invalid[i] = !nonzero;
        nvalid += nonzero;
    }
    return nvalid;
}

// Returns 0 when the input is refused, 1 when at least one generator is valid and -1 when none is.
// *invalid_gensp is set only for 1 and -1; the array then belongs to the caller, with one flag per
// generator, polynomials to be reduced included.
int validate_input_data(int32_t **invalid_gensp, const void *cfs, const int32_t *lens, uint32_t *field_char,
                        int32_t *mon_order, int32_t *elim_block_len, int32_t *nr_vars, int32_t *nr_gens,
                        int32_t *nr_nf, int32_t *ht_size, int32_t *nr_threads, int32_t *max_nr_pairs,
                        int32_t *reset_ht, int32_t *la_option, int32_t *use_signatures, int32_t *reduce_gb,
                        int32_t *info_level)
{
    (void)reset_ht;
    // The checks that refuse the input come before the repairs and the allocation, so these early
    // returns have nothing to release and change none of the caller's values.
    if (!valid_characteristic(*field_char)) {
        fprintf(stderr, "Field characteristic not valid.\n");
        return 0;
    }
    if (*nr_vars < 0) {
        fprintf(stderr, "Number of variables not valid.\n");
        return 0;
    }
    if (*nr_gens <= 0) {
        fprintf(stderr, "Number of generators not valid.\n");
        return 0;
    }
    // Polynomials to be reduced are counted in nr_gens, so at least one generator has to remain
    // for the basis: 5 generators allow at most 4 normal forms.
    if (*nr_nf < 0 || *nr_nf >= *nr_gens) {
        fprintf(stderr, "Number of normal forms not valid.\n");
        return 0;
    }
    // The pointers are tested before check_term_counts reads lens, and the counts before the
    // marking functions use them to step through cfs.
    if (lens == NULL || cfs == NULL || !check_term_counts(lens, *nr_gens)) return 0;
    repair_parameters(*field_char, mon_order, elim_block_len, ht_size, nr_threads, max_nr_pairs, la_option,
                      use_signatures, reduce_gb, info_level);
    int32_t *invalid = (int32_t *)checked_calloc((size_t)*nr_gens, sizeof(int32_t));
    const int32_t nvalid = *field_char == 0
                               ? mark_invalid_qq(invalid, (mpz_t *const *)cfs, lens, *nr_gens)
                               : mark_invalid_ff(invalid, (const int32_t *)cfs, lens, *nr_gens, *field_char);
    if (nvalid < 0) {
        // The caller never receives the array in this case, so it is released here.
        free(invalid);
        return 0;
    }
    *invalid_gensp = invalid;
    return nvalid == 0 ? -1 : 1;
}

// The width follows from the characteristic alone, so a record whose fc is changed needs this call
// again to keep ff_bits in step.
void set_ff_bits(stat_t *st, const uint32_t fc)
{
    st->ff_bits = coefficient_width(fc);
}

// Exponents and block degrees live in 16-bit words.
static int check_exponents(const int32_t *lens, const int32_t *exps, const int32_t nr_gens,
                           const int32_t nr_vars, const int32_t nev)
{
    // Counts terms across all generators; it moves on in the inner loop, so the exponents of the
    // current term start at off * nr_vars.
    int64_t off = 0;
    for (int32_t i = 0; i < nr_gens; ++i) {
        for (int32_t j = 0; j < lens[i]; ++j, ++off) {
            const int32_t *e = exps + off * nr_vars;
            // The first nev variables add to d0 and the rest to d1, and each sum has to fit its
            // own word. Exponents (40000, 30000) pass with nev = 1, but with nev = 0 both go into
            // d1, and 70000 is refused. The 64-bit sums cannot overflow.
            int64_t d0 = 0, d1 = 0;
            for (int32_t k = 0; k < nr_vars; ++k) {
                // Checked before it is added, so a negative exponent cannot hide a degree that is
                // too large.
                if (e[k] < 0 || e[k] > MAX_EXPONENT_WORD) {
                    fprintf(stderr, "Exponent %d in generator %d not valid: exponents must lie in [0, 65535].\n",
                            e[k], i + 1);
                    return 0;
                }
                if (k < nev)
                    d0 += e[k];
                else
                    d1 += e[k];
            }
            if (d0 > MAX_EXPONENT_WORD || d1 > MAX_EXPONENT_WORD) {
                fprintf(stderr, "Degree of a term of generator %d not valid: it must stay below 65536.\n", i + 1);
                return 0;
            }
        }
    }
    return 1;
}

// Fills the run record and returns 0, or 1 after a message when an argument is unusable. The
// record may be partly filled when it returns 1, so it must not be used then.
static int32_t set_meta_data(stat_t *st, const int32_t *lens, const int32_t *exps, const void *cfs,
                             const int32_t *invalid_gens, const uint32_t field_char, const int32_t mon_order,
                             const int32_t elim_block_len, const int32_t nr_vars, const int32_t nr_gens,
                             const int32_t nr_nf, const int32_t ht_size, const int32_t nr_threads,
                             const int32_t max_nr_pairs, const int32_t reset_hash_table,
                             const int32_t la_option, const int32_t use_signatures, const int32_t reduce_gb,
                             const int32_t pbm_file, const int32_t info_level)
{
    // nr_vars has to be positive here, although validate_input_data lets 0 through.
    if (nr_nf < 0 || use_signatures < 0 || nr_gens <= 0 || nr_vars <= 0 || lens == NULL || cfs == NULL ||
        exps == NULL) {
        fprintf(stderr, "Problem with meta data [%d, %d, %d]\n", lens == NULL, cfs == NULL, exps == NULL);
        return 1;
    }
    // The polynomials to be reduced come last in the input and are left out of these counts: 5
    // generators with nr_nf = 2 and one invalid among the first three give ngens_input = 3 and
    // ngens = 2.
    st->ngens_input = nr_gens - nr_nf;
    st->ngens_invalid = 0;
    // Without an array every generator counts as valid. Flags of the polynomials to be reduced are
    // not looked at.
    if (invalid_gens != NULL)
        for (int32_t i = 0; i < st->ngens_input; ++i) st->ngens_invalid += invalid_gens[i] != 0;
    st->ngens = st->ngens_input - st->ngens_invalid;
    // Uses the full nr_gens, normal forms included, so 5 generators ask for 10 slots.
    st->init_bs_sz = 2 * nr_gens;
    st->nvars = nr_vars;
    st->fc = field_char;
    set_ff_bits(st, field_char);
    st->use_signatures = use_signatures;
    st->mo = (mon_order == 0 || mon_order == 1) ? mon_order : 0;
    st->nev = elim_block_len > 0 ? elim_block_len : 0;
    // At least one variable must lie outside the block, so a block of all variables is refused
    // too. This ends the run instead of returning 1.
    if (st->nev >= st->nvars) {
        printf("error: Too large elimination block.\n");
        exit(1);
    }
    // Needs nev, which decides how the variables are split into the two degree sums.
    if (!check_exponents(lens, exps, nr_gens, nr_vars, st->nev)) return 1;
    // A size of 0 gets past the repairs and becomes 12 here, whereas a negative one has already
    // been turned into 17.
    st->init_hts = ht_size > 0 ? ht_size : 12;
    st->info_level = info_level < 0 ? 0 : (info_level > 2 ? 2 : info_level);
    st->gen_pbm_file = pbm_file > 0 ? 1 : 0;
    st->nthrds = nr_threads > 1 ? nr_threads : 1;
    // Zero means no limit for both this field and mnsel; it is stored as the largest int32_t.
    st->reset_ht = reset_hash_table > 0 ? reset_hash_table : 2147483647;
    st->mnsel = max_nr_pairs > 0 ? max_nr_pairs : 2147483647;
    st->reduce_gb = (reduce_gb == 0 || reduce_gb == 1) ? reduce_gb : 0;
    st->laopt = la_option > 1 ? la_option : 1;
    // Comes last because it is given nothing but st, so the fields it may choose by have to be in
    // place.
    set_function_pointers(st);
    return 0;
}

// Leaves prime_start and nprimes as they were; check_and_set_meta_data_trace is the variant that
// sets them.
int32_t check_and_set_meta_data(stat_t *st, const int32_t *lens, const int32_t *exps, const void *cfs,
                                const int32_t *invalid_gens, const uint32_t field_char, const int32_t mon_order,
                                const int32_t elim_block_len, const int32_t nr_vars, const int32_t nr_gens,
                                const int32_t nr_nf, const int32_t ht_size, const int32_t nr_threads,
                                const int32_t max_nr_pairs, const int32_t reset_hash_table,
                                const int32_t la_option, const int32_t use_signatures, const int32_t reduce_gb,
                                const int32_t pbm_file, const int32_t info_level)
{
    return set_meta_data(st, lens, exps, cfs, invalid_gens, field_char, mon_order, elim_block_len, nr_vars,
                         nr_gens, nr_nf, ht_size, nr_threads, max_nr_pairs, reset_hash_table, la_option,
                         use_signatures, reduce_gb, pbm_file, info_level);
}

int32_t check_and_set_meta_data_trace(stat_t *st, const int32_t *lens, const int32_t *exps, const void *cfs,
                                      const int32_t *invalid_gens, const uint32_t field_char,
                                      const int32_t mon_order, const int32_t elim_block_len,
                                      const int32_t nr_vars, const int32_t nr_gens, const int32_t nr_nf,
                                      const int32_t ht_size, const int32_t nr_threads,
                                      const int32_t max_nr_pairs, const int32_t reset_hash_table,
                                      const int32_t la_option, const int32_t use_signatures,
                                      const int32_t reduce_gb, const uint32_t prime_start,
                                      const int32_t nr_primes, const int32_t pbm_file, const int32_t info_level)
{
    // A start of 0 selects 32003, and a count of 0 or less selects 10 primes. Both fields are
    // written before the other arguments are checked, so they change even when 1 is returned.
    st->prime_start = prime_start == 0 ? 32003 : prime_start;
    st->nprimes = nr_primes > 0 ? nr_primes : 10;
    return set_meta_data(st, lens, exps, cfs, invalid_gens, field_char, mon_order, elim_block_len, nr_vars,
                         nr_gens, nr_nf, ht_size, nr_threads, max_nr_pairs, reset_hash_table, la_option,
                         use_signatures, reduce_gb, pbm_file, info_level);
}
