/*
 * Copies a parametrization into flat buffers and builds GMP views over them. A first pass counts
 * limbs and numbers, the buffers are then sized, and a second pass fills them while two running
 * indices, one for cells and one for limbs, advance through every number. The buffers may not be
 * resized afterwards, and a plain copy of the struct would keep views into the source's buffers.
 */
#include "tarvik/packed_param.h"

#include <algorithm>
#include <cstring>

namespace {

// An unset length of -1 counts as 0.
int64_t stored_length(const mpz_upoly_struct *p) { return std::max<int64_t>(0, std::min(p->length, p->alloc)); }

size_t limbs_of(const mpz_upoly_struct *p)
{
    size_t n = 0;
    for (int64_t j = 0; j < stored_length(p); j++) n += mpz_size(p->coeffs[j]);
    return n;
}

// Copies the limbs of x at limbs[*at] and makes cell a read-only view of them.
void pack_number(__mpz_struct *cell, const mpz_t x, std::vector<mp_limb_t> &limbs, size_t *at)
{
    const size_t n = mpz_size(x);
    mp_limb_t *dst = limbs.data() + *at;
    if (n > 0) memcpy(dst, mpz_limbs_read(x), n * sizeof(mp_limb_t));
    *at += n;
    // GMP keeps the sign in the size, so a negative number of two limbs gets size -2.
    mpz_roinit_n(cell, dst, mpz_sgn(x) < 0 ? -(mp_size_t)n : (mp_size_t)n);
}

void pack_poly(mpz_upoly_struct *out, const mpz_upoly_struct *src, packed_param &pp, size_t *cell, size_t *at)
{
    const int64_t len = stored_length(src);
    out->length = out->alloc = (int32_t)len;
    // The address is taken before the cells are filled, which works because the vector already has
    // its final size.
    out->coeffs = reinterpret_cast<mpz_t *>(pp.cells.data() + *cell);
    for (int64_t j = 0; j < len; j++) pack_number(&pp.cells[(*cell)++], src->coeffs[j], pp.limbs, at);
}

} // namespace

void pack_param(packed_param &out, const mpz_param_t src)
{
    const int64_t nc = std::max<int64_t>(src->nvars - 1, 0);
    size_t nlimbs = limbs_of(src->elim) + limbs_of(src->denom);
    size_t ncells = (size_t)(stored_length(src->elim) + stored_length(src->denom) + nc);
    for (int64_t i = 0; i < nc; i++) {
        nlimbs += limbs_of(src->coords[i]) + mpz_size(src->cfs[i]);
        ncells += (size_t)stored_length(src->coords[i]);
    }
    // Sized once: the views point into both buffers.
    out.limbs.assign(std::max<size_t>(nlimbs, 1), 0);
    out.cells.assign(std::max<size_t>(ncells, 1), __mpz_struct{});
    out.coords.assign((size_t)std::max<int64_t>(nc, 1), mpz_upoly_struct{});
    mpz_param_struct *v = out.view;
    v->nvars = src->nvars;
    v->nsols = src->nsols;
    v->dquot = src->dquot;
    v->dim = src->dim;
    size_t cell = 0, at = 0;
    pack_poly(v->elim, src->elim, out, &cell, &at);
    pack_poly(v->denom, src->denom, out, &cell, &at);
    v->coords = reinterpret_cast<mpz_upoly_t *>(out.coords.data());
    // The cfs need consecutive cells to be usable as an array, so they are packed before any
    // coordinate. With 3 coefficients in elim and 2 in denom they start at cell 5.
    v->cfs = reinterpret_cast<mpz_t *>(out.cells.data() + cell);
    for (int64_t i = 0; i < nc; i++) pack_number(&out.cells[cell++], src->cfs[i], out.limbs, &at);
    for (int64_t i = 0; i < nc; i++) pack_poly(&out.coords[(size_t)i], src->coords[i], out, &cell, &at);
}
