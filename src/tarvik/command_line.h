// Options of the command line, the help text and the start-up checks of a run.
#pragma once

#include "tarvik/tarvik-data.h"

#include <cstdint>
#include <string>

struct tarvik_options {
    int32_t info_level = 0;
    int32_t nr_threads = 1;
    int32_t la_option = 2;
    int32_t initial_hts = 17;
    int32_t max_pairs = 0;
    int32_t update_ht = 0;
    int32_t reduce_gb = 1;
    int32_t elim_block_len = 0;
    int32_t get_param = 0;
    int32_t normal_form = 0;
    int32_t normal_form_matrix = 0;
    int32_t print_gb = 0;
    int32_t genericity_handling = 2;
    int32_t is_gb = 0;
    int32_t use_signatures = 0;
    int32_t precision = 128;
    int32_t isolate = 0;
    int32_t saturate = 0;
    int32_t colon = 0;
    int usage_errors = 0;
    std::string bad_value; // the message for the first option value that is not an integer
};

void display_help(void);

// Reads the options into opts and files; -h prints the help and ends with status 0.
void parse_command_line(int argc, char **argv, tarvik_options *opts, files_gb *files);

// The checks before any work: a file named, no usage error, option values that are
// integers, an input that opens, an output file that can be written (and is not an
// input), staged as staged_output.h says. Ends with status 1 on failure.
void check_run_files(const tarvik_options *opts, const files_gb *files);
