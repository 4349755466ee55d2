// The program driven hard: refused option values and files, thread counts and memory
// limits, failed and interrupted runs. Each refusal ends with its message and status 1,
// no run hangs or crashes, and the previous answer file survives every failed run.
#include "run_tarvik.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer reserves terabytes of address space: address-space limits cannot apply.
constexpr bool SANITIZER_BUILD = true;
#else
constexpr bool SANITIZER_BUILD = false;
#endif

const std::string PREVIOUS = "previous answer\n";

std::string fresh_folder(const std::string &name)
{
    const std::string dir = temp_path(name);
    mkdir(dir.c_str(), 0755);
    return dir;
}

std::set<std::string> entries(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
}

// A folder holding a system file and a previous answer.
struct answer_folder {
    std::string dir, sys, out;
    answer_folder(const std::string &name, const std::string &system_text) : dir(fresh_folder(name))
    {
        sys = dir + "/sys.ms";
        out = dir + "/answer.txt";
        write_text_file(sys, system_text);
        write_text_file(out, PREVIOUS);
    }
    // The previous answer is intact and nothing was left beside it.
    void expect_untouched(const std::string &what) const
    {
        EXPECT_EQ(read_text_file(out), PREVIOUS) << what;
        EXPECT_EQ(entries(dir), (std::set<std::string>{"answer.txt", "sys.ms"})) << what;
    }
};

const char *const FF_SYSTEM = "x,y\n65521\nx-y,\ny^2-1\n";
const char *const QQ_SYSTEM = "x\n0\nx^2-2\n";

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Robustness, OptionValuesThatAreNotIntegersAreRefused)
{
    answer_folder f("opts", FF_SYSTEM);
    const struct { std::vector<std::string> opt; std::string err; } refused[] = {
        {{"-p", "abc"}, "Invalid value \"abc\" of option -p: an integer is expected\n"},
        {{"-t", "x"}, "Invalid value \"x\" of option -t: an integer is expected\n"},
        {{"-l", "9x"}, "Invalid value \"9x\" of option -l: an integer is expected\n"},
        {{"-v", ""}, "Invalid value \"\" of option -v: an integer is expected\n"},
        {{"-s", "1.5"}, "Invalid value \"1.5\" of option -s: an integer is expected\n"},
        {{"-c", "2 "}, "Invalid value \"2 \" of option -c: an integer is expected\n"},
        {{"-e", "--1"}, "Invalid value \"--1\" of option -e: an integer is expected\n"},
        // The first refused value is the one reported.
        {{"-g", "one", "-P", "two"}, "Invalid value \"one\" of option -g: an integer is expected\n"},
    };
    for (const auto &c : refused) {
        const run_result r = run_tarvik(with({"-f", f.sys, "-o", f.out}, c.opt));
        EXPECT_EQ(r.status, 1) << c.opt[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        f.expect_untouched(c.opt[0] + " " + c.opt[1]);
    }
    // Signs and values out of range keep their clamps and repairs.
    const std::string plain = run_tarvik({"-f", f.sys}).out;
    for (const auto &opt : std::vector<std::vector<std::string>>{{"-t", "+2"}, {"-p", "-3"}, {"-c", "9"}}) {
        const run_result r = run_tarvik(with({"-f", f.sys}, opt));
        EXPECT_EQ(r.status, 0) << opt[0];
        EXPECT_EQ(r.out, plain) << opt[0];
    }
}

TEST(Robustness, FileFailuresKeepThePreviousAnswer)
{
    const struct { const char *what, *text; const char *err; const char *out; std::vector<std::string> opt; } cases[] = {
        {"empty characteristic line", "x\n\nx-1\n", "Bad file format (characteristic)\n", "", {}},
        {"blank characteristic line", "x\n \t\nx-1\n", "Bad file format (characteristic)\n", "", {}},
        {"missing characteristic line", "x\n", "Bad file format (characteristic)\n", "", {}},
        {"empty file", "", "", "Bad file format.\nBad file format (variable names).\n", {}},
        {"negative characteristic", "x\n-7\nx\n", "Bad file format (characteristic)\n", "", {}},
        {"genericity retries exhausted", "x,y\n0\nx^2-1,\ny^2-2\n", nullptr, "", {"-c", "0"}},
    };
    for (const auto &c : cases) {
        answer_folder f("format", c.text);
        const run_result r = run_tarvik(with({"-f", f.sys, "-o", f.out}, c.opt));
        EXPECT_EQ(r.status, 1) << c.what;
        if (c.err) {
            EXPECT_EQ(r.err, c.err) << c.what;
        }
        EXPECT_EQ(r.out, c.out) << c.what;
        f.expect_untouched(c.what);
    }
    // -o naming the input is refused before anything is written, and says why.
    answer_folder f("same", FF_SYSTEM);
    const run_result r = run_tarvik({"-f", f.sys, "-o", f.sys});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open output file: the output file is the input file\n");
    EXPECT_EQ(read_text_file(f.sys), FF_SYSTEM);
    f.expect_untouched("-o equal to -f");
}

TEST(Robustness, AnswerReplacesTheTargetOnlyAfterSuccess)
{
    answer_folder f("replace", FF_SYSTEM);
    const std::string answer = run_tarvik({"-f", f.sys}).out;
    ASSERT_EQ(answer.substr(0, 4), "[0, ");
    chmod(f.out.c_str(), 0640);
    run_result r = run_tarvik({"-f", f.sys, "-o", f.out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_text_file(f.out), answer);
    EXPECT_EQ(entries(f.dir), (std::set<std::string>{"answer.txt", "sys.ms"}));
    struct stat st;
    ASSERT_EQ(stat(f.out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the answer keeps the mode of the file it replaces";

    // A new name is created by a successful run only.
    const std::string fresh = f.dir + "/new.txt";
    r = run_tarvik({"-f", f.sys, "-o", fresh, "-p", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(entries(f.dir), (std::set<std::string>{"answer.txt", "sys.ms"}));
    r = run_tarvik({"-f", f.sys, "-o", fresh});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_text_file(fresh), answer);

    // A device is written directly.
    r = run_tarvik({"-f", f.sys, "-o", "/dev/stdout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, answer);
}

// The input is a pipe that never delivers the system: the run waits there, staged, and
// is interrupted; the previous answer stays and the temporary file goes.
TEST(Robustness, InterruptedRunKeepsThePreviousAnswer)
{
    for (int sig : {SIGTERM, SIGINT}) {
        answer_folder f(sig == SIGTERM ? "term" : "int", FF_SYSTEM);
        const std::string fifo = f.dir + "/sys.ms";
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const pid_t pid = start_tarvik({"-f", fifo, "-o", f.out}, run_limits());
        // Let the start-up check open and close the pipe once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int fd = -1;
        while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(fd, 0);
        close(fd);
        while (entries(f.dir).size() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(entries(f.dir).size(), 3u) << "the answer is staged beside the target";
        kill(pid, sig);
        const run_result r = finish_tarvik(pid, 30);
        EXPECT_EQ(r.status, 128 + sig);
        f.expect_untouched(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    }
}

// Resource limits: the child runs with a limit and a timeout, so that a hang fails here.
TEST(Robustness, LimitsEndCleanly)
{
    const uint64_t MiB = 1 << 20;
    const struct {
        const char *what, *system;
        std::vector<std::string> opt;
        run_limits limits;
        bool needs_address_limit;
        int status; // -2: either 0 or 1, with a message for 1
        const char *err_has;
    } cases[] = {
        {"-t far above the machine over a prime field", FF_SYSTEM, {"-t", "100000"}, {0, 120, {}}, false, 0,
         "threads requested, using "},
        {"-t 65535 over the rationals", QQ_SYSTEM, {"-t", "65535"}, {0, 120, {}}, false, 0,
         "threads requested, using "},
        {"FLINT's pool under 512 MiB", "x\n0\nx-1\n", {"-t", "8"}, {512 * MiB, 60, {}}, true, 0, ""},
        {"threads that cannot be created", "x\n0\nx-1\n", {"-t", "8"}, {40 * MiB, 60, {}}, true, -2, ""},
        {"a GMP allocation beyond the limit", "x,y\n0\nx-1,\ny-1\n", {"-p", "2000000000"},
         SANITIZER_BUILD ? run_limits{0, 120, {"ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=64"}}
                         : run_limits{160 * MiB, 60, {}},
         false, 1, "Out of memory: could not allocate "},
    };
    for (const auto &c : cases) {
        if (SANITIZER_BUILD && c.needs_address_limit) continue;
        answer_folder f("limits", c.system);
        const std::string expected = run_tarvik({"-f", f.sys}).out;
        const run_result r = run_tarvik_limited(with({"-f", f.sys, "-o", f.out}, c.opt), c.limits);
        ASSERT_NE(r.status, TIMED_OUT) << c.what;
        if (c.status == -2) {
            EXPECT_TRUE(r.status == 0 || r.status == 1) << c.what << ": status " << r.status;
        } else {
            EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        }
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.what << ": " << r.err;
        if (r.status == 0) {
            EXPECT_EQ(read_text_file(f.out), expected) << c.what;
        } else {
            EXPECT_FALSE(r.err.empty()) << c.what;
            f.expect_untouched(c.what);
        }
    }
}

// A separating linear form needs more field elements than there are solutions: the
// failure text is followed by one line saying so, and only then.
TEST(Robustness, TinyFieldsSayWhyTheFormsFail)
{
    const std::string failure = "\n=====> Computation failed <=====\n";
    const struct { const char *text; const char *c; const char *line; } cases[] = {
        {"x,y\n2\nx^2+x,\ny^2+y\n", "2", "The field has 2 elements: too few for a linear form that separates the solutions.\n"},
        {"x,y\n2\nx^2+x,\ny^2+y\n", "0", "The field has 2 elements: too few for a linear form that separates the solutions.\n"},
        {"x,y\n3\nx^3-x,\ny^3-y\n", "2", "The field has 3 elements: too few for a linear form that separates the solutions.\n"},
        {"x,y\n5\nx^2-1,\ny^2-1\n", "0", ""},
        {"x,y\n0\nx^2-1,\ny^2-2\n", "0", ""},
    };
    for (const auto &c : cases) {
        answer_folder f("tiny", c.text);
        const run_result r = run_tarvik({"-f", f.sys, "-c", c.c});
        EXPECT_EQ(r.status, 1) << c.text;
        const size_t at = r.err.find(failure);
        ASSERT_NE(at, std::string::npos) << c.text;
        const std::string advice = "\"-c2\" which is the default.\n";
        const size_t end = r.err.find(advice, at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(r.err.substr(end + advice.size()), c.line) << c.text << " -c " << c.c;
    }
}
