// Run record, clocks and the two statistics tables.
#include "kelvo/data.h"
#include "kelvo/width.h"
#include "kelvo/memory.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/time.h>

// Allocates and copies the run record, supplies the clocks that time its phases, and prints its
// contents as an input table and a results table. The record starts out zeroed, so counters and
// accumulated times can be added to without further setup. Solver code such as the signature-based
// run takes clock differences around a phase and adds them to the record's fields. The results
// table then sets the elapsed phase times against the overall elapsed time, which must be stored
// before printing for the percentages to mean anything.
stat_t *initialize_statistics(void)
{
    return (stat_t *)checked_calloc(1, sizeof(stat_t));
}


// Derives a record for another field characteristic from an existing one. The copy is bytewise, so
// settings, timings and the other counters carry over, and any pointer inside would be shared with
// the source.
stat_t *copy_statistics(const stat_t *gst, uint32_t prime)
{
    stat_t *st = (stat_t *)checked_malloc(sizeof(stat_t));
    memcpy(st, gst, sizeof(stat_t));
    st->fc = prime;
    // The coefficient width follows from the characteristic, so both change together; a stale
    // width would not match the new prime.
    st->ff_bits = coefficient_width(prime);
    st->application_nr_mult = 0;
    st->application_nr_add = 0;
    st->application_nr_red = 0;
    return st;
}

// Processor time of the whole process, summed over its threads, so a parallel phase can show more
// CPU than elapsed time. The divisor matches the POSIX clock tick of one microsecond.
double cputime(void)
{
    double c = (double)clock();
    return (c + 10) / 1000000;
}

// Wall-clock seconds with microsecond resolution. The fixed shifts cancel when two readings are
// subtracted, so use differences, not single values.
double realtime(void)
{
    struct timeval t;
    gettimeofday(&t, NULL);
    t.tv_sec -= 1482192000;
    return ((double)t.tv_sec * 1000000 + (double)(t.tv_usec + 1)) / 1000000;
}

void print_initial_statistics(FILE *file, const stat_t *st)
{
    fprintf(file, "\n--------------- INPUT DATA ---------------\n");
    fprintf(file, "#variables             %11d\n", st->nvars);
    fprintf(file, "#equations             %11d\n", st->ngens);
    fprintf(file, "#invalid equations     %11d\n", st->ngens_invalid);
    fprintf(file, "field characteristic   %11u\n", st->fc);
    fprintf(file, "homogeneous input?     %11d\n", st->homogeneous);
    fprintf(file, "signature-based computation %6d\n", st->use_signatures);
    // The order is chosen from mo and nev together: mo 0 with nev 0 prints DRL, while mo 0 with
    // nev 3 prints ELIM(3).
    if (st->mo == 0 && st->nev == 0)
        fprintf(file, "monomial order                 DRL\n");
    else if (st->mo == 0 && st->nev > 0)
        fprintf(file, "monomial order             ELIM(%d)\n", st->nev);
    else if (st->mo == 1 && st->nev == 0)
        fprintf(file, "monomial order                 LEX\n");
    else if (st->mo != 0 && st->mo != 1)
        fprintf(file, "monomial order           DONT KNOW\n");
    // The largest 32-bit signed value serves as the "no limit" mark, here and for the pair
    // selection below.
    if (st->reset_ht == 2147483647)
        fprintf(file, "basis hash table resetting     OFF\n");
    else
        fprintf(file, "basis hash table resetting  %6d\n", st->reset_ht);
    fprintf(file, "linear algebra option  %11d\n", st->laopt);
    fprintf(file, "initial hash table size %10lu (2^%d)\n",
            (unsigned long)pow(2, st->init_hts), st->init_hts);
    if (st->mnsel == 2147483647)
        fprintf(file, "max pair selection             ALL\n");
    else
        fprintf(file, "max pair selection     %11d\n", st->mnsel);
    fprintf(file, "reduce gb              %11d\n", st->reduce_gb);
    fprintf(file, "#threads               %11d\n", st->nthrds);
    fprintf(file, "info level             %11d\n", st->info_level);
    fprintf(file, "generate pbm files     %11d\n", st->gen_pbm_file);
    fprintf(file, "------------------------------------------\n");
}

// Sizes are powers of two; an empty table prints 0 rather than log(0).
static int log2_of_size(uint64_t sz)
{
    if (sz == 0) return 0;
    // A size of 1024 gives 10, which the callers print after "2^".
    return (int)(log((double)sz) / log(2));
}

// Percentage of the overall time, for example 1.5 of 6 seconds gives 25. A zero total yields 0
// instead of a division by zero.
static double share_of(double t, double overall)
{
    return overall > 0 ? t * 100 / overall : 0.0;
}

void print_final_statistics(FILE *file, const stat_t *st)
{
    // Shares are based on elapsed time; CPU time appears only in its own overall line.
    const double ov = st->overall_rtime;
    fprintf(file, "\n---------------- TIMINGS ---------------\n");
    fprintf(file, "overall(elapsed) %11.2f sec\n", st->overall_rtime);
    fprintf(file, "overall(cpu) %15.2f sec\n", st->overall_ctime);
    fprintf(file, "select       %15.2f sec %5.1f%%\n", st->select_rtime, share_of(st->select_rtime, ov));
    fprintf(file, "symbolic prep.       %7.2f sec %5.1f%%\n", st->symbol_rtime, share_of(st->symbol_rtime, ov));
    fprintf(file, "update       %15.2f sec %5.1f%%\n", st->update_rtime, share_of(st->update_rtime, ov));
    fprintf(file, "convert      %15.2f sec %5.1f%%\n", st->convert_rtime, share_of(st->convert_rtime, ov));
    fprintf(file, "linear algebra   %11.2f sec %5.1f%%\n", st->la_rtime, share_of(st->la_rtime, ov));
    if (st->reduce_gb == 1)
        fprintf(file, "reduce gb    %15.2f sec %5.1f%%\n", st->reduce_gb_rtime, share_of(st->reduce_gb_rtime, ov));
    // Shown only when table resetting is enabled, using the same mark as the input table.
    if (st->reset_ht != 2147483647)
        fprintf(file, "rht          %15.2f sec %5.1f%%\n", st->rht_rtime, share_of(st->rht_rtime, ov));
    fprintf(file, "-----------------------------------------\n");
    fprintf(file, "\n---------- COMPUTATIONAL DATA -----------\n");
    fprintf(file, "size of basis      %16lu\n", (unsigned long)(int64_t)st->size_basis);
    fprintf(file, "#terms in basis    %16lu\n", (unsigned long)st->nterms_basis);
    fprintf(file, "#pairs reduced     %16lu\n", (unsigned long)st->num_pairsred);
    fprintf(file, "#GM criterion      %16lu\n", (unsigned long)st->num_gb_crit);
    fprintf(file, "#redundant elements      %10lu\n", (unsigned long)st->num_redundant);
    fprintf(file, "#reset basis hash table    %8lu\n", (unsigned long)st->num_rht);
    fprintf(file, "#rows reduced      %16lu\n", (unsigned long)st->num_rowsred);
    fprintf(file, "#zero reductions   %16lu\n", (unsigned long)st->num_zerored);
    fprintf(file, "max. update hash table size    2^%d\n", log2_of_size(st->max_uht_size));
    fprintf(file, "max. symbolic hash table size  2^%d\n", log2_of_size(st->max_sht_size));
    fprintf(file, "max. basis hash table size     2^%d\n", log2_of_size(st->max_bht_size));
    fprintf(file, "-----------------------------------------\n\n");
}
