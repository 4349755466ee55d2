// Text of a basis over the rationals: the lifted store, element by element.
#include "tarvik/answer_basis_qq.h"

#include "tarvik/answer_file.h"

#include "tarvik/gbtrace_qq.h"

#include <cstring>

static void write_monomial(FILE *file, const int32_t *m, const int nv, const data_gens_ff_t *gens)
{
    // The nv exponents belong to the last nv names: with 5 names and nv 3 the offset is 2, so m[0]
    // goes with vnames[2]. A monomial with all exponents zero prints nothing, so callers must deal
    // with the constant 1 themselves.
    const int32_t elim = gens->nvars - nv;
    int first = 1;
    for (int j = 0; j < nv; ++j) {
        if (m[j] == 0) continue;
        if (!first) fputc('*', file);
        first = 0;
        if (m[j] == 1)
            fprintf(file, "%s", gens->vnames[elim + j]);
        else
            fprintf(file, "%s^%d", gens->vnames[elim + j], m[j]);
    }
}

static int is_one(const int32_t *m, const int nv)
{
    for (int j = 0; j < nv; ++j)
        if (m[j] != 0) return 0;
    return 1;
}

void display_modpoly(FILE *file, const gb_modpoly_t modgbs, const uint32_t pos, const data_gens_ff_t *gens)
{
    const modpolys_struct *p = modgbs->modpolys[pos];
    const int nv = modgbs->nv;
    const int32_t *lm = modgbs->ldm + (size_t)pos * nv;
    // A length of 0 means that the element is its leading monomial alone, with no coefficients to
    // read.
    if (p->len == 0) {
        if (is_one(lm, nv))
            fputc('1', file);
        else
            write_monomial(file, lm, nv, gens);
        return;
    }
    if (mpz_cmp_ui(p->lm, 1) != 0) {
        mpz_out_str(file, 10, p->lm);
        fputc('*', file);
    }
    write_monomial(file, lm, nv, gens);
    // Numerators are at 2i and denominators at 2i+1, with i also selecting the row of mb. The loop
    // goes down to 1 and leaves index 0 to the code after it, where the constant term is written
    // without a monomial. Stopping at 1 also keeps the unsigned counter from wrapping.
    for (uint32_t i = p->len - 1; i >= 1; --i) {
        const mpz_t *n = &p->cf_qq[2 * i];
        const mpz_t *d = &p->cf_qq[2 * i + 1];
        const int den_one = mpz_cmp_ui(*d, 1) == 0;
        if (mpz_sgn(*n) == 0 && den_one) continue;
        // A coefficient of 1 shrinks to its plus sign, whereas -1 is written in full as "-1*".
        if (mpz_cmp_ui(*n, 1) == 0 && den_one) {
            fputc('+', file);
        } else {
            // mpz_out_str writes the minus sign itself, so just the plus has to be added: -3 over
            // 2 gives "-3/2*", and 3 over 2 gives "+3/2*".
            if (mpz_sgn(*n) > 0) fputc('+', file);
            mpz_out_str(file, 10, *n);
            if (!den_one) {
                fputc('/', file);
                mpz_out_str(file, 10, *d);
            }
            fputc('*', file);
        }
        write_monomial(file, modgbs->mb + (size_t)i * nv, nv, gens);
    }
    // A constant term of 5/3 ends the element with "+5/3", while a zero over 1 adds nothing.
    if (mpz_sgn(p->cf_qq[0]) > 0) fputc('+', file);
    if (mpz_sgn(p->cf_qq[0]) != 0) mpz_out_str(file, 10, p->cf_qq[0]);
    if (mpz_cmp_ui(p->cf_qq[1], 1) != 0) {
        fputc('/', file);
        mpz_out_str(file, 10, p->cf_qq[1]);
    }
}

void display_lm_gbmodpoly_cf_qq(FILE *file, const gb_modpoly_t modgbs, const data_gens_ff_t *gens)
{
    if (modgbs->ld == 0) {
        fprintf(file, "[0]:\n");
        return;
    }
    const int nv = modgbs->nv;
    fputc('[', file);
    for (uint32_t i = 0; i < modgbs->ld; ++i) {
        const int32_t *lm = modgbs->ldm + (size_t)i * nv;
        // write_monomial would print nothing for the constant monomial and leave a gap in the
        // list.
        if (is_one(lm, nv))
            fputc('1', file);
        else
            write_monomial(file, lm, nv, gens);
        if (i + 1 < modgbs->ld) fprintf(file, ", \n");
    }
    fprintf(file, "\n]:\n");
}

void display_gbmodpoly_cf_qq(FILE *file, const gb_modpoly_t modgbs, const data_gens_ff_t *gens)
{
    if (modgbs->ld == 0) {
        fprintf(file, "[0]:\n");
        return;
    }
    fputc('[', file);
    for (uint32_t i = 0; i < modgbs->ld; ++i) {
        display_modpoly(file, modgbs, i, gens);
        if (i + 1 < modgbs->ld) fprintf(file, ", \n");
    }
    fprintf(file, "\n]:\n");
}

int print_tarvik_gbtrace_qq(data_gens_ff_t *gens, tkflags_t flags)
{
    gb_modpoly_t modgbs;
    memset(modgbs, 0, sizeof(gb_modpoly_struct));
    // The computation comes before the file is opened, because opening truncates it: when this
    // fails, the earlier contents remain.
    if (tarvik_gbtrace_qq(modgbs, gens, flags) != 0) return 1;
    const char *fn = flags->files != NULL ? flags->files->out_file : NULL;
    // This writer replaces whatever an earlier writer left in the answer file.
    FILE *file = open_answer_target(fn, "w+");
    int status = 0;
    if (file == NULL) {
        status = 1;
    } else {
        if (flags->print_gb > 1)
            display_gbmodpoly_cf_qq(file, modgbs, gens);
        else
            display_lm_gbmodpoly_cf_qq(file, modgbs, gens);
        // A failed close also counts as a failed write, and the store is still cleared below.
        if (!close_answer_target(file, fn)) status = 1;
    }
    gb_modpoly_clear(modgbs);
    return status;
}
