// Messages about the staircase of a zero-dimensional basis.
#include "tarvik/quotient_internal.h"

#include <cstdio>

// Reports on stderr a monomial by which multiplication leaves the staircase, spelling its
// exponents with 1-based variables: {2, 0, 1} prints as x1^2*x3.
static void print_staircase_monomial(const int32_t *m, const int nv)
{
    int first = 1;
    for (int k = 0; k < nv; ++k) {
        if (m[k] <= 0) continue;
        if (m[k] == 1)
            fprintf(stderr, first ? "x%d" : "*x%d", k + 1);
        else
            fprintf(stderr, first ? "x%d^%d" : "*x%d^%d", k + 1, m[k]);
        first = 0;
    }
    // No positive exponent was met, so the empty product prints as 1.
    if (first) fprintf(stderr, "1");
}

void report_not_generic(const int32_t *bi, const int nv, const char *head)
{
    fprintf(stderr, "%s", head);
    fprintf(stderr, "Multiplication by ");
    print_staircase_monomial(bi, nv);
    fprintf(stderr, " gets outside the staircase\n");
}
