/*
 * Parses a list of parametrizations from memory and checks it for use. One cursor moves through
 * the bytes: a count of entries, then for each entry the eliminating polynomial, the denominator,
 * the number of variables, and each coordinate followed by its integer factor. Counts are decimal
 * text in both formats, and the raw flag changes only how the integers are stored. Sizes are
 * compared with the bytes left before memory is allocated for them. The separate check also
 * normalises signs, so it modifies the list.
 */
#include "tarvik/param_list_files.h"

#include "kelvo/memory.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>

namespace {

// The position never passes size, which keeps the subtraction in bytes_left from wrapping around.
struct list_cursor {
    const unsigned char *data;
    size_t size;
    size_t pos;
    int raw;
};

size_t bytes_left(const list_cursor *c)
{
    return c->size - c->pos;
}

void skip_space(list_cursor *c)
{
    while (c->pos < c->size && isspace(c->data[c->pos])) c->pos++;
}

enum count_status { COUNT_OK, COUNT_NONE, COUNT_OVERFLOW };

// A decimal count and the white space after it; the value saturates beyond 64 bits.
count_status read_count(list_cursor *c, int64_t *value)
{
    skip_space(c);
    size_t p = c->pos;
    bool neg = false;
    if (p < c->size && (c->data[p] == '-' || c->data[p] == '+')) neg = c->data[p++] == '-';
    if (p >= c->size || !isdigit(c->data[p])) {
        *value = 0;
        return COUNT_NONE;
    }
    int64_t v = 0;
    bool overflow = false;
    for (; p < c->size && isdigit(c->data[p]); p++) {
        const int digit = c->data[p] - '0';
        // Tested before the multiplication, so v itself cannot overflow. With v =
        // 922337203685477580 the digit 7 still fits and 8 does not.
        if (v > (INT64_MAX - digit) / 10) overflow = true;
        // After an overflow the remaining digits are still consumed, so the cursor ends behind the
        // whole number.
        if (!overflow) v = 10 * v + digit;
    }
    c->pos = p;
    skip_space(c);
    *value = overflow ? (neg ? INT64_MIN : INT64_MAX) : (neg ? -v : v);
    return overflow ? COUNT_OVERFLOW : COUNT_OK;
}

// Clamps a count to the range of int, for messages that print with %d.
int as_int(int64_t v)
{
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : (int)v);
}

bool read_decimal_integer(list_cursor *c, mpz_t z)
{
    skip_space(c);
    size_t p = c->pos;
    // Only a minus sign is accepted here, while read_count also takes a plus.
    if (p < c->size && c->data[p] == '-') p++;
    const size_t digits = p;
    while (p < c->size && isdigit(c->data[p])) p++;
    if (p == digits) return false;
    // The copy supplies the terminating zero that mpz_set_str needs, as the buffer is addressed by
    // length only.
    const std::string text((const char *)c->data + c->pos, p - c->pos);
    c->pos = p;
    return mpz_set_str(z, text.c_str(), 10) == 0;
}

// GMP's raw format: a 4-byte big-endian signed byte count, then the magnitude, most
// significant byte first. The count is checked against what the file still holds.
bool read_raw_integer(list_cursor *c, mpz_t z)
{
    if (bytes_left(c) < 4) return false;
    const unsigned char *h = c->data + c->pos;
    const int32_t s = (int32_t)(((uint32_t)h[0] << 24) | ((uint32_t)h[1] << 16) | ((uint32_t)h[2] << 8) | h[3]);
    // Widened before the negation, because the smallest 32-bit value has no positive counterpart
    // in 32 bits.
    const uint64_t n = s < 0 ? (uint64_t)(-(int64_t)s) : (uint64_t)s;
    if (n > bytes_left(c) - 4) return false;
    // The bytes 00 00 00 02 01 00 give n = 2 and the value 256. A count of 0 gives the number 0.
    mpz_import(z, n, 1, 1, 1, 0, h + 4);
    if (s < 0) mpz_neg(z, z);
    c->pos += 4 + n;
    return true;
}

bool read_integer(list_cursor *c, mpz_t z)
{
    return c->raw ? read_raw_integer(c, z) : read_decimal_integer(c, z);
}

// Smallest number of bytes one integer takes in the file.
uint64_t min_integer_bytes(const list_cursor *c)
{
    // A raw integer has at least its 4-byte header, a decimal one at least one digit.
    return c->raw ? 4 : 1;
}

void fail(const char *fmt, int value)
{
    // Flushing standard output first keeps the messages in order when both streams go to the same
    // place. The format must take exactly one int.
    fflush(stdout);
    fprintf(stderr, fmt, value);
}

void fail_text(const char *message)
{
    fflush(stdout);
    fputs(message, stderr);
}

// A coefficient count: present, non-negative and not more than the file still holds.
bool read_length(list_cursor *c, int64_t *len)
{
    const count_status st = read_count(c, len);
    // An overflowing count needs no test of its own: its saturated value is either negative or
    // above INT32_MAX. In raw mode with 20 bytes left, at most 5 coefficients are accepted.
    if (st == COUNT_NONE || *len < 0 || (uint64_t)*len > bytes_left(c) / min_integer_bytes(c) ||
        *len > INT32_MAX) {
        fail("Issue when reading binary file (alloc = %d)\n", as_int(*len));
        return false;
    }
    return true;
}

bool read_polynomial(list_cursor *c, mpz_upoly_t pol)
{
    int64_t len;
    if (!read_length(c, &len)) return false;
    // Replaces whatever the polynomial held. If a later integer fails to parse, all coefficients
    // are already initialised, so the caller can clear the polynomial as usual.
    mpz_upoly_clear(pol);
    mpz_upoly_init(pol, len);
    pol->length = (int32_t)len;
    for (int64_t i = 0; i < len; i++) {
        if (!read_integer(c, pol->coeffs[i])) {
            fail("An error occurred when reading file (i=%d)\n", (int)i);
            return false;
        }
    }
    return true;
}

bool read_one_param(list_cursor *c, mpz_param_t param)
{
    if (!read_polynomial(c, param->elim)) return false;
    mpz_upoly_normalise_length(param->elim);
    if (param->elim->length == 0) {
        fail_text("Issue when reading binary file (zero eliminating polynomial)\n");
        return false;
    }
    // Both numbers are the degree of elim, so they are taken after the zero leading coefficients
    // are dropped: 4 coefficients give 3.
    param->nsols = param->dquot = param->elim->length - 1;
    if (!read_polynomial(c, param->denom)) return false;
    int64_t nvars;
    // At least one variable is needed, and each of the nvars - 1 coordinates takes at least one
    // byte, which bounds the allocation below.
    if (read_count(c, &nvars) != COUNT_OK || nvars < 1 || (uint64_t)(nvars - 1) > bytes_left(c)) {
        fail_text("Issue when reading binary file (nvars)\n");
        return false;
    }
    // The coordinates start without coefficients, as read_polynomial allocates each one with its
    // own length.
    mpz_param_alloc_coords(param, nvars, 0);
    for (int64_t j = 0; j + 1 < nvars; j++) {
        if (!read_polynomial(c, param->coords[j])) return false;
        if (!read_integer(c, param->cfs[j])) {
            fail(c->raw ? "An error occured when reading file (lcm coord i=%d)\n"
                        : "An error occured when reading file (i=%d)\n",
                 (int)j);
            return false;
        }
    }
    return true;
}

}  // namespace

int read_param_list_buffer(const unsigned char *data, size_t size, int raw, mpz_param_array_t list)
{
    list_cursor c = {data, size, 0, raw};
    // Makes the list empty before anything can fail, so it can be cleared after every return. It
    // allocates nothing, and the second initialisation below therefore loses no memory.
    mpz_param_array_init(list, 0);
    int64_t nb;
    // a parametrization takes at least four bytes
    if (read_count(&c, &nb) != COUNT_OK || nb < 0 || nb > INT32_MAX || (uint64_t)nb > bytes_left(&c) / 4 + 1) {
        fail("Issue when reading binary file (nb = %d)\n", as_int(nb));
        return 0;
    }
    mpz_param_array_init(list, (int32_t)nb);
    for (int32_t i = 0; i < list->nb; i++) {
        if (!read_one_param(&c, list->params[i])) {
            // Every entry was initialised with the list, so those not yet read, or read in part,
            // can be cleared too.
            mpz_param_array_clear(list);
            return 0;
        }
    }
    return 1;
}

int read_param_list(FILE *file, int raw, mpz_param_array_t list)
{
    std::string content;
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0) content.append(buf, n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    if (ferror(file)) {
        mpz_param_array_init(list, 0);
        fflush(stdout);
        fprintf(stderr, "Cannot read the parametrization file.\n");
        return 0;
    }
    return read_param_list_buffer((const unsigned char *)content.data(), content.size(), raw, list);
}

static void to_fmpz_poly(fmpz_poly_t out, const mpz_upoly_t pol)
{
    // Bounds the length on both sides, so an unset polynomial converts to zero.
    const int64_t len = std::max<int64_t>(std::min(pol->length, pol->alloc), 0);
    fmpz_poly_zero(out);
    fmpz_poly_fit_length(out, len);
    fmpz_t c;
    fmpz_init(c);
    for (int64_t i = 0; i < len; i++) {
        fmpz_set_mpz(c, pol->coeffs[i]);
        fmpz_poly_set_coeff_fmpz(out, i, c);
    }
    fmpz_clear(c);
}

static int check_one_param(mpz_param_t param, int index)
{
    for (int64_t j = 0; j + 1 < param->nvars; j++) {
        if (mpz_sgn(param->cfs[j]) == 0) {
            fflush(stdout);
            fprintf(stderr, "Coordinate %ld of parametrization %d has the denominator 0.\n", (long)j, index);
            return 0;
        }
        // Makes the factor positive without changing the coordinate: -3 / (-2 d) equals -(-3) / (2
        // d), so the numerator coefficients change sign as well.
        if (mpz_sgn(param->cfs[j]) < 0) {
            mpz_neg(param->cfs[j], param->cfs[j]);
            for (int32_t i = 0; i < param->coords[j]->length; i++)
                mpz_neg(param->coords[j]->coeffs[i], param->coords[j]->coeffs[i]);
        }
    }
    fmpz_poly_t w, d, g;
    fmpz_poly_init(w);
    fmpz_poly_init(d);
    fmpz_poly_init(g);
    to_fmpz_poly(w, param->elim);
    int ok = 1;
    if (!fmpz_poly_is_squarefree(w)) {
        fflush(stdout);
        fprintf(stderr, "Input polynomial is not square-free\n");
        // With one variable there are no coordinates to divide, and a constant eliminating
        // polynomial has no roots, so the denominator matters in neither case.
        ok = 0;
    } else if (param->nvars > 1 && fmpz_poly_degree(w) > 0) {
        to_fmpz_poly(d, param->denom);
        fmpz_poly_gcd(g, w, d);
        // A common root shows up as a gcd of positive degree: t^2 - 1 and t - 1 give t - 1. A zero
        // denominator is rejected too, since the gcd then has the degree of w.
        if (fmpz_poly_degree(g) != 0) {
            fflush(stdout);
            fprintf(stderr, "The denominator of parametrization %d vanishes at a root of its eliminating polynomial.\n",
                    index);
            ok = 0;
        }
    }
    fmpz_poly_clear(w);
    fmpz_poly_clear(d);
    fmpz_poly_clear(g);
    return ok;
}

int check_param_list(mpz_param_array_t list)
{
    // Stops at the first entry that fails; the entries before it already have their signs
    // normalised.
    for (int32_t i = 0; i < list->nb; i++)
        if (!check_one_param(list->params[i], i)) return 0;
    return 1;
}
