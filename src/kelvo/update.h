// Critical pairs and the basis update.
#pragma once

#include "kelvo/data.h"

ps_t *initialize_pairset(void);
void free_pairset(ps_t **psp);
void update_basis_f4(ps_t *ps, bs_t *bs, ht_t *bht, stat_t *st, const len_t npivs);
void update_lm(bs_t *bs, const ht_t *bht, stat_t *st);

// Ends the run when a monomial would need a 16-bit exponent word above 65535.
[[noreturn]] void fail_exponent_overflow(void);
