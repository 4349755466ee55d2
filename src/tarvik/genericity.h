// Changes of the input system for the genericity retries.
#pragma once

#include "tarvik/tarvik-data.h"

int change_variable_order_in_input_system(data_gens_ff_t *gens, const int32_t info_level);
int undo_variable_order_change(data_gens_ff_t *gens);
int add_linear_form_to_input_system(data_gens_ff_t *gens, const int32_t info_level);
int add_random_linear_form_to_input_system(data_gens_ff_t *gens, const int32_t info_level);

// Name of the added variable: "A", or "A" and the smallest number that makes it new.
char *fresh_variable_name(const data_gens_ff_t *gens);
