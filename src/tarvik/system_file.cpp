/*
 * Turns the text of a system file into a generator record. The whole file is read into memory and
 * cut at its first two line ends into names, characteristic and polynomials, which are parsed in
 * that order because the polynomial reader needs the first two. The record is written only once
 * everything has been accepted, so a fault leaves it as it was. Faults travel upwards as a pair of
 * texts with status 1, and read_system_file alone prints them and ends the process.
 */
#include "tarvik/system_file.h"

#include "kelvo/memory.h"
#include "tarvik/polynomial_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The largest value an int32_t holds, so an accepted characteristic can be narrowed without loss.
constexpr int64_t LARGEST_CHARACTERISTIC = 2147483647;

// Independent of the locale and defined for negative char values. Counting the carriage return as
// blank lets trimming remove it from lines ended in the Windows manner.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Returns 1 so that a caller can record the fault and leave in one statement.
int fail(system_file_error_t *err, const std::string &out, const std::string &text)
{
    err->status = 1;
    err->out_text = out;
    err->err_text = text;
    return 1;
}

bool is_valid_name(std::string_view name)
{
    // A leading digit would read as a coefficient, and the characters refused below separate names
    // or act as operators: x1 passes, 1x and x-y do not. Bytes above 127 are accepted.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (c == '\0' || is_blank(c) || strchr(",*^+-/", c) != nullptr) return false;
    return true;
}

// A comma at the end of the line ends the last name like any other.
int read_names(std::string_view line, std::vector<std::string> *names, system_file_error_t *err)
{
    std::vector<std::string_view> fields;
    for (size_t pos = 0;;) {
        const size_t comma = line.find(',', pos);
        // The fields are views into the line and copy nothing. The line " x, y," gives x, y and an
        // empty field.
        fields.push_back(trimmed(line.substr(pos, comma == std::string_view::npos ? comma : comma - pos)));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    // Drops one empty field at most, and never the sole one: an empty line is still refused as
    // variable 1, and "x,y,," as variable 3.
    if (fields.size() > 1 && fields.back().empty()) fields.pop_back();
    for (size_t k = 0; k < fields.size(); ++k) {
        if (is_valid_name(fields[k])) continue;
        // Cut to 60 bytes with control characters replaced, so that a binary file does not flood
        // or disturb the terminal.
        std::string shown(fields[k].substr(0, 60));
        for (char &c : shown)
            if ((unsigned char)c < 0x20) c = '?';
        return fail(err, "Bad file format (variable names).\n",
                    "Bad variable name \"" + shown + "\" (variable " + std::to_string(k + 1) + ").\n");
    }
    std::unordered_map<std::string_view, size_t> seen;
    for (std::string_view f : fields) {
        if (!seen.emplace(f, seen.size()).second)
            return fail(err, "", "Duplicate variable name " + std::string(f) + " in input file.\n");
    }
    // From here the names are owned strings and no longer depend on the text buffer.
    names->assign(fields.begin(), fields.end());
    return 0;
}

// The rationals are written 0: an empty or missing line, 1, a sign alone, or anything
// but digits is refused.
int read_characteristic(std::string_view line, int32_t *fc, system_file_error_t *err)
{
    const std::string bad = "Bad file format (characteristic)\n";
    std::string_view s = trimmed(line);
    if (s.empty()) return fail(err, "", bad);
    const bool negative = s[0] == '-';
    if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return fail(err, "", bad);
    for (char c : s)
        if (c < '0' || c > '9') return fail(err, "", bad);
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    // Leading zeros are gone by now, so -0 and -000 count as 0 while -7 is refused.
    if (negative && s != "0") return fail(err, "", bad);
    int64_t v = 0;
    // Ten digits are at most 9999999999, which fits in 64 bits, so the sum cannot overflow; longer
    // numbers are refused by length alone. 2147483647 passes and 2147483648 does not.
    if (s.size() <= 10) {
        for (char c : s) v = 10 * v + (c - '0');
    }
    if (s.size() > 10 || v > LARGEST_CHARACTERISTIC)
        return fail(err, "", "Warning: characteristic must be 0 or < 2^31\n");
    if (v == 1) return fail(err, "", bad);
    *fc = int32_t(v);
    return 0;
}

char *copy_name(const std::string &s)
{
    char *c = (char *)checked_malloc(s.size() + 1);
    memcpy(c, s.c_str(), s.size() + 1);
    return c;
}

template <typename T> T *copy_array(const std::vector<T> &v)
{
    // Copies the bytes of the elements, so pointers inside them are shared with the vector. An
    // empty vector may have a null data pointer, which memcpy must not get.
    T *a = (T *)checked_malloc(sizeof(T) * v.size());
    if (!v.empty()) memcpy(a, v.data(), sizeof(T) * v.size());
    return a;
}

void fill_record(data_gens_ff_t *gens, const std::vector<std::string> &names, int32_t fc, poly_list_t *pl)
{
    // The big integer list has two entries per term: 6 entries make 3 terms.
    const size_t nt = fc != 0 ? pl->cfs.size() : pl->mpz_cfs.size() / 2;
    gens->nvars = int32_t(names.size());
    gens->ngens = int32_t(pl->lens.size());
    gens->nterms = int32_t(nt);
    gens->field_char = fc;
    gens->change_var_order = -1;
    gens->linear_form_base_coef = 0;
    gens->rand_linear = 0;
    gens->vnames = (char **)checked_malloc(sizeof(char *) * names.size());
    for (size_t k = 0; k < names.size(); ++k) gens->vnames[k] = copy_name(names[k]);
    gens->lens = copy_array(pl->lens);
    gens->exps = copy_array(pl->exps);
    if (fc != 0) {
        gens->cfs = copy_array(pl->cfs);
    } else {
        // Over the rationals the 32-bit array still exists, with one zero per term.
        gens->cfs = (int32_t *)checked_calloc(nt, sizeof(int32_t));
        gens->mpz_cfs = copy_array(pl->mpz_cfs);
        // Ownership has moved to gens. Emptying the list keeps clear_poly_list from releasing the
        // same numbers.
        pl->mpz_cfs.clear();
    }
}

} // namespace

int parse_system_text(const char *text, size_t len, data_gens_ff_t *gens, system_file_error_t *err)
{
    *err = system_file_error_t();
    std::string_view all(text, len);
    // A byte order mark would otherwise become part of the first variable name.
    if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);
    if (all.empty())
        return fail(err, "Bad file format.\nBad file format (variable names).\n", "");

    const size_t nl1 = all.find('\n');
    const std::string_view line1 = all.substr(0, nl1);
    std::string_view line2, body;
    // Without a line end the second line stays empty, and read_characteristic then refuses it.
    if (nl1 != std::string_view::npos) {
        const std::string_view rest = all.substr(nl1 + 1);
        const size_t nl2 = rest.find('\n');
        line2 = rest.substr(0, nl2);
        if (nl2 != std::string_view::npos) body = rest.substr(nl2 + 1);
    }

    std::vector<std::string> names;
    if (read_names(line1, &names, err) != 0) return 1;
    int32_t fc = 0;
    if (read_characteristic(line2, &fc, err) != 0) return 1;

    poly_list_t pl;
    std::string message;
    if (read_polynomials(body.data(), body.size(), names, fc, &pl, &message) != 0)
        return fail(err, "", message);
    if (pl.lens.empty()) return fail(err, "", "Bad file format (no polynomial).\n");
    fill_record(gens, names, fc, &pl);
    clear_poly_list(&pl);
    return 0;
}

int load_system_file(const char *fn, data_gens_ff_t *gens, system_file_error_t *err)
{
    FILE *f = fopen(fn, "rb");
    if (f == NULL) return fail(err, "", "Input file not found.\n");
    size_t cap = 1 << 16, len = 0;
    char *buf = (char *)checked_malloc(cap);
    // A short read means the end or an error; a full buffer is doubled and read again. A file of
    // exactly 65536 bytes therefore takes a second read that returns nothing.
    while (true) {
        len += fread(buf + len, 1, cap - len, f);
        if (len < cap) break;
        cap *= 2;
        buf = (char *)checked_realloc(buf, cap);
    }
    // Has to be asked before fclose, after which the stream is gone.
    const bool failed = ferror(f) != 0;
    fclose(f);
    int ret = failed ? fail(err, "", "Error when reading file " + std::string(fn) + "\n")
                     : parse_system_text(buf, len, gens, err);
    free(buf);
    return ret;
}

void read_system_file(const char *fn, data_gens_ff_t *gens)
{
    system_file_error_t err;
    if (load_system_file(fn, gens, &err) == 0) return;
    fputs(err.out_text.c_str(), stdout);
    // Flushed first so that the two messages appear in order when both streams go to the same
    // place.
    fflush(stdout);
    fputs(err.err_text.c_str(), stderr);
    exit(err.status);
}
