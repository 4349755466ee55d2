// Operations on the ideal of the input besides solving: signature-based bases, saturation,
// normal forms and the colon parametrization over a prime field, and the saturation trace
// over the rationals. Each returns the dispatcher's result.
#pragma once

#include "kelvo/data.h"
#include "tarvik/tarvik-data.h"

#include <cstdint>

// The option values every route hands to the engine set-up.
struct route_options {
    int32_t la_option;
    int32_t use_signatures;
    int32_t nr_threads;
    int32_t info_level;
    int32_t initial_hts;
    int32_t max_pairs;
    int32_t elim_block_len;
    int32_t update_ht;
    int32_t print_gb;
    int32_t is_gb;
};

// The engine's records of one prime-field route, released on destruction.
struct engine_records {
    bs_t *bs = NULL;
    ht_t *bht = NULL;
    stat_t *st = NULL;
    engine_records() = default;
    engine_records(const engine_records &) = delete;
    engine_records &operator=(const engine_records &) = delete;
    ~engine_records();
};

// Set-up with 32-bit coefficients whatever p; the last nr_nf generators are left out.
// 1 on success; otherwise the set-up's own result (0, or -1 when every generator vanished).
int set_up_prime_field_engine(engine_records *e, const data_gens_ff_t *gens, int32_t nr_nf, const route_options &o);
// The generators imported by the set-up taken as the basis as they are.
void take_input_as_basis(bs_t *bs, const ht_t *bht);
// The basis of the imported generators (as they are with is_gb); 0 after the failure line.
int basis_of_ideal(engine_records *e, const route_options &o);
// Generators start .. ngens-1 of the input as the element list of a new basis.
bs_t *import_extra_polynomials(const data_gens_ff_t *gens, int32_t start, ht_t *bht, stat_t *st);

// saturate: the last generator is not one of the ideal's.
int32_t signature_route(const data_gens_ff_t *gens, int32_t saturate, const route_options &o);
int32_t saturation_route(const data_gens_ff_t *gens, const files_gb *files, const route_options &o);
int32_t normal_form_route(const data_gens_ff_t *gens, int32_t k, int32_t with_matrix, const route_options &o);
int32_t saturation_trace_qq(const data_gens_ff_t *gens, const route_options &o);
int32_t colon_route(const data_gens_ff_t *gens, const route_options &o);
