/*
 * Opens and closes the answer stream, a null name standing for standard output, which is flushed
 * but left open.
 */
#include "tarvik/answer_file.h"

#include "tarvik/staged_output.h"

#include <cerrno>
#include <cstring>

FILE *open_answer_target(const char *fn, const char *mode)
{
    if (fn == NULL) return stdout;
    FILE *f = fopen(output_file_path(fn), mode);
    if (f == NULL) fprintf(stderr, "Cannot open output file %s: %s\n", fn, strerror(errno));
    return f;
}

int close_answer_target(FILE *f, const char *fn)
{
    // Read before fclose, after which f is invalid; catches earlier failed writes.
    const int write_error = ferror(f);
    const int close_error = fn == NULL ? fflush(f) : fclose(f);
    if (write_error || close_error != 0) {
        fprintf(stderr, "Cannot write the answer to %s.\n", fn == NULL ? "standard output" : fn);
        return 0;
    }
    return 1;
}
