/*
 * Turns a comma-separated list of polynomials into flat arrays of lengths, exponent rows and
 * coefficients. Each piece between commas loses its white space, is cut at its signs into terms,
 * and each term at '*' into factors. A term appends one exponent row and one coefficient: a
 * residue when the characteristic is nonzero, otherwise a numerator and denominator pair of GMP
 * integers. After a piece is read, its repeated monomials are merged and its zero terms dropped
 * before its length is recorded. One reader object carries the scratch numbers and the error
 * string through these steps, and the first error empties the list.
 */
#include "tarvik/polynomial_reader.h"

#include "kelvo/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Exponents and term degrees live in 16-bit words inside the engine.
constexpr int64_t EXPONENT_LIMIT = int64_t(1) << 16;
// Lengths are stored as int32_t and positions inside a generator as uint32_t, so the terms of the
// whole list together must stay within int32_t.
constexpr int64_t TERM_LIMIT = INT32_MAX;
// Up to this many decimal digits fit a 64-bit word without overflow.
constexpr size_t WORD_DIGITS = 18;
constexpr size_t SHOWN_TEXT = 60;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The empty string is refused, which makes "3/" with nothing after the slash a bad number.
bool all_digits(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

bool all_zeros(std::string_view s)
{
    for (char c : s)
        if (c != '0') return false;
    return true;
}

// Correct only up to WORD_DIGITS characters, so callers check the length first: 18 nines stay
// below 2^63, while 20 digits can pass 2^64.
uint64_t small_value(std::string_view digits)
{
    uint64_t v = 0;
    for (char c : digits) v = 10 * v + uint64_t(c - '0');
    return v;
}

mpz_t *new_mpz(void)
{
    mpz_t *z = (mpz_t *)checked_malloc(sizeof(mpz_t));
    mpz_init(*z);
    return z;
}

// The limbs go first, because the pointer to them lives inside the block that free returns.
void release_mpz(mpz_t *z)
{
    mpz_clear(*z);
    free(z);
}

enum number_status_t { NUMBER_OK, NUMBER_BAD, NUMBER_ZERO_DENOMINATOR, NUMBER_NOT_INVERTIBLE };

// State of one read_polynomials call. fc selects the arithmetic: 0 means rationals, anything else
// residues modulo fc. num and den hold the rational term being read, tmp is scratch that the
// number helpers overwrite, and order and alive are indexed relative to the start of the current
// generator.
struct term_reader_t {
    // The keys are views into the caller's names, which must outlive the reader.
    std::unordered_map<std::string_view, int32_t> index;
    int32_t nvars = 0;
    uint32_t fc = 0;
    int32_t gen = 0;
    std::string digits;
    mpz_t num, den, tmp;
    mpq_t acc, add;
    std::vector<uint32_t> order;
    std::vector<char> alive;
    std::string *error = nullptr;

    term_reader_t()
    {
        mpz_inits(num, den, tmp, NULL);
        mpq_init(acc);
        mpq_init(add);
    }
    ~term_reader_t()
    {
        mpz_clears(num, den, tmp, NULL);
        mpq_clear(acc);
        mpq_clear(add);
    }
    // A copy would share GMP limbs with its source, and both destructors would clear them.
    term_reader_t(const term_reader_t &) = delete;
    term_reader_t &operator=(const term_reader_t &) = delete;
};

// Text over 60 characters becomes its first 57 plus "...", so the result never exceeds SHOWN_TEXT.
std::string shown(std::string_view s)
{
    std::string out(s.substr(0, s.size() > SHOWN_TEXT ? SHOWN_TEXT - 3 : s.size()));
    if (s.size() > SHOWN_TEXT) out += "...";
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed, so only
    // control characters turn into '?'.
    for (char &c : out)
        if ((unsigned char)c < 0x20) c = '?';
    return out;
}

// The result is always 1, so a caller can return it directly as its own failure. The context is
// left out when it is empty or equal to the text.
int fail(term_reader_t *tr, const char *reason, std::string_view text, std::string_view context)
{
    std::string &e = *tr->error;
    e = "Bad file format (polynomial " + std::to_string(tr->gen) + "): " + reason;
    e += " \"" + shown(text) + "\"";
    if (!context.empty() && context != text) e += " in \"" + shown(context) + "\"";
    e += ".\n";
    return 1;
}

void set_mpz_digits(term_reader_t *tr, mpz_t z, std::string_view digits)
{
    if (digits.size() <= WORD_DIGITS) {
        mpz_set_ui(z, small_value(digits));
        return;
    }
    // mpz_set_str needs a terminated string, which a view into the piece is not; the copy supplies
    // the terminator and its buffer is reused.
    tr->digits.assign(digits);
    mpz_set_str(z, tr->digits.c_str(), 10);
}

// The result is below fc. Long numbers pass through tr->tmp, so a caller must not keep a value
// there across the call.
uint64_t residue(term_reader_t *tr, std::string_view digits)
{
    if (digits.size() <= WORD_DIGITS) return small_value(digits) % tr->fc;
    set_mpz_digits(tr, tr->tmp, digits);
    return mpz_fdiv_ui(tr->tmp, tr->fc);
}

// A number is DIGITS or DIGITS/DIGITS; the sign belongs to the term.
number_status_t split_number(std::string_view f, std::string_view *n, std::string_view *d)
{
    const size_t slash = f.find('/');
    *n = f.substr(0, slash);
    *d = slash == std::string_view::npos ? std::string_view() : f.substr(slash + 1);
    if (!all_digits(*n)) return NUMBER_BAD;
    if (slash == std::string_view::npos) return NUMBER_OK;
    if (!all_digits(*d)) return NUMBER_BAD;
    return all_zeros(*d) ? NUMBER_ZERO_DENOMINATOR : NUMBER_OK;
}

// Multiplies *c by the number modulo fc. Both factors of each product are reduced 32-bit values,
// so it fits in 64 bits. With fc = 7, 3/2 gives 3 * 4 = 12, hence 5, since 4 is the inverse of 2.
number_status_t multiply_number_ff(term_reader_t *tr, std::string_view f, uint64_t *c)
{
    std::string_view n, d;
    const number_status_t st = split_number(f, &n, &d);
    if (st != NUMBER_OK) return st;
    uint64_t v = residue(tr, n);
    if (!d.empty()) {
        const uint64_t w = residue(tr, d);
        mpz_set_ui(tr->tmp, w);
        mpz_set_ui(tr->den, tr->fc);
        // A denominator that is nonzero as written can still vanish here, such as 14 modulo 7;
        // mpz_invert returns 0 when no inverse exists.
        if (w == 0 || mpz_invert(tr->tmp, tr->tmp, tr->den) == 0) return NUMBER_NOT_INVERTIBLE;
        v = v * mpz_get_ui(tr->tmp) % tr->fc;
    }
    *c = *c * v % tr->fc;
    return NUMBER_OK;
}

// The first number of a term is kept as written (an unreduced fraction stays so);
// further numbers multiply into it.
number_status_t multiply_number_qq(term_reader_t *tr, std::string_view f, bool first)
{
    std::string_view n, d;
    const number_status_t st = split_number(f, &n, &d);
    if (st != NUMBER_OK) return st;
    mpz_t &num = tr->num, &den = tr->den, &tmp = tr->tmp;
    if (first) {
        set_mpz_digits(tr, num, n);
        if (d.empty()) mpz_set_ui(den, 1);
        else set_mpz_digits(tr, den, d);
        return NUMBER_OK;
    }
    // Nothing is reduced at this point: 1/2*2/3 becomes 2/6.
    set_mpz_digits(tr, tmp, n);
    mpz_mul(num, num, tmp);
    if (!d.empty()) {
        set_mpz_digits(tr, tmp, d);
        mpz_mul(den, den, tmp);
    }
    return NUMBER_OK;
}

int number_error(term_reader_t *tr, number_status_t st, std::string_view f, std::string_view term)
{
    switch (st) {
    case NUMBER_ZERO_DENOMINATOR: return fail(tr, "zero denominator", f, term);
    case NUMBER_NOT_INVERTIBLE:
        return fail(tr, "denominator not invertible modulo the characteristic", f, term);
    default: return fail(tr, "bad number", f, term);
    }
}

// Adds exponent e of variable k to the term's row; repeated factors add up.
int store_exponent(term_reader_t *tr, int32_t *row, int32_t k, int64_t e, std::string_view term)
{
    // The sum is checked before it is stored: x^40000*x^30000 is refused at 70000 although each
    // factor passes alone.
    const int64_t sum = int64_t(row[k]) + e;
    if (sum >= EXPONENT_LIMIT) return fail(tr, "exponent too large", term, std::string_view());
    row[k] = int32_t(sum);
    return 0;
}

// A factor NAME or NAME^DIGITS.
int read_power(term_reader_t *tr, std::string_view f, int32_t *row, std::string_view term)
{
    const size_t caret = f.find('^');
    const std::string_view name = f.substr(0, caret);
    const auto it = tr->index.find(name);
    if (it == tr->index.end()) return fail(tr, "unknown variable", f, term);
    if (caret == std::string_view::npos) return store_exponent(tr, row, it->second, 1, term);
    std::string_view e = f.substr(caret + 1);
    if (e.empty()) return fail(tr, "missing exponent", f, term);
    if (e[0] == '-') return fail(tr, "negative exponent", f, term);
    if (!all_digits(e)) return fail(tr, "bad exponent", f, term);
    while (e.size() > 1 && e[0] == '0') e.remove_prefix(1);
    // Leading zeros are gone, so more than five digits means at least 100000. Testing the length
    // first keeps small_value within its range; 65535 passes and 65536 does not.
    if (e.size() > 5 || small_value(e) >= uint64_t(EXPONENT_LIMIT))
        return fail(tr, "exponent too large", f, term);
    return store_exponent(tr, row, it->second, int64_t(small_value(e)), term);
}

// End of the term that starts at pos: the next '+' or '-' that is not the sign of an
// exponent or of a denominator (those are refused later with a precise message).
size_t get_term(std::string_view t, size_t pos)
{
    // Starting one past pos skips the term's own sign, keeps t[i - 1] valid and makes every term
    // at least one character long, so read_piece advances each time. In "-x+2" the first term ends
    // at index 2.
    size_t i = pos + 1;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if ((c == '+' || c == '-') && t[i - 1] != '^' && t[i - 1] != '/') break;
    }
    return i;
}

// The exponent row is appended before the factors are parsed, so a failure can leave a row without
// a coefficient. The list is then unusable until read_polynomials clears it.
int read_term(term_reader_t *tr, std::string_view term, std::string_view piece, poly_list_t *pl)
{
    // One of the two arrays stays empty, depending on the characteristic; mpz_cfs holds two
    // entries per term.
    if (pl->cfs.size() + pl->mpz_cfs.size() / 2 >= size_t(TERM_LIMIT))
        return fail(tr, "too many terms", piece, std::string_view());
    bool negative = false;
    std::string_view body = term;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return fail(tr, "empty term", piece, std::string_view());

    const size_t off = pl->exps.size();
    // The new row must start at zero because store_exponent adds to it.
    pl->exps.resize(off + size_t(tr->nvars), 0);
    uint64_t c = 1;
    bool seen_number = false;
    if (tr->fc == 0) {
        mpz_set_ui(tr->num, 1);
        mpz_set_ui(tr->den, 1);
    }
    size_t pos = 0;
    while (true) {
        const size_t star = body.find('*', pos);
        const std::string_view f = body.substr(pos, star == std::string_view::npos ? star : star - pos);
        if (f.empty()) return fail(tr, "empty factor", term, std::string_view());
        if (is_digit(f[0])) {
            const number_status_t st =
                tr->fc != 0 ? multiply_number_ff(tr, f, &c) : multiply_number_qq(tr, f, !seen_number);
            if (st != NUMBER_OK) return number_error(tr, st, f, term);
            seen_number = true;
        } else if (read_power(tr, f, pl->exps.data() + off, term) != 0) {
            return 1;
        }
        if (star == std::string_view::npos) break;
        pos = star + 1;
    }
    // Each exponent may pass alone while the degree does not: x^40000*y^40000 has degree 80000.
    int64_t deg = 0;
    for (int32_t k = 0; k < tr->nvars; ++k) deg += pl->exps[off + size_t(k)];
    if (deg >= EXPONENT_LIMIT) return fail(tr, "degree too large", term, std::string_view());

    if (tr->fc != 0) {
        // Zero is kept apart because fc - 0 would be an unreduced residue. Modulo 7, -3 is stored
        // as 4.
        pl->cfs.push_back(int32_t(negative && c != 0 ? tr->fc - c : c));
    } else {
        mpz_t *n = new_mpz(), *d = new_mpz();
        if (negative) mpz_neg(*n, tr->num);
        else mpz_set(*n, tr->num);
        mpz_set(*d, tr->den);
        // From here the list owns both integers, and clear_poly_list releases them.
        pl->mpz_cfs.push_back(n);
        pl->mpz_cfs.push_back(d);
    }
    return 0;
}

bool same_monomial(const int32_t *a, const int32_t *b, int32_t nvars)
{
    return memcmp(a, b, sizeof(int32_t) * size_t(nvars)) == 0;
}

// mpq_add expects canonical operands, while a stored fraction may be unreduced, such as 2/4. The
// denominator is nonzero because split_number refused zeros.
void load_rational(mpq_t q, const mpz_t *const *cf)
{
    mpq_set_num(q, *cf[0]);
    mpq_set_den(q, *cf[1]);
    mpq_canonicalize(q);
}

// Adds every later term with the monomial of the group's first term into it.
void merge_group(term_reader_t *tr, poly_list_t *pl, size_t first, const uint32_t *grp, size_t n)
{
    // grp holds offsets from first, and its first entry is the earliest occurrence. A merged
    // rational is written back reduced: 2/4*x+1/4*x gives 3/4, whereas a lone 2/4*x keeps 2/4.
    const size_t head = first + grp[0];
    if (tr->fc != 0) {
        uint64_t s = uint64_t(pl->cfs[head]);
        for (size_t j = 1; j < n; ++j) s = (s + uint64_t(pl->cfs[first + grp[j]])) % tr->fc;
        pl->cfs[head] = int32_t(s);
    } else {
        load_rational(tr->acc, &pl->mpz_cfs[2 * head]);
        for (size_t j = 1; j < n; ++j) {
            load_rational(tr->add, &pl->mpz_cfs[2 * (first + grp[j])]);
            mpq_add(tr->acc, tr->acc, tr->add);
        }
        mpz_set(*pl->mpz_cfs[2 * head], mpq_numref(tr->acc));
        mpz_set(*pl->mpz_cfs[2 * head + 1], mpq_denref(tr->acc));
    }
    // The merged terms are only marked; finish_generator releases their integers when it compacts.
    for (size_t j = 1; j < n; ++j) tr->alive[grp[j]] = 0;
}

bool is_zero_term(const term_reader_t *tr, const poly_list_t *pl, size_t t)
{
    return tr->fc != 0 ? pl->cfs[t] == 0 : mpz_sgn(*pl->mpz_cfs[2 * t]) == 0;
}

// Rational coefficients move as pointers, so the source slot keeps a duplicate that must be
// overwritten or cut off before the list is cleared.
void move_term(term_reader_t *tr, poly_list_t *pl, size_t from, size_t to)
{
    const size_t nv = size_t(tr->nvars);
    if (from != to) {
        memmove(pl->exps.data() + to * nv, pl->exps.data() + from * nv, nv * sizeof(int32_t));
        if (tr->fc != 0) {
            pl->cfs[to] = pl->cfs[from];
        } else {
            pl->mpz_cfs[2 * to] = pl->mpz_cfs[2 * from];
            pl->mpz_cfs[2 * to + 1] = pl->mpz_cfs[2 * from + 1];
        }
    }
}

// Shrinking mpz_cfs frees no integer, so the slots cut off must no longer own one.
void truncate_terms(term_reader_t *tr, poly_list_t *pl, size_t nt)
{
    pl->exps.resize(nt * size_t(tr->nvars));
    if (tr->fc != 0) pl->cfs.resize(nt);
    else pl->mpz_cfs.resize(2 * nt);
}

// Merges repeated monomials of the generator whose terms start at first, keeping the
// order of first occurrences, and drops zero terms; the zero polynomial keeps one zero
// constant term so that generators keep their positions.
void finish_generator(term_reader_t *tr, poly_list_t *pl, size_t first, size_t n)
{
    const int32_t nv = tr->nvars;
    // This pointer stays valid because exps is not resized before truncate_terms at the end.
    const int32_t *ex = pl->exps.data() + first * size_t(nv);
    tr->alive.assign(n, 1);
    if (n > 1) {
        tr->order.resize(n);
        for (size_t i = 0; i < n; ++i) tr->order[i] = uint32_t(i);
        // The byte order has no numeric meaning and serves only to bring equal rows together.
        // Stability keeps the smallest index first in each group.
        std::stable_sort(tr->order.begin(), tr->order.end(), [ex, nv](uint32_t a, uint32_t b) {
            return memcmp(ex + size_t(a) * nv, ex + size_t(b) * nv, sizeof(int32_t) * size_t(nv)) < 0;
        });
        for (size_t g = 0; g < n;) {
            size_t h = g + 1;
            while (h < n && same_monomial(ex + size_t(tr->order[g]) * nv, ex + size_t(tr->order[h]) * nv, nv))
                ++h;
            if (h - g > 1) merge_group(tr, pl, first, tr->order.data() + g, h - g);
            g = h;
        }
    }
    // w never passes t, so a move only overwrites slots already handled. For x+y-x the first x
    // sums to zero and is released, y moves into its place, the last term is dropped and the
    // length is 1.
    size_t w = first;
    for (size_t r = 0; r < n; ++r) {
        const size_t t = first + r;
        if (tr->alive[r] && !is_zero_term(tr, pl, t)) {
            move_term(tr, pl, t, w++);
        } else if (tr->fc == 0) {
            release_mpz(pl->mpz_cfs[2 * t]);
            release_mpz(pl->mpz_cfs[2 * t + 1]);
            pl->mpz_cfs[2 * t] = pl->mpz_cfs[2 * t + 1] = nullptr;
        }
    }
    // The piece was not empty, so at least one row exists to hold the zero term; x-x ends here
    // with length 1.
    if (w == first) {
        std::fill(pl->exps.begin() + ptrdiff_t(first * size_t(nv)), pl->exps.begin() + ptrdiff_t((first + 1) * size_t(nv)), 0);
        if (tr->fc != 0) {
            pl->cfs[first] = 0;
        } else {
            pl->mpz_cfs[2 * first] = new_mpz();
            pl->mpz_cfs[2 * first + 1] = new_mpz();
            mpz_set_ui(*pl->mpz_cfs[2 * first + 1], 1);
        }
        w = first + 1;
    }
    truncate_terms(tr, pl, w);
    pl->lens.push_back(int32_t(w - first));
}

size_t term_count(const term_reader_t *tr, const poly_list_t *pl)
{
    return tr->fc != 0 ? pl->cfs.size() : pl->mpz_cfs.size() / 2;
}

int read_piece(term_reader_t *tr, std::string_view piece, poly_list_t *pl)
{
    const size_t first = term_count(tr, pl);
    for (size_t pos = 0; pos < piece.size();) {
        const size_t end = get_term(piece, pos);
        if (read_term(tr, piece.substr(pos, end - pos), piece, pl) != 0) return 1;
        pos = end;
    }
    finish_generator(tr, pl, first, term_count(tr, pl) - first);
    return 0;
}

} // namespace

void clear_poly_list(poly_list_t *pl)
{
    for (mpz_t *z : pl->mpz_cfs)
        if (z != nullptr) release_mpz(z);
    pl->mpz_cfs.clear();
    pl->lens.clear();
    pl->exps.clear();
    pl->cfs.clear();
}

// Returns 0 on success, or 1 with the message in *error. Terms are appended to what pl already
// holds, but a failure clears all of it.
int read_polynomials(const char *body, size_t len, const std::vector<std::string> &names,
                     int32_t field_char, poly_list_t *pl, std::string *error)
{
    term_reader_t tr;
    tr.nvars = int32_t(names.size());
    tr.fc = uint32_t(field_char);
    tr.error = error;
    for (size_t k = 0; k < names.size(); ++k) tr.index.emplace(names[k], int32_t(k));

    // White space may stand anywhere inside the list; pieces of white space only are skipped.
    std::string piece;
    size_t pos = 0;
    while (true) {
        // After a trailing comma pos equals len, so the last piece is empty and the loop ends.
        // "x,,y," gives two generators.
        const char *comma = pos < len ? (const char *)memchr(body + pos, ',', len - pos) : nullptr;
        const size_t end = comma != nullptr ? size_t(comma - body) : len;
        piece.clear();
        for (size_t i = pos; i < end; ++i)
            if (!is_blank(body[i])) piece.push_back(body[i]);
        if (!piece.empty()) {
            // Only pieces with content are counted, from 1, so the number in a message ignores
            // empty ones.
            ++tr.gen;
            if (read_piece(&tr, piece, pl) != 0) {
                clear_poly_list(pl);
                return 1;
            }
        }
        if (comma == nullptr) break;
        pos = end + 1;
    }
    return 0;
}
