// Modular inverses that report failure instead of taking FLINT's error exit.
#include "fglm/libfglm.h"

#include <flint/ulong_extras.h>

int fglm_invert_mod(mp_limb_t *inverse, mp_limb_t a, mp_limb_t p)
{
    a %= p;
    const mp_limb_t g = a == 0 ? p : n_gcdinv(inverse, a, p);
    if (g != 1) {
        fprintf(stderr, "Cannot invert modulo %ld*%ld\n", (long)g, (long)(p / g));
        return 0;
    }
    return 1;
}
