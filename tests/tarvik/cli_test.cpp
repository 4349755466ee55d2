// The program as a user meets it: answers, messages and exit statuses.
#include "run_tarvik.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// Runs the program with argument lists through run_tarvik and compares its exit status, stdout and
// stderr with expected text. Small systems are written to temporary files by system_file, whose
// returned path goes straight into the arguments, while larger reference systems and their bases
// are read from under DATA. Many tests are tables of argument lists walked by one loop, so a new
// case is usually one more row. Expected answers are compared byte for byte where the output is
// fixed, and by a fragment where other text may surround the message.
static const std::string DATA = TARVIK_TEST_DATA;

// Tests that pass the same name inside a loop count on each write replacing the previous content,
// and on the run that reads the file having ended before the next write.
static std::string system_file(const std::string &name, const std::string &text)
{
    const std::string p = temp_path(name);
    write_text_file(p, text);
    return p;
}

// The reference help comes from the program itself, so the usage cases check that the same text
// appears everywhere, while a few fragments of it are pinned separately.
static std::string help_text()
{
    return run_tarvik({"-h"}).out;
}

TEST(CommandLine, HelpAndUsageErrors)
{
    const std::string help = help_text();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    ASSERT_EQ(help.rfind("\ntarvik library for polynomial system solving\n", 0), 0u);
    EXPECT_NE(help.find("-u UHT   Number of steps after which the\n"), std::string::npos);
    // The literal is split after \xb6 because a hex escape takes in every hex digit that follows,
    // and the b of "bner" is one. The two bytes are the UTF-8 form of o with diaeresis.
    EXPECT_NE(help.find("without re-computing a Gr\xc3\xb6" "bner basis\n"), std::string::npos);
    const std::string sys = system_file("h.ms", "x\n7\nx\n");
    // A help request gives status 0 wherever -h stands, even beside an unknown option. Without -h,
    // a missing -f is what gets reported, even when the option given is unknown. An unknown option
    // or a missing value counts as invalid usage once a file is named.
    const struct { std::vector<std::string> args; int status; std::string err; bool help; } cases[] = {
        {{}, 1, "No given file\n", true},
        {{"-Z"}, 1, "No given file\n", true},
        {{"-Z", "-h"}, 0, "", true},
        {{"-h", "-Z"}, 0, "", true},
        {{"-f", sys, "-g", "2", "-h"}, 0, "", true},
        {{"-f", sys, "-Z"}, 1, "Invalid usage\n", true},
        {{"-f", sys, "-t"}, 1, "Invalid usage\n", true},
    };
    for (auto &c : cases) {
        const run_result r = run_tarvik(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.help) {
            EXPECT_EQ(r.out, help);
        }
        // Just the tail of stderr is compared, so a complaint about the option itself may come
        // before the program's own message.
        if (!c.err.empty()) {
            EXPECT_GE(r.err.size(), c.err.size());
            EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
        } else {
            // Stderr need not be empty here, since a row may combine -h with an unknown option.
            EXPECT_EQ(r.err.find("Invalid usage"), std::string::npos);
        }
    }
}

TEST(CommandLine, FileChecks)
{
    const std::string sys = system_file("f.ms", "x,y\n65521\nx-y,\ny^2-1\n");
    // Read before any run: opening the output for writing would truncate the system when -o names
    // the same file.
    const std::string before = read_text_file(sys);
    // The system file exists in the second row, yet giving it with -F alone still ends in "not
    // found", and -F does not make up for a bad -f path in the third.
    const struct { std::vector<std::string> args; std::string err; } cases[] = {
        {{"-f", "/nonexistent/sys.ms", "-g", "2"}, "Input file not found.\n"},
        {{"-F", sys, "-g", "2"}, "Input file not found.\n"},
        {{"-f", "/nonexistent/sys.ms", "-F", sys, "-g", "2"}, "Input file not found.\n"},
        {{"-f", sys, "-g", "2", "-o", "/nonexistent/dir/out.txt"}, "Cannot open output file\n"},
        {{"-f", sys, "-g", "2", "-o", sys}, "Cannot open output file: the output file is the input file\n"},
    };
    for (auto &c : cases) {
        const run_result r = run_tarvik(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_text_file(sys), before) << "the input must survive -o naming it";
}

TEST(CommandLine, BadSystemFiles)
{
    // A null err or an empty out means that stream is not checked, not that it must be silent. Two
    // of the messages are expected on stdout. 2147483648 is 2^31, the first value outside the
    // accepted range.
    const struct { const char *text; const char *err; const char *out; } cases[] = {
        {"x,x\n7\nx\n", "Duplicate variable name x in input file.\n", ""},
        {"x\n-5\nx\n", "Bad file format (characteristic)\n", ""},
        {"x\n2147483648\nx\n", "Warning: characteristic must be 0 or < 2^31\n", ""},
        {"", nullptr, "Bad file format."},
        {"x y\n7\nx\n", nullptr, "Bad file format (variable names).\n"},
        {"x\n7\n2x\n", "polynomial 1", ""},
    };
    for (auto &c : cases) {
        const run_result r = run_tarvik({"-f", system_file("bad.ms", c.text), "-g", "2"});
        EXPECT_EQ(r.status, 1) << c.text;
        if (c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.text << " gave " << r.err;
        }
        if (*c.out) {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << c.text << " gave " << r.out;
        }
    }
}

// The change of ordering takes primes up to 1518500212; the run refuses a larger one at
// once, with no genericity retry, while a basis (-g) takes any prime below 2^31.
TEST(CommandLine, PrimeAboveTheChangeOfOrderingBound)
{
    // 1518500213 is one above the bound, so an off-by-one in the comparison would show.
    const std::string refusal =
        "Prime 1518500213 is too large.\nOne needs to use updated linear algebra fglm functions\n";
    const std::string sys = system_file("big.ms", "x,y\n1518500213\nx*y-1,\nx^2-y\n");
    const struct { std::vector<std::string> args; int status; std::string err; } cases[] = {
        {{"-f", sys}, 1, refusal},
        {{"-f", sys, "-c", "0"}, 1, refusal},
        {{"-f", sys, "-c", "2", "-t", "4"}, 1, refusal},
        {{"-f", sys, "-P", "1"}, 1, refusal},
        {{"-f", sys, "-g", "2"}, 0, ""},
    };
    for (auto &c : cases) {
        const run_result r = run_tarvik(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.size();
        // Equality, not a search: a retry that printed the refusal a second time would fail here.
        EXPECT_EQ(r.err, c.err);
        if (c.status) {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(CommandLine, CompositeCharacteristicIsAFailure)
{
    // 65535 = 3 * 5 * 17 * 257 is odd and well below 2^31, so it has to be refused for being
    // composite, not for its size.
    const run_result r = run_tarvik({"-f", system_file("c.ms", "x,y\n65535\nx*y-1,\nx^2-y\n"), "-g", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Field characteristic not valid.\n"), std::string::npos);
    EXPECT_EQ(r.out, "");
}

TEST(CommandLine, SmallCharacteristicWarning)
{
    const std::string warning = "Warning: characteristic is too low for choosing \nprobabilistic linear algebra\n"
                                "\t linear algebra option set to 2\n";
    // The threshold is 2^15 = 32768, the first value without the warning. Neither 32767 = 7 * 31 *
    // 151 nor 32768 is prime, so the exit status is left unchecked and the warning alone is looked
    // for.
    const struct { const char *p; bool warned; } cases[] = {{"32767", true}, {"32768", false}, {"251", true}};
    for (auto &c : cases) {
        const std::string sys = system_file("w.ms", std::string("x\n") + c.p + "\nx\n");
        const run_result r = run_tarvik({"-f", sys, "-g", "2", "-l", "44"});
        EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned) << c.p;
    }
}

static const std::string HEADER_65521 = "#for variable order x, y\n#w.r.t. grevlex monomial ordering\n";

TEST(CommandLine, GoldenBasesModuloPrimes)
{
    // Coefficients are printed as residues from 0 to p-1, so -1 appears as 65520, 250 or
    // 1073741826. Modulo 251 the inverse of 3 is 84 (3 * 84 = 252), hence 3xy - 1 becomes xy - 84,
    // printed as xy + 167. The last system contains x and x+1, so its basis is 1, and its lead
    // ideal prints as an empty list.
    const std::string sys16 = system_file("g16.ms", "x,y\n65521\nx-y,\ny^2-1\n");
    const std::string sys8 = system_file("g8.ms", "x,y\n251\n3*x*y-1,\nx^2-y\n");
    const std::string sys32 = system_file("g32.ms", "x,y\n1073741827\nx*y-1,\nx^2-y\n");
    const std::string unit = system_file("g1.ms", "x,y\n65521\nx,\nx+1\n");
    const struct { std::vector<std::string> args; std::string out; } cases[] = {
        {{"-f", sys16, "-g", "2"},
         "#Reduced Groebner basis for input in characteristic 65521\n" + HEADER_65521 +
             "#consisting of 2 elements:\n[1*x^1+65520*y^1,\n1*y^2+65520]:\n"},
        {{"-f", sys16, "-g", "1"},
         "#Lead ideal for input in characteristic 65521\n" + HEADER_65521 +
             "#consisting of 2 elements:\n[x^1,\ny^2]:\n"},
        {{"-f", sys16, "-g", "7"},
         "#Reduced Groebner basis for input in characteristic 65521\n" + HEADER_65521 +
             "#consisting of 2 elements:\n[1*x^1+65520*y^1,\n1*y^2+65520]:\n"},
        {{"-f", sys8, "-g", "2"},
         "#Reduced Groebner basis for input in characteristic 251\n#for variable order x, y\n"
         "#w.r.t. grevlex monomial ordering\n#consisting of 3 elements:\n"
         "[1*y^2+167*x^1,\n1*x^1*y^1+167,\n1*x^2+250*y^1]:\n"},
        {{"-f", sys32, "-g", "2", "-t", "4"},
         "#Reduced Groebner basis for input in characteristic 1073741827\n#for variable order x, y\n"
         "#w.r.t. grevlex monomial ordering\n#consisting of 3 elements:\n"
         "[1*y^2+1073741826*x^1,\n1*x^1*y^1+1073741826,\n1*x^2+1073741826*y^1]:\n"},
        {{"-f", unit, "-g", "2"},
         "#Reduced Groebner basis for input in characteristic 65521\n" + HEADER_65521 +
             "#consisting of 1 elements:\n[1]:\n"},
        {{"-f", unit, "-g", "1"},
         "#Lead ideal for input in characteristic 65521\n" + HEADER_65521 + "#consisting of 1 elements:\n[]:\n"},
        // Elimination of x: the basis of the block order, elements free of x last.
        {{"-f", sys32, "-g", "2", "-e", "1"},
         "#Reduced Groebner basis for input in characteristic 1073741827\n#for variable order x, y\n"
         "#w.r.t. grevlex monomial ordering\n#consisting of 2 elements:\n"
         "[1*y^3+1073741826,\n1*x^1+1073741826*y^2]:\n"},
    };
    for (auto &c : cases) {
        const run_result r = run_tarvik(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        // The same run again with -o: the file must hold exactly what stdout showed, and stdout
        // must stay empty. All cases share one output name, so an earlier answer has to be
        // replaced, not appended to.
        std::vector<std::string> with_o = c.args;
        const std::string out = temp_path("answer.txt");
        with_o.insert(with_o.end(), {"-o", out});
        const run_result ro = run_tarvik(with_o);
        EXPECT_EQ(ro.status, 0);
        EXPECT_EQ(ro.out, "");
        EXPECT_EQ(read_text_file(out), c.out);
    }
}

TEST(CommandLine, EliminationWithoutBasisOptionPrintsTheBasis)
{
    // From xy = 1 and x^2 = y follow x = y^2 and y^3 = 1, which are the two elements expected
    // below. Without -g the program warns, then computes this basis and still exits with 0.
    const std::string sys = system_file("e.ms", "x,y\n1073741827\nx*y-1,\nx^2-y\n");
    const run_result r = run_tarvik({"-f", sys, "-e", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: elim order not available for rational parametrizations\nComputing Groebner basis\n");
    EXPECT_NE(r.out.find("[1*y^3+1073741826,\n1*x^1+1073741826*y^2]:\n"), std::string::npos);
}

TEST(CommandLine, PrintedBasesMatchReferences)
{
    for (const char *name : {"katsura-6.p30", "cyclic-5.p8", "eco-8.p16", "noon-5.p30"}) {
        const std::vector<std::string> want = reference_lines(DATA + "/gb/" + name + ".gb");
        // Holds the single-thread output, so the 8-thread run must match it byte for byte, header
        // included, beyond having the reference elements.
        std::string first;
        for (const char *threads : {"1", "8"}) {
            const run_result r = run_tarvik({"-f", DATA + "/systems/" + name + ".ms", "-g", "2", "-t", threads});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(answer_elements(r.out), want) << name << " -t " << threads;
            if (first.empty()) first = r.out;
            EXPECT_EQ(r.out, first);
        }
    }
}

TEST(CommandLine, OverallTimeBlockOnlyWhenVerbose)
{
    const std::string sys = system_file("v.ms", "x,y\n65521\nx-y,\ny^2-1\n");
    EXPECT_EQ(run_tarvik({"-f", sys, "-g", "2"}).err.find("tarvik overall time"), std::string::npos);
    const run_result r = run_tarvik({"-f", sys, "-g", "2", "-v", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("tarvik overall time  "), std::string::npos);
}

TEST(CommandLine, OptionClampsBehaveAsTheirBounds)
{
    const std::string sys = system_file("cl.ms", "x,y\n65521\nx-y,\ny^2-1\n");
    const std::string plain = run_tarvik({"-f", sys, "-g", "2"}).out;
    // Each pair is added to a plain -g 2 run and must leave the answer unchanged. This shows that
    // the value is accepted, not which bound it is moved to. The -O path does not exist, yet
    // unlike a bad -o path it does not stop the run.
    const std::vector<std::vector<std::string>> same = {
        {"-e", "-2"}, {"-q", "4"}, {"-q", "-1"}, {"-c", "5"}, {"-i", "9"}, {"-p", "-3"}, {"-r", "0"}, {"-R", "7"},
        {"-O", "/nonexistent/x"}, {"-s", "40"}, {"-t", "-2"}, {"-l", "43"},
    };
    for (auto &extra : same) {
        std::vector<std::string> args = {"-f", sys, "-g", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        const run_result r = run_tarvik(args);
        EXPECT_EQ(r.status, 0) << extra[0] << " " << extra[1];
        EXPECT_EQ(r.out, plain) << extra[0] << " " << extra[1];
    }
    // The first characters tell the routes apart: a printed basis begins with a # header, a
    // solving answer here with "[0, ".
    const run_result none = run_tarvik({"-f", sys, "-g", "-1"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out.substr(0, 4), "[0, ") << "-g -1 is -g 0: the solving route";
}

TEST(CommandLine, FailedWritesAreFailures)
{
    const std::string ff = system_file("wf.ms", "x,y\n65521\nx-y,\ny^2-1\n");
    const std::string qq = system_file("wq.ms", "x,y\n0\nx-y,\ny^2-2\n");
    // /dev/full opens normally but fails writes for lack of space, so the error can surface as
    // late as the flush of buffered output, and the exit status must still reflect it. The rows
    // cover a basis, solving modulo a prime, and solving in characteristic 0 with and without -P
    // 2.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-f", ff, "-g", "2"}, {"-f", ff}, {"-f", qq}, {"-f", qq, "-P", "2"}}) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"-o", "/dev/full"});
        const run_result r = run_tarvik(a);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot write the answer to /dev/full.\n");
    }
}
