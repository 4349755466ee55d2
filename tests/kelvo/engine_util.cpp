/*
 * Carries a test's polynomial system through the engine and turns the resulting basis into text
 * that can be compared with ==. A system file becomes flat vectors, compute_basis hands these to
 * initialize_gba_input_data and, if that returns 1, lets core_gba fill the basis and hash table.
 * The text must be built before the tables are released, because rows hold only indices into them.
 * Reference files give the same kind of lines, so expected and computed bases meet as vectors of
 * strings.
 */
#include "engine_util.h"

#include "kelvo/basis.h"
#include "kelvo/f4.h"
#include "kelvo/gba.h"
#include "kelvo/hash.h"
#include "kelvo/width.h"
#include "tarvik/system_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

std::string test_data(const std::string &rel)
{
    return std::string(TARVIK_TEST_DATA) + "/" + rel;
}

flat_system read_flat_system(const std::string &path)
{
    data_gens_ff_t *g = allocate_data_gens();
    system_file_error_t err;
    if (load_system_file(path.c_str(), g, &err) != 0) throw std::runtime_error("cannot read " + path + ": " + err.err_text);
    flat_system s;
    for (int i = 0; i < g->nvars; ++i) s.vars.push_back(g->vnames[i]);
    s.field_char = (uint32_t)g->field_char;
    // The generators' term counts add up to the total nt, which sizes both arrays: nt coefficients
    // and nt * nvars exponents.
    int64_t nt = 0;
    for (int i = 0; i < g->ngens; ++i) {
        s.lens.push_back(g->lens[i]);
        nt += g->lens[i];
    }
    s.exps.assign(g->exps, g->exps + nt * g->nvars);
    s.cfs.assign(g->cfs, g->cfs + nt);
    free_data_gens(&g);
    return s;
}

// Joins the two halves of each polynomial: the row header names a coefficient array, and the words
// after the header are hash table indices of the monomials. A constant term prints as its
// coefficient alone.
template <class CF> static std::vector<std::string> lines_of(CF *const *cfs, const bs_t *bs, const ht_t *ht,
                                                              const std::vector<std::string> &vars)
{
    std::vector<std::string> out;
    for (bl_t i = 0; i < bs->lml; ++i) {
        const hm_t *row = bs->hm[bs->lmps[i]];
        const CF *cf = cfs[row[ROW_COEFFS]];
        std::string s;
        for (len_t j = 0; j < row[ROW_LENGTH]; ++j) {
            if (j) s += "+";
            s += std::to_string((unsigned long)cf[j]);
            const exp_t *e = ht->ev[row[ROW_HEADER_WORDS + j]];
            len_t w = 1;
            for (size_t v = 0; v < vars.size(); ++v, ++w) {
                // Slot ebl holds a block degree, not an exponent. With four variables and ebl = 3,
                // the exponents are read from slots 1, 2, 4 and 5.
                if (ht->ebl && w == ht->ebl) ++w;
                if (e[w]) s += "*" + vars[v] + "^" + std::to_string(e[w]);
            }
        }
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> basis_lines(const bs_t *bs, const ht_t *ht, const std::vector<std::string> &vars,
                                     int32_t ff_bits)
{
    return dispatch_width(ff_bits, [&](auto tag) { return lines_of(coefficients<decltype(tag)>(bs), bs, ht, vars); });
}

std::vector<std::string> compute_basis(const flat_system &sys, const gb_options &opt)
{
    bs_t *bs = NULL;
    ht_t *bht = NULL;
    stat_t *st = NULL;
    // A working copy, since sys is const and tests run the same system several times.
    std::vector<int32_t> cfs = sys.cfs;
    const int r = initialize_gba_input_data(&bs, &bht, &st, sys.lens.data(), sys.exps.data(), cfs.data(),
                                            sys.field_char, opt.mon_order, opt.elim, (int32_t)sys.vars.size(),
                                            (int32_t)sys.lens.size(), 0, opt.ht_size, opt.threads,
                                            opt.max_pairs, opt.reset_ht, opt.la_option, 0, opt.reduce_gb, 0, 0);
    // Reached when all generators vanish modulo p, such as 3x + 4x over 7.
    if (r == -1) return {"0"};
    if (r != 1) throw std::runtime_error("invalid input");
    core_gba(&bs, &bht, &st);
    std::vector<std::string> out = basis_lines(bs, bht, sys.vars, st->ff_bits);
    free_shared_hash_data(bht);
    free_hash_table(&bht);
    free_basis(&bs);
    free(st);
    return out;
}

std::vector<std::string> read_reference_basis(const std::string &path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
}
