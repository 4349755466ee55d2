// Dense rows grouped by the columns they use, and the matrix step through the groups.
#include "fglm/column_classes.h"

#include "fglm/libfglm.h"
#include "fglm/row_product.h"

#include <omp.h>

#include <numeric>

namespace {

// Root of x in the union-find forest. Each pass hangs x on its grandparent, which shortens later
// searches: with 3 -> 2 -> 1 -> 0, a search from 3 sets parent[3] = 1, moves to 1 and ends at 0.
szmat_t find_root(std::vector<szmat_t> &parent, szmat_t x)
{
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Column classes: columns meet in a class when one dense row uses both. Returns the class
// of every column used by some row (ncols for an unused one) and of every row (nrows
// classes for zero rows, which need no product).
szmat_t label_classes(const sp_matfglm_t *m, std::vector<szmat_t> &col_class,
                      std::vector<szmat_t> &row_class)
{
    const szmat_t D = m->ncols;
    std::vector<szmat_t> parent(D);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<char> used(D, 0);
    // D is no valid column, so it marks a row in which no nonzero entry has been met.
    std::vector<szmat_t> first(m->nrows, D);
    for (szmat_t r = 0; r < m->nrows; r++) {
        const CF_t *row = m->dense_mat + (size_t)r * D;
        // The last dst[r] entries are zero and need no scan; dst[r] must not exceed D, or the
        // unsigned length wraps.
        const szmat_t len = D - m->dst[r];
        for (szmat_t j = 0; j < len; j++) {
            if (row[j] == 0) continue;
            used[j] = 1;
            if (first[r] == D) {
                first[r] = j;
                continue;
            }
            // Joining every later column to the row's first one is enough to unite them all: a row
            // using 2, 5 and 7 joins 5 to 2, then 7 to 2. The larger root goes under the smaller,
            // so a root stays the smallest column of its class.
            const szmat_t a = find_root(parent, first[r]), b = find_root(parent, j);
            if (a != b) parent[a < b ? b : a] = a < b ? a : b;
        }
    }
    // Classes numbered by their smallest column.
    std::vector<szmat_t> number(D, D);
    szmat_t nclasses = 0;
    col_class.assign(D, D);
    // A root is the smallest member and is itself used, so the ascending scan meets it first. With
    // classes {1, 4} and {2, 3} and D = 5, col_class becomes 5, 0, 1, 1, 0.
    for (szmat_t j = 0; j < D; j++) {
        if (!used[j]) continue;
        const szmat_t root = find_root(parent, j);
        if (number[root] == D) number[root] = nclasses++;
        col_class[j] = number[root];
    }
    row_class.assign(m->nrows, nclasses);
    for (szmat_t r = 0; r < m->nrows; r++)
        if (first[r] < D) row_class[r] = col_class[first[r]];
    return nclasses;
}

// Groups of consecutive indices by class: start[c] .. start[c+1] in out.
void group_by_class(const std::vector<szmat_t> &label, szmat_t nclasses,
                    std::vector<szmat_t> &start, std::vector<szmat_t> &out)
{
    // Counting sort. Labels 1, 0, 1 with two classes give counts 0, 1, 2, then starts 0, 1, 3 and
    // out = 1, 0, 2. Labels of nclasses or more are left out, which drops unused columns and zero
    // rows.
    start.assign(nclasses + 1, 0);
    for (szmat_t l : label)
        if (l < nclasses) start[l + 1]++;
    for (szmat_t c = 0; c < nclasses; c++) start[c + 1] += start[c];
    out.assign(start[nclasses], 0);
    // Separate write cursors leave start intact; ascending i keeps the indices of a group
    // increasing.
    std::vector<szmat_t> at(start.begin(), start.end() - 1);
    for (szmat_t i = 0; i < (szmat_t)label.size(); i++)
        if (label[i] < nclasses) out[at[label[i]]++] = i;
}

} // namespace

int fglm_build_column_classes(const sp_matfglm_t *m, fglm_column_classes &cls)
{
    if (m->nrows == 0) return 0;
    std::vector<szmat_t> col_class, row_class;
    const szmat_t nclasses = label_classes(m, col_class, row_class);
    group_by_class(col_class, nclasses, cls.col_start, cls.cols);
    group_by_class(row_class, nclasses, cls.row_start, cls.rows);
    cls.zero_rows.clear();
    for (szmat_t r = 0; r < m->nrows; r++)
        if (row_class[r] == nclasses) cls.zero_rows.push_back(r);
    // plain counts the entries up to the trailing zeros, packed the full rows x columns rectangle
    // of the classes. Four full rows over 8 columns cost 32; split into two classes of 2 rows by 4
    // columns they cost 16, which is just accepted.
    uint64_t plain = 0, packed = 0;
    for (szmat_t r = 0; r < m->nrows; r++) plain += m->ncols - m->dst[r];
    for (szmat_t c = 0; c < nclasses; c++)
        packed += (uint64_t)(cls.row_start[c + 1] - cls.row_start[c]) *
                  (cls.col_start[c + 1] - cls.col_start[c]);
    if (2 * packed > plain) return 0;
    cls.offset.assign(cls.rows.size(), 0);
    cls.dst.assign(cls.rows.size(), 0);
    cls.packed.assign(packed, 0);
    cls.gathered.assign(cls.cols.size(), 0);
    cls.products = 0;
    size_t at = 0;
    for (szmat_t c = 0; c < nclasses; c++) {
        const szmat_t *cols = cls.cols.data() + cls.col_start[c];
        const szmat_t width = cls.col_start[c + 1] - cls.col_start[c];
        for (szmat_t i = cls.row_start[c]; i < cls.row_start[c + 1]; i++) {
            const CF_t *row = m->dense_mat + (size_t)cls.rows[i] * m->ncols;
            cls.offset[i] = at;
            // len ends one past the last nonzero entry in class order: 5, 0, 7, 0 gives len = 3
            // and dst = 1. The offset still advances by the whole width.
            szmat_t len = 0;
            for (szmat_t k = 0; k < width; k++) {
                cls.packed[at + k] = row[cols[k]];
                if (row[cols[k]] != 0) len = k + 1;
            }
            cls.dst[i] = width - len;
            cls.products += len;
            at += width;
        }
    }
    return 1;
}

namespace {

// Packed rows [begin, end) of class c times the gathered vector, into vres.
void class_rows_times_vector(const fglm_column_classes &cls, szmat_t c, szmat_t begin,
                             szmat_t end, CF_t *vres, mp_limb_t p, mp_limb_t pinv,
                             uint32_t RED_32, uint32_t RED_64)
{
    // gathered and the packed rows list the columns in the same order, so entry k of one meets
    // entry k of the other. The last callback sends the result of packed row i back to its dense
    // row rows[i].
    const CF_t *vec = cls.gathered.data() + cls.col_start[c];
    const szmat_t width = cls.col_start[c + 1] - cls.col_start[c];
    fglm_rows_by_fours(
        begin, end, vec, [&](szmat_t i) { return cls.packed.data() + cls.offset[i]; },
        [&](szmat_t i) { return width - cls.dst[i]; }, [&](szmat_t i, CF_t v) { vres[cls.rows[i]] = v; }, p,
        pinv, RED_32, RED_64);
}

} // namespace

// res must not overlap vec: the trivial entries are written to res while vec is still to be read.
void fglm_classes_mult_vec(CF_t *res, const sp_matfglm_t *m, fglm_column_classes &cls,
                           const CF_t *vec, CF_t *vres, mod_t prime, uint32_t RED_32,
                           uint32_t RED_64, const stat_t *st)
{
    const szmat_t ntriv = m->ncols - m->nrows;
    for (szmat_t c = 0; c < ntriv; c++) res[m->triv_idx[c]] = vec[m->triv_pos[c]];
    for (size_t k = 0; k < cls.cols.size(); k++) cls.gathered[k] = vec[cls.cols[k]];
    // Zero rows belong to no class.
    for (szmat_t r : cls.zero_rows) vres[r] = 0;
    const mp_limb_t pinv = n_preinvert_limb(prime);
    const szmat_t nclasses = (szmat_t)cls.row_start.size() - 1;
    // Threads are limited to the full shares of work: products worth 3.5 shares give at most 3
    // threads, even if st allows 8.
    const uint64_t worth = cls.products / FGLM_MIN_PRODUCTS_PER_THREAD;
    int nthrds = (st != NULL && st->nthrds > 1) ? st->nthrds : 1;
    if ((uint64_t)nthrds > worth) nthrds = worth > 1 ? (int)worth : 1;
    // Classes can run in parallel since they own disjoint rows and so write different entries of
    // vres, while gathered is only read. They differ in size, hence the dynamic schedule.
    if (nthrds == 1) {
        for (szmat_t c = 0; c < nclasses; c++)
            class_rows_times_vector(cls, c, cls.row_start[c], cls.row_start[c + 1], vres, prime,
                                    pinv, RED_32, RED_64);
    } else {
#pragma omp parallel for num_threads(nthrds) schedule(dynamic, 1)
        for (szmat_t c = 0; c < nclasses; c++)
            class_rows_times_vector(cls, c, cls.row_start[c], cls.row_start[c + 1], vres, prime,
                                    pinv, RED_32, RED_64);
    }
    for (szmat_t r = 0; r < m->nrows; r++) res[m->dense_idx[r]] = vres[r];
}
