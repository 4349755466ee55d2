// The basis modulo p as answer text.
#include "tarvik/answer_basis_ff.h"

#include "tarvik/answer_file.h"

#include "kelvo/width.h"

// Factors "*x^e" of a monomial; the first one without '*' when bare is set.
static void print_factors(FILE *f, const exp_t *e, const ht_t *ht, char *const *vnames, int bare)
{
    // w indexes the exponent vector and v the names. w starts at 1 and steps over slot ebl when
    // that is nonzero: with ebl 3 and four variables it takes 1, 2, 4, 5.
    len_t w = 1;
    for (len_t v = 0; v < ht->nv; ++v, ++w) {
        if (ht->ebl && w == ht->ebl) ++w;
        if (e[w] == 0) continue;
        fprintf(f, bare ? "%s^%u" : "*%s^%u", vnames[v], (unsigned)e[w]);
        bare = 0;
    }
}

static void print_header(FILE *f, const ht_t *ht, const stat_t *st, char *const *vnames, const int lead_ideal_only,
                         const bl_t nelts)
{
    fprintf(f, lead_ideal_only ? "#Lead ideal for input in characteristic "
                               : "#Reduced Groebner basis for input in characteristic ");
    fprintf(f, "%u\n", st->fc);
    fprintf(f, "#for variable order ");
    for (len_t v = 0; v < ht->nv; ++v) fprintf(f, v + 1 < ht->nv ? "%s, " : "%s\n", vnames[v]);
    // Without variables the loop above prints no name, and so no line end either.
    if (ht->nv == 0) fprintf(f, "\n");
    fprintf(f, "#w.r.t. grevlex monomial ordering\n");
    fprintf(f, "#consisting of %u elements:\n", nelts);
}

template <class CF>
static void print_element(FILE *f, const hm_t *row, CF *const *cfs, const ht_t *ht, char *const *vnames,
                          const int lead_ideal_only)
{
    if (row == NULL) {
        fprintf(f, "0");
        return;
    }
    if (lead_ideal_only) {
        // The first term after the row header is the leading one, printed without its coefficient.
        print_factors(f, ht->ev[row[ROW_HEADER_WORDS]], ht, vnames, 1);
        return;
    }
    for (len_t j = 0; j < row[ROW_LENGTH]; ++j) {
        // The cast lets one format serve the different coefficient widths.
        fprintf(f, j == 0 ? "%u" : "+%u", (uint32_t)cfs[row[ROW_COEFFS]][j]);
        print_factors(f, ht->ev[row[ROW_HEADER_WORDS + j]], ht, vnames, 0);
    }
}

int print_tarvik_polynomials_ff(FILE *file, const bl_t from, const bl_t to, const bs_t *bs, const ht_t *ht,
                                const stat_t *st, char *const *vnames, const int lead_ideal_only)
{
    // A partial range gets no header, so a caller can write a basis in several pieces.
    if (from == 0 && to == bs->lml) print_header(file, ht, st, vnames, lead_ideal_only, to);
    fprintf(file, "[");
    dispatch_width(st->ff_bits, [&](auto tag) {
        const auto cfs = coefficients<decltype(tag)>(bs);
        for (bl_t i = from; i < to; ++i) {
            print_element(file, bs->hm[bs->lmps[i]], cfs, ht, vnames, lead_ideal_only);
            fprintf(file, i + 1 < to ? ",\n" : "]:\n");
        }
    });
    // An empty range never reaches the closing bracket inside the loop, so it is written here and
    // the output is "[]:".
    if (from >= to) fprintf(file, "]:\n");
    // The stream's error flag persists, so one test at the end covers the preceding writes.
    return !ferror(file);
}

int print_ff_basis_data(const char *fn, const bs_t *bs, const ht_t *ht, const stat_t *st,
                        const data_gens_ff_t *gens, const int print_gb)
{
    FILE *f = open_answer_target(fn, "a");
    if (f == NULL) return 0;
    // This maps print_gb 1 to lead_ideal_only 1, and print_gb 2 to 0.
    print_tarvik_polynomials_ff(f, 0, bs->lml, bs, ht, st, gens->vnames, 2 - print_gb);
    return close_answer_target(f, fn);
}
