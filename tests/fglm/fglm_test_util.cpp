/*
 * Builds small algebras with known answers and computes the reference values that the FGLM tests
 * compare with. A case starts as a list of linear functionals, either evaluations or first
 * derivatives at points; build_case applies them to monomials, picks a basis and writes
 * multiplication by the last variable as trivial and dense rows. The expected parametrization
 * comes from the points by root product and interpolation, so it does not depend on that matrix.
 * random_layout_matrix fills the same layout with random entries instead, with matrix_minpoly as
 * the reference. Matrices come from alloc_matrix and go back through free_matrix, which the case
 * destructor calls.
 */
#include "fglm_test_util.h"

#include "kelvo/memory.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include <flint/nmod_mat.h>

uint64_t mulmod(uint64_t a, uint64_t b, uint64_t p)
{
    // The product of two 64-bit values needs up to 128 bits, so it is widened before the
    // reduction.
    return (uint64_t)((unsigned __int128)a * b % p);
}

// Square and multiply over the bits of e: 3^5 modulo 7 takes r = 3 from the lowest bit, squares a
// to 2 and then 4, and ends with 3 * 4 = 12, which is 5. An exponent of 0 gives 1 even for a = 0,
// which apply needs for monomials that lack a variable.
uint64_t powmod(uint64_t a, uint64_t e, uint64_t p)
{
    uint64_t r = 1 % p;
    a %= p;
    while (e) {
        if (e & 1) r = mulmod(r, a, p);
        a = mulmod(a, a, p);
        e >>= 1;
    }
    return r;
}

stat_t make_stat(int nthrds)
{
    stat_t st;
    memset(&st, 0, sizeof st);
    st.nthrds = nthrds;
    return st;
}

// Copies just the length coefficients in use, lowest degree first. The zero polynomial gives an
// empty vector, not {0}.
u64vec coeffs_of(const nmod_poly_t pol)
{
    return u64vec(pol->coeffs, pol->coeffs + pol->length);
}

void set_poly(nmod_poly_t pol, const u64vec &c)
{
    // Clearing first removes old coefficients above the new degree, which the loop would not
    // reach.
    nmod_poly_zero(pol);
    for (size_t i = 0; i < c.size(); i++) nmod_poly_set_coeff_ui(pol, i, c[i]);
}

// Only dense_mat is zeroed; the caller must fill the four index arrays. There are D - nrows
// trivial rows, so nrows must not exceed D.
sp_matfglm_t *alloc_matrix(szmat_t D, szmat_t nrows, mod_t p)
{
    sp_matfglm_t *m = (sp_matfglm_t *)checked_calloc(1, sizeof(sp_matfglm_t));
    m->charac = p;
    m->ncols = D;
    m->nrows = nrows;
    m->dense_mat = (CF_t *)checked_aligned_alloc(32, sizeof(CF_t) * (size_t)D * nrows);
    memset(m->dense_mat, 0, sizeof(CF_t) * (size_t)D * nrows);
    m->triv_idx = (szmat_t *)checked_aligned_alloc(32, sizeof(szmat_t) * (D - nrows));
    m->triv_pos = (szmat_t *)checked_aligned_alloc(32, sizeof(szmat_t) * (D - nrows));
    m->dense_idx = (szmat_t *)checked_aligned_alloc(32, sizeof(szmat_t) * nrows);
    m->dst = (szmat_t *)checked_aligned_alloc(32, sizeof(szmat_t) * nrows);
    return m;
}

void free_matrix(sp_matfglm_t *m)
{
    if (m == nullptr) return;
    free(m->dense_mat);
    free(m->triv_idx);
    free(m->triv_pos);
    free(m->dense_idx);
    free(m->dst);
    free(m);
}

fglm_case_t::fglm_case_t(fglm_case_t &&o) noexcept
    : p(o.p), nvars(o.nvars), matrix(o.matrix), nlins(o.nlins), linvars(std::move(o.linvars)),
      lineqs(std::move(o.lineqs)), squvars(std::move(o.squvars)), block_size(o.block_size),
      staircase(std::move(o.staircase))
{
    // Ownership moves with the pointer. Without this reset both destructors would free the same
    // matrix.
    o.matrix = nullptr;
}

fglm_case_t::~fglm_case_t() { free_matrix(matrix); }

std::vector<functional_t> evaluations(const std::vector<u64vec> &points)
{
    std::vector<functional_t> f;
    // The empty direction marks a plain evaluation; apply branches on it.
    for (const auto &pt : points) f.push_back({pt, {}});
    return f;
}

// Without a direction this is the value of the monomial at the point, otherwise its derivative
// along the direction by the product rule. For exponents (2, 1) at (3, 5) with direction (1, 1),
// the terms are 2 * 3 * 5 = 30 and 3^2 = 9, and the sum is 39.
static uint64_t apply(const functional_t &f, const std::vector<int> &e, uint64_t p)
{
    const size_t n = e.size();
    if (f.direction.empty()) {
        uint64_t v = 1;
        for (size_t i = 0; i < n; i++) v = mulmod(v, powmod(f.point[i], e[i], p), p);
        return v;
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i++) {
        // A variable with exponent 0 contributes nothing, and skipping it keeps the exponent e[j]
        // - 1 below from becoming negative.
        if (e[i] == 0 || f.direction[i] == 0) continue;
        uint64_t term = mulmod(f.direction[i], (uint64_t)e[i] % p, p);
        for (size_t j = 0; j < n; j++)
            term = mulmod(term, powmod(f.point[j], j == i ? e[j] - 1 : e[j], p), p);
        sum = (sum + term) % p;
    }
    return sum;
}

// DRL with x_0 > ... > x_{n-1}: degree first, then the smaller exponent of the last
// differing variable wins.
static bool drl_less(const std::vector<int> &a, const std::vector<int> &b)
{
    int da = 0, db = 0;
    for (int x : a) da += x;
    for (int x : b) db += x;
    if (da != db) return da < db;
    // With two variables this orders x_1^2 < x_0 x_1 < x_0^2: the larger exponent of the last
    // variable makes a monomial smaller.
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

// The recursion gives each variable a share of the degree that is left, so each exponent vector of
// total degree up to maxdeg appears once. For n = 2 and maxdeg = 1 these are (0, 0), (0, 1) and
// (1, 0).
static std::vector<std::vector<int>> monomials_up_to(int64_t n, int maxdeg)
{
    std::vector<std::vector<int>> out;
    std::vector<int> e(n, 0);
    std::function<void(int64_t, int)> rec = [&](int64_t i, int left) {
        if (i == n) {
            out.push_back(e);
            return;
        }
        for (int k = 0; k <= left; k++) {
            e[i] = k;
            rec(i + 1, left - k);
        }
        e[i] = 0;
    };
    rec(0, maxdeg);
    std::sort(out.begin(), out.end(), drl_less);
    return out;
}

// Incremental row echelon form over GF(p): adds v when independent of the rows so far.
struct echelon_t {
    uint64_t p;
    std::vector<u64vec> rows;
    std::vector<size_t> pivots;
    bool add(u64vec v)
    {
        // The rows have to be applied in the order they were added. Each row is zero at the pivots
        // of the rows before it, so a later step does not bring back an entry already cleared.
        for (size_t r = 0; r < rows.size(); r++) {
            const uint64_t f = v[pivots[r]];
            if (f == 0) continue;
            for (size_t j = 0; j < v.size(); j++)
                v[j] = (v[j] + p - mulmod(f, rows[r][j], p)) % p;
        }
        size_t piv = 0;
        while (piv < v.size() && v[piv] == 0) piv++;
        if (piv == v.size()) return false;
        // The inverse is v^(p-2) by Fermat's little theorem, so p must be prime.
        const uint64_t inv = powmod(v[piv], p - 2, p);
        for (auto &x : v) x = mulmod(x, inv, p);
        rows.push_back(v);
        pivots.push_back(piv);
        return true;
    }
};

// Turns D functionals into a complete case. They must be linearly independent, because the search
// for a staircase goes on until D monomials tell them apart. With a given staircase nothing is
// searched; the function returns false, leaving out untouched, when those monomials are no basis
// modulo p.
bool build_case(fglm_case_t &out, const std::vector<functional_t> &fun, int64_t n, mod_t p,
                const std::vector<std::vector<int>> *given)
{
    const szmat_t D = (szmat_t)fun.size();
    auto values = [&](const std::vector<int> &e) {
        u64vec v(D);
        for (szmat_t f = 0; f < D; f++) v[f] = apply(fun[f], e, p);
        return v;
    };
    std::vector<std::vector<int>> stair;
    if (given) {
        stair = *given;
    } else {
        echelon_t ech{p, {}, {}};
        // Each round starts over with all monomials up to deg in increasing order and keeps those
        // independent of the smaller ones. Three points of the plane not on one line give 1, x_1,
        // x_0 at degree 1.
        for (int deg = 0; stair.size() < D; deg++) {
            stair.clear();
            ech = echelon_t{p, {}, {}};
            for (const auto &e : monomials_up_to(n, deg))
                if (stair.size() < D && ech.add(values(e))) stair.push_back(e);
        }
    }
    // E[f][j] = f(b_j); coordinates of g are E^-1 (f(g))_f.
    nmod_mat_t E, Einv;
    nmod_mat_init(E, D, D, p);
    nmod_mat_init(Einv, D, D, p);
    for (szmat_t j = 0; j < D; j++) {
        const u64vec v = values(stair[j]);
        for (szmat_t f = 0; f < D; f++) nmod_mat_entry(E, f, j) = v[f];
    }
    const bool basis = nmod_mat_inv(Einv, E);
    nmod_mat_clear(E);
    if (!basis) {
        // The normal path clears Einv at the end, since coordinates still reads it; this early
        // exit has to do it here.
        nmod_mat_clear(Einv);
        return false;
    }
    auto coordinates = [&](const std::vector<int> &e) {
        const u64vec v = values(e);
        u64vec c(D, 0);
        for (szmat_t i = 0; i < D; i++) {
            uint64_t s = 0;
            for (szmat_t f = 0; f < D; f++) s = (s + mulmod(nmod_mat_entry(Einv, i, f), v[f], p)) % p;
            c[i] = s;
        }
        return c;
    };
    std::map<std::vector<int>, szmat_t> index;
    for (szmat_t j = 0; j < D; j++) index[stair[j]] = j;

    std::vector<szmat_t> triv_i, triv_j, dense_i;
    std::vector<u64vec> dense_rows;
    for (szmat_t i = 0; i < D; i++) {
        std::vector<int> e = stair[i];
        // Raising the last exponent multiplies b_i by t. If the product is again in the staircase,
        // the row is trivial and stores only its index; otherwise its full coordinates become a
        // dense row. With the staircase 1, x_1, x_0 only the row of 1 is trivial, and the other
        // two are dense.
        e[n - 1]++;
        auto it = index.find(e);
        if (it != index.end()) {
            triv_i.push_back(i);
            triv_j.push_back(it->second);
        } else {
            dense_i.push_back(i);
            dense_rows.push_back(coordinates(e));
        }
    }
    sp_matfglm_t *m = alloc_matrix(D, (szmat_t)dense_i.size(), p);
    for (size_t c = 0; c < triv_i.size(); c++) {
        m->triv_idx[c] = triv_i[c];
        m->triv_pos[c] = triv_j[c];
    }
    for (size_t r = 0; r < dense_i.size(); r++) {
        m->dense_idx[r] = dense_i[r];
        szmat_t zeros = 0;
        while (zeros < D && dense_rows[r][D - 1 - zeros] == 0) zeros++;
        // dst counts the zeros at the end of the row: {4, 0, 7, 0, 0} gives 2.
        m->dst[r] = zeros;
        for (szmat_t j = 0; j < D; j++) m->dense_mat[r * (size_t)D + j] = (CF_t)dense_rows[r][j];
    }

    out.p = p;
    out.nvars = n;
    // out may already hold a matrix from an earlier call.
    free_matrix(out.matrix);
    out.matrix = m;
    out.staircase = stair;
    out.linvars.assign(n, 0);
    out.lineqs.clear();
    out.nlins = 0;
    for (int64_t v = 0; v < n; v++) {
        std::vector<int> e(n, 0);
        e[v] = 1;
        if (index.count(e)) continue;
        // x_v is a combination of 1 and the variables after it: x_v - sum c_j b_j.
        const u64vec c = coordinates(e);
        // A row has the coefficients of the n variables, then the constant. With n = 2, the
        // relation x_0 = 8 x_1 + 7 becomes {1, p - 8, p - 7}.
        std::vector<uint32_t> row(n + 1, 0);
        row[v] = 1;
        for (szmat_t j = 0; j < D; j++) {
            if (c[j] == 0) continue;
            const auto &b = stair[j];
            int deg = 0, var = -1;
            for (int64_t k = 0; k < n; k++)
                if (b[k]) {
                    deg += b[k];
                    var = (int)k;
                }
            const uint32_t neg = (uint32_t)((p - c[j]) % p);
            if (deg == 0) row[n] = neg;
            else row[var] = neg; // the staircase has only degree <= 1 monomials before x_v
        }
        out.lineqs.insert(out.lineqs.end(), row.begin(), row.end());
        out.nlins++;
        // Linear variables are numbered from 1 in the order of their rows in lineqs, so 0 is free
        // to mean that the variable is in the staircase.
        out.linvars[v] = (uint64_t)out.nlins;
    }
    out.block_size = n - out.nlins;
    // An entry stays 0 when the square is not in the staircase. That is unambiguous, as index 0 is
    // the monomial 1. With one variable the list is empty.
    out.squvars.assign(n > 1 ? n - 1 : 0, 0);
    for (int64_t v = 0; v + 1 < n; v++) {
        std::vector<int> e(n, 0);
        e[v] = 2;
        auto it = index.find(e);
        if (it != index.end()) out.squvars[v] = it->second;
    }
    nmod_mat_clear(Einv);
    return true;
}

std::vector<u64vec> random_points(std::mt19937_64 &rng, int64_t count, int64_t n, uint64_t p,
                                  uint64_t bound)
{
    const uint64_t range = bound ? bound : p;
    std::set<uint64_t> used;
    std::vector<u64vec> pts;
    // A point is rejected when its last coordinate was used before, so t separates the points. The
    // range must hold at least count values, or the loop cannot finish.
    while ((int64_t)pts.size() < count) {
        u64vec x(n);
        for (auto &c : x) c = rng() % range;
        if (!used.insert(x[n - 1]).second) continue;
        pts.push_back(x);
    }
    return pts;
}

std::vector<u64vec> reduce_points(const std::vector<u64vec> &pts, uint64_t p)
{
    std::vector<u64vec> out = pts;
    for (auto &x : out)
        for (auto &c : x) c %= p;
    return out;
}

// Gives elim as the product of t - t_k, and each further coordinate as its negated interpolation
// polynomial. The points (5, 2) and (7, 3) give elim {6, p - 5, 1}, and x_0 = 2t + 1 gives coords
// {p - 1, p - 2}.
expected_param_t expected_from_points(const std::vector<u64vec> &pts, int64_t n, uint64_t p)
{
    std::vector<uint64_t> ts;
    std::vector<u64vec> xs(n > 1 ? n - 1 : 0);
    std::set<uint64_t> seen;
    for (const auto &pt : pts) {
        // Interpolation needs distinct nodes, so only the first point with a given t is kept.
        if (!seen.insert(pt[n - 1]).second) continue;
        ts.push_back(pt[n - 1]);
        for (int64_t i = 0; i + 1 < n; i++) xs[i].push_back(pt[i]);
    }
    expected_param_t e;
    nmod_poly_t f;
    nmod_poly_init(f, p);
    nmod_poly_product_roots_nmod_vec(f, ts.data(), (slong)ts.size());
    e.elim = coeffs_of(f);
    for (int64_t i = 0; i + 1 < n; i++) {
        nmod_poly_interpolate_nmod_vec(f, ts.data(), xs[i].data(), (slong)ts.size());
        nmod_poly_neg(f, f);
        e.coords.push_back(coeffs_of(f));
    }
    nmod_poly_clear(f);
    return e;
}

// Chooses nrows dense rows at random and makes the others trivial steps from b_i to b_{i+1}. The
// last row has to be dense because no b_{i+1} follows it, so nrows must be at least 1.
sp_matfglm_t *random_layout_matrix(std::mt19937_64 &rng, szmat_t D, szmat_t nrows, mod_t p,
                                   bool random_dst)
{
    std::vector<szmat_t> idx(D - 1);
    for (szmat_t i = 0; i + 1 < D; i++) idx[i] = i;
    std::shuffle(idx.begin(), idx.end(), rng);
    std::vector<bool> dense(D, false);
    dense[D - 1] = true;
    for (szmat_t r = 0; r + 1 < nrows; r++) dense[idx[r]] = true;
    sp_matfglm_t *m = alloc_matrix(D, nrows, p);
    szmat_t c = 0, r = 0;
    for (szmat_t i = 0; i < D; i++) {
        if (!dense[i]) {
            m->triv_idx[c] = i;
            m->triv_pos[c] = i + 1;
            c++;
            continue;
        }
        m->dense_idx[r] = i;
        // As in a normal form of t b_i, the row reaches at least b_{i+1}.
        m->dst[r] = (random_dst && i + 1 < D) ? (szmat_t)(rng() % (D - i - 1)) : 0;
        // dst is at most D - i - 2, so column i + 1 is always filled: with D = 5 and i = 2 it is 0
        // or 1. The columns beyond keep the zeros from alloc_matrix.
        for (szmat_t j = 0; j < D - m->dst[r]; j++) m->dense_mat[r * (size_t)D + j] = (CF_t)(rng() % p);
        // A random zero here would leave the row short of b_{i+1}, so it is replaced by 1.
        if (i + 1 < D && m->dense_mat[r * (size_t)D + i + 1] == 0) m->dense_mat[r * (size_t)D + i + 1] = 1;
        r++;
    }
    return m;
}

// Expands the compact layout into a full D by D matrix whose row i holds the coordinates of t b_i.
std::vector<u64vec> step_matrix(const sp_matfglm_t *m)
{
    const szmat_t D = m->ncols;
    std::vector<u64vec> L(D, u64vec(D, 0));
    for (szmat_t c = 0; c < D - m->nrows; c++) L[m->triv_idx[c]][m->triv_pos[c]] = 1;
    for (szmat_t r = 0; r < m->nrows; r++)
        for (szmat_t j = 0; j < D; j++) L[m->dense_idx[r]][j] = m->dense_mat[r * (size_t)D + j];
    return L;
}

// Uses FLINT's dense minimal polynomial on the expanded matrix, which does not depend on the
// sequence method under test.
u64vec matrix_minpoly(const sp_matfglm_t *m)
{
    const auto L = step_matrix(m);
    const szmat_t D = m->ncols;
    nmod_mat_t M;
    nmod_mat_init(M, D, D, m->charac);
    for (szmat_t i = 0; i < D; i++)
        for (szmat_t j = 0; j < D; j++) nmod_mat_entry(M, i, j) = L[i][j];
    nmod_poly_t f;
    nmod_poly_init(f, m->charac);
    nmod_mat_minpoly(f, M);
    u64vec c = coeffs_of(f);
    nmod_poly_clear(f);
    nmod_mat_clear(M);
    return c;
}

// Solves H x = y, where H[i][j] = s[i + j], so s needs at least 2D - 1 entries. For s = {1, 2, 3}
// and y = {5, 8} the result is {1, 2}. A singular H gives an empty vector.
u64vec hankel_solve(const u64vec &s, const u64vec &y, int64_t D, uint64_t p)
{
    nmod_mat_t H, X, Y;
    nmod_mat_init(H, D, D, p);
    nmod_mat_init(X, D, 1, p);
    nmod_mat_init(Y, D, 1, p);
    for (int64_t i = 0; i < D; i++) {
        for (int64_t j = 0; j < D; j++) nmod_mat_entry(H, i, j) = s[i + j];
        nmod_mat_entry(Y, i, 0) = y[i];
    }
    u64vec g;
    if (nmod_mat_solve(X, H, Y))
        for (int64_t i = 0; i < D; i++) g.push_back(nmod_mat_entry(X, i, 0));
    nmod_mat_clear(H);
    nmod_mat_clear(X);
    nmod_mat_clear(Y);
    return g;
}
