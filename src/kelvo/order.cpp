// Comparators. Unsigned fields are compared, never subtracted; 16-bit exponent words
// promote to int, so their differences cannot wrap.
#include "kelvo/order.h"

// Gives 1, 0 or -1 from two comparisons: for 3 and 5 it is 0 - 1 = -1, where an unsigned 3 - 5
// would wrap to a huge value.
template <class T> static inline int three_way(const T a, const T b)
{
    return (a > b) - (a < b);
}

static inline int sign_of(const int v)
{
    return (v > 0) - (v < 0);
}

// Entry 0 holds the degree and decides first. On a tie the last differing variable decides, and
// the smaller exponent there makes the greater monomial, hence eb - ea. With three variables,
// x1*x3 is (2,1,0,1) and x2^2 is (2,0,2,0): at j = 3 the result is 0 - 1, so x1*x3 is the smaller.
int monomial_cmp_drl(const hi_t a, const hi_t b, const ht_t *ht)
{
    if (a == b) return 0;
    const exp_t *ea = ht->ev[a];
    const exp_t *eb = ht->ev[b];
    if (ea[0] != eb[0]) return ea[0] > eb[0] ? 1 : -1;
    len_t j = ht->evl - 1;
    for (; j > 1; --j)
        if (ea[j] != eb[j]) return (int)eb[j] - (int)ea[j];
    return (int)eb[1] - (int)ea[1];
}

// Entry 0, the degree, is skipped and the first differing variable decides: x1 is greater than
// x2^5 because 1 - 0 is positive at j = 1. Equal monomials run through to the last entry and give
// 0.
int monomial_cmp_lex(const hi_t a, const hi_t b, const ht_t *ht)
{
    const exp_t *ea = ht->ev[a];
    const exp_t *eb = ht->ev[b];
    const len_t evl = ht->evl;
    for (len_t j = 1; j + 1 < evl; ++j)
        if (ea[j] != eb[j]) return (int)ea[j] - (int)eb[j];
    return (int)ea[evl - 1] - (int)eb[evl - 1];
}

// Entries 0 and ebl hold the degrees of the two blocks, each followed by its exponents. The second
// block counts only when the first is equal throughout: with ebl = 2, x1 is (1,1,0,0) and x2^5 is
// (0,0,5,5), so x1 is greater by entry 0. ebl must be at least 1, or ebl - 1 is no valid index.
int monomial_cmp_be(const hi_t a, const hi_t b, const ht_t *ht)
{
    if (a == b) return 0;
    const exp_t *ea = ht->ev[a];
    const exp_t *eb = ht->ev[b];
    const len_t ebl = ht->ebl;
    if (ea[0] != eb[0]) return ea[0] > eb[0] ? 1 : -1;
    for (len_t j = ebl - 1; j > 0; --j)
        if (ea[j] != eb[j]) return (int)eb[j] - (int)ea[j];
    if (ea[ebl] != eb[ebl]) return ea[ebl] > eb[ebl] ? 1 : -1;
    for (len_t j = ht->evl - 1; j > ebl; --j)
        if (ea[j] != eb[j]) return (int)eb[j] - (int)ea[j];
    return 0;
}

// Pairs with the same lcm compare equal, so their relative order is left to the sort.
int spair_cmp_drl(const void *a, const void *b, void *htp)
{
    const spair_t *pa = (const spair_t *)a;
    const spair_t *pb = (const spair_t *)b;
    return sign_of(monomial_cmp(pa->lcm, pb->lcm, (const ht_t *)htp));
}

// The degree is compared here because the lexicographic comparison skips entry 0; it only breaks
// ties within a degree.
int spair_cmp_deglex(const void *a, const void *b, void *htp)
{
    const ht_t *ht = (const ht_t *)htp;
    const spair_t *pa = (const spair_t *)a;
    const spair_t *pb = (const spair_t *)b;
    const exp_t da = ht->ev[pa->lcm][0];
    const exp_t db = ht->ev[pb->lcm][0];
    if (da != db) return da < db ? -1 : 1;
    return monomial_cmp(pa->lcm, pb->lcm, ht);
}

// The degree stored in the pair goes before the lcm, unlike in spair_cmp_update.
int spair_cmp_be(const void *a, const void *b, void *htp)
{
    const spair_t *pa = (const spair_t *)a;
    const spair_t *pb = (const spair_t *)b;
    if (pa->deg != pb->deg) return three_way(pa->deg, pb->deg);
    return sign_of(monomial_cmp(pa->lcm, pb->lcm, (const ht_t *)htp));
}

// The lcm comes first, so pairs with equal lcm end up side by side, the one of lowest degree in
// front and then the one with the smaller gen1.
int spair_cmp_update(const void *a, const void *b, void *htp)
{
    const spair_t *pa = (const spair_t *)a;
    const spair_t *pb = (const spair_t *)b;
    const int c = monomial_cmp(pa->lcm, pb->lcm, (const ht_t *)htp);
    if (c != 0) return c;
    if (pa->deg != pb->deg) return three_way(pa->deg, pb->deg);
    return three_way(pa->gen1, pb->gen1);
}

// Passed as a template argument, so each comparator below has its order fixed at compile time
// instead of reading it at every comparison.
typedef int (*monomial_order_fn)(const hi_t, const hi_t, const ht_t *);

// Larger idx values come first, so columns marked 2 precede those marked 1 and then 0. Within one
// value the swapped arguments put the greatest monomial first.
template <monomial_order_fn CMP> static inline int columns_cmp(const void *a, const void *b, void *htp)
{
    const ht_t *ht = (const ht_t *)htp;
    const hi_t ma = *(const hi_t *)a;
    const hi_t mb = *(const hi_t *)b;
    const ind_t ia = ht->hd[ma].idx;
    const ind_t ib = ht->hd[mb].idx;
    if (ia != ib) return ia > ib ? -1 : 1;
    return CMP(mb, ma, ht);
}

int hcm_cmp_pivots_drl(const void *a, const void *b, void *htp)
{
    return columns_cmp<monomial_cmp_drl>(a, b, htp);
}

int hcm_cmp_pivots_lex(const void *a, const void *b, void *htp)
{
    return columns_cmp<monomial_cmp_lex>(a, b, htp);
}

int hcm_cmp_pivots_be(const void *a, const void *b, void *htp)
{
    return columns_cmp<monomial_cmp_be>(a, b, htp);
}

// Elements are pointers to term words: leading term first.
template <monomial_order_fn CMP> static inline int gens_terms_cmp(const void *a, const void *b, void *htp)
{
    const hm_t ta = **(hm_t *const *)a;
    const hm_t tb = **(hm_t *const *)b;
    return CMP(tb, ta, (const ht_t *)htp);
}

int initial_gens_cmp_drl(const void *a, const void *b, void *htp)
{
    return gens_terms_cmp<monomial_cmp_drl>(a, b, htp);
}

int initial_gens_cmp_lex(const void *a, const void *b, void *htp)
{
    return gens_terms_cmp<monomial_cmp_lex>(a, b, htp);
}

int initial_gens_cmp_be(const void *a, const void *b, void *htp)
{
    return gens_terms_cmp<monomial_cmp_be>(a, b, htp);
}

// Elements are basis rows: smallest leading monomial first.
template <monomial_order_fn CMP> static inline int input_rows_cmp(const void *a, const void *b, void *htp)
{
    // Reads the first term word, so the rows being sorted must not be empty.
    const hm_t la = (*(hm_t *const *)a)[ROW_HEADER_WORDS];
    const hm_t lb = (*(hm_t *const *)b)[ROW_HEADER_WORDS];
    return CMP(la, lb, (const ht_t *)htp);
}

int initial_input_cmp_drl(const void *a, const void *b, void *htp)
{
    return input_rows_cmp<monomial_cmp_drl>(a, b, htp);
}

int initial_input_cmp_lex(const void *a, const void *b, void *htp)
{
    return input_rows_cmp<monomial_cmp_lex>(a, b, htp);
}

int initial_input_cmp_be(const void *a, const void *b, void *htp)
{
    return input_rows_cmp<monomial_cmp_be>(a, b, htp);
}

// The swapped arguments put the greatest leading monomial first, the reverse of the other input
// comparators, and the degree reverse lexicographic order is used whatever order is in force.
int initial_input_cmp_sig(const void *a, const void *b, void *htp)
{
    const hm_t la = (*(hm_t *const *)a)[ROW_HEADER_WORDS];
    const hm_t lb = (*(hm_t *const *)b)[ROW_HEADER_WORDS];
    return monomial_cmp_drl(lb, la, (const ht_t *)htp);
}

// Columns are numbered from the greatest monomial down, so the smallest leading column comes
// first; on a tie the shorter row does. Rows with (column, length) of (5,1), (2,10), (2,4) sort to
// (2,4), (2,10), (5,1).
int matrix_row_cmp_decreasing(const void *a, const void *b)
{
    const hm_t *ra = *(hm_t *const *)a;
    const hm_t *rb = *(hm_t *const *)b;
    if (ra[ROW_HEADER_WORDS] != rb[ROW_HEADER_WORDS])
        return three_way(ra[ROW_HEADER_WORDS], rb[ROW_HEADER_WORDS]);
    return three_way(ra[ROW_LENGTH], rb[ROW_LENGTH]);
}

// The exact reverse of matrix_row_cmp_decreasing, in the column and in the tie on length.
int matrix_row_cmp_increasing(const void *a, const void *b)
{
    const hm_t *ra = *(hm_t *const *)a;
    const hm_t *rb = *(hm_t *const *)b;
    if (ra[ROW_HEADER_WORDS] != rb[ROW_HEADER_WORDS])
        return three_way(rb[ROW_HEADER_WORDS], ra[ROW_HEADER_WORDS]);
    return three_way(rb[ROW_LENGTH], ra[ROW_LENGTH]);
}

// As matrix_row_cmp_increasing, but rows with the same leading column are ordered by larger
// multiplier word before length is considered.
int matrix_row_mult_cmp_increasing(const void *a, const void *b)
{
    const hm_t *ra = *(hm_t *const *)a;
    const hm_t *rb = *(hm_t *const *)b;
    if (ra[ROW_HEADER_WORDS] != rb[ROW_HEADER_WORDS])
        return three_way(rb[ROW_HEADER_WORDS], ra[ROW_HEADER_WORDS]);
    if (ra[ROW_MULTIPLIER] != rb[ROW_MULTIPLIER]) return three_way(rb[ROW_MULTIPLIER], ra[ROW_MULTIPLIER]);
    return three_way(rb[ROW_LENGTH], ra[ROW_LENGTH]);
}

// Smaller signature monomials come first, and for equal ones the larger index does. The rows must
// have the signature header layout.
int matrix_row_cmp_by_increasing_signature(const void *a, const void *b, void *htp)
{
    const hm_t *ra = *(hm_t *const *)a;
    const hm_t *rb = *(hm_t *const *)b;
    const int c = monomial_cmp(ra[SIG_ROW_MONOMIAL], rb[SIG_ROW_MONOMIAL], (const ht_t *)htp);
    if (c != 0) return c;
    return three_way(rb[SIG_ROW_INDEX], ra[SIG_ROW_INDEX]);
}

int gens_cmp(const void *a, const void *b)
{
    return three_way(*(const len_t *)a, *(const len_t *)b);
}
