// Runs the tarvik program and captures its status, standard output and standard error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct run_result {
    int status; // exit status, 128 + signal when killed, TIMED_OUT when it had to be stopped
    std::string out;
    std::string err;
};

// A child that neither ends nor fails within its time is stopped and reported so, so
// that a regression to a hang fails its test instead of hanging the suite.
constexpr int TIMED_OUT = -1;

struct run_limits {
    uint64_t address_space = 0;     // RLIMIT_AS in bytes, 0 for none
    int timeout_seconds = 0;        // 0 waits for ever
    std::vector<std::string> env;   // NAME=VALUE settings added to the environment
};

run_result run_tarvik(const std::vector<std::string> &args);
run_result run_tarvik_limited(const std::vector<std::string> &args, const run_limits &limits);

// The two halves of run_tarvik_limited, for tests that act on the running child.
pid_t start_tarvik(const std::vector<std::string> &args, const run_limits &limits);
run_result finish_tarvik(pid_t pid, int timeout_seconds);

std::string read_text_file(const std::string &path);
void write_text_file(const std::string &path, const std::string &text);
std::string temp_path(const std::string &name);
