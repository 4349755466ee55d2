// Every tarvik command of the tutorial runs on its example with status 0, so the
// tutorial cannot drift from the program.
#include "run_tarvik.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

namespace {

const std::string SOURCE_ROOT = std::string(TARVIK_TEST_DATA) + "/../..";

bool file_exists(const std::string &path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// The commands: code lines (fenced or indented by four spaces) and inline code spans
// that begin with "tarvik ".
std::vector<std::string> tutorial_commands(const std::string &text)
{
    std::vector<std::string> cmds;
    std::stringstream ss(text);
    std::string line;
    bool fenced = false;
    while (std::getline(ss, line)) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        const size_t lead = line.find_first_not_of(' ');
        if (lead == std::string::npos) continue;
        const std::string body = line.substr(lead);
        if ((fenced || lead >= 4) && body.rfind("tarvik ", 0) == 0) {
            cmds.push_back(body);
            continue;
        }
        if (fenced) continue;
        // inline spans: text between two backquotes
        for (size_t open = line.find('`'); open != std::string::npos;) {
            const size_t close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            const std::string code = line.substr(open + 1, close - open - 1);
            if (code.rfind("tarvik ", 0) == 0) cmds.push_back(code);
            open = line.find('`', close + 1);
        }
    }
    return cmds;
}

// The arguments of a command, with the example files taken from the sources and every
// output file moved to a temporary directory.
std::vector<std::string> command_arguments(const std::string &cmd)
{
    std::stringstream ss(cmd);
    std::string word;
    std::vector<std::string> args;
    ss >> word;  // tarvik
    while (ss >> word) {
        if (!args.empty() && args.back() == "-o") word = temp_path(word);
        else if (word.rfind("examples/", 0) == 0) word = SOURCE_ROOT + "/" + word;
        args.push_back(word);
    }
    return args;
}

}  // namespace

TEST(Tutorial, EveryCommandRunsOnItsExample)
{
    const std::string path = SOURCE_ROOT + "/doc/tutorial.md";
    ASSERT_TRUE(file_exists(path)) << path;
    const std::vector<std::string> cmds = tutorial_commands(read_text_file(path));
    ASSERT_FALSE(cmds.empty());
    for (const std::string &cmd : cmds) {
        const std::vector<std::string> args = command_arguments(cmd);
        for (size_t i = 0; i + 1 < args.size(); i++) {
            if (args[i] == "-f") {
                EXPECT_TRUE(file_exists(args[i + 1])) << cmd;
            }
        }
        const run_result r = run_tarvik(args);
        EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
    }
}

TEST(Tutorial, HelpNamesTheTutorial)
{
    EXPECT_NE(run_tarvik({"-h"}).out.find("doc/tutorial.md"), std::string::npos);
}
