// The -I route: real roots of parametrizations read from a list file, without any
// Gröbner basis.
#pragma once

#include <cstdint>

#include "tarvik/tarvik-data.h"

// Reads the -f file as a decimal list or, when it does not open, the -F file as a raw
// list; isolates, boxes and writes the real solutions. The exit status: 0 at the end of
// the route, 1 after a message when the list is malformed or unfit or the answer cannot
// be written.
int isolate_real_roots_route(const files_gb *files, int32_t precision, int32_t nr_threads, int32_t info_level);
