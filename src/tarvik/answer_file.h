// Opening, writing and closing the answer target with every failure reported.
#pragma once

#include <cstdio>

// The -o file opened with mode, or standard output when fn is null; NULL (with a
// message on standard error) when the file cannot be opened.
FILE *open_answer_target(const char *fn, const char *mode);

// Closes a target opened by open_answer_target; returns 0 and reports on standard error
// when a write or the close failed.
int close_answer_target(FILE *f, const char *fn);
