// The system file: variable names, characteristic, then the polynomials.
#pragma once

#include "tarvik/tarvik-data.h"

#include <cstddef>
#include <string>

// Outcome of reading a system file: status 0, or 1 with the text for standard output
// and the text for standard error.
struct system_file_error_t {
    int status = 0;
    std::string out_text;
    std::string err_text;
};

// Fills gens (its arrays null) from the text of a system file. On failure returns 1,
// describes the fault in *err and leaves the arrays of gens null.
int parse_system_text(const char *text, size_t len, data_gens_ff_t *gens, system_file_error_t *err);

// Reads the file named fn into memory and parses it like parse_system_text.
int load_system_file(const char *fn, data_gens_ff_t *gens, system_file_error_t *err);

// Reads the system file of a run: on any fault its messages are written and the
// process ends with status 1.
void read_system_file(const char *fn, data_gens_ff_t *gens);
