/*
 * Forks the program under test with its standard output and error sent to two files in one
 * temporary directory, waits for it and reads the files back into a run_result. The start and
 * finish halves share only the pid and those fixed file names. Each start truncates the files, so
 * a child has to be finished before the next one starts.
 */
#include "run_tarvik.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

std::string read_text_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string temp_path(const std::string &name)
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/tarvik-test-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    return dir + "/" + name;
}

static std::string stdout_path() { return temp_path("stdout.txt"); }
static std::string stderr_path() { return temp_path("stderr.txt"); }

pid_t start_tarvik(const std::vector<std::string> &args, const run_limits &limits)
{
    // Taken before the fork because the first call creates the directory; a child creating it
    // would write where the parent never looks.
    const std::string out_path = stdout_path(), err_path = stderr_path();
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int n = open("/dev/null", O_RDONLY);
        dup2(o, 1);
        dup2(e, 2);
        dup2(n, 0);
        if (limits.address_space > 0) {
            const struct rlimit rl = {limits.address_space, limits.address_space};
            setrlimit(RLIMIT_AS, &rl);
        }
        // putenv keeps the pointer itself, so the strings in limits.env must live until execv.
        for (const std::string &kv : limits.env) putenv((char *)kv.c_str());
        std::vector<char *> argv;
        argv.push_back((char *)TARVIK_BIN);
        for (auto &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(TARVIK_BIN, argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    return pid;
}

run_result finish_tarvik(pid_t pid, int timeout_seconds)
{
    int st = 0;
    bool timed_out = false;
    if (timeout_seconds <= 0) {
        waitpid(pid, &st, 0);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
        while (waitpid(pid, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                timed_out = true;
                break;
            }
            usleep(5000);
        }
    }
    // An exit with 3 gives 3 and a SIGSEGV (11) gives 139. The timeout is tested first, or its
    // SIGKILL would show as 137.
    const int status = timed_out ? TIMED_OUT : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return {status, read_text_file(stdout_path()), read_text_file(stderr_path())};
}

run_result run_tarvik_limited(const std::vector<std::string> &args, const run_limits &limits)
{
    return finish_tarvik(start_tarvik(args, limits), limits.timeout_seconds);
}

run_result run_tarvik(const std::vector<std::string> &args)
{
    return run_tarvik_limited(args, run_limits());
}
