// Runs the tarvik program and captures its status, standard output and standard error.
#pragma once

#include <string>
#include <vector>

struct run_result {
    int status;
    std::string out;
    std::string err;
};

run_result run_tarvik(const std::vector<std::string> &args);
std::string read_text_file(const std::string &path);
void write_text_file(const std::string &path, const std::string &text);
std::string temp_path(const std::string &name);

// The body of a -g 2 answer, one element per line as in the reference files.
std::vector<std::string> answer_elements(const std::string &out);
// The body lines of a reference basis file (comment lines dropped).
std::vector<std::string> reference_lines(const std::string &path);
