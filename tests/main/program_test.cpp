// Runs the built program with pipes for its streams (no terminal), as a GUI
// would, and checks what it writes and how it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/build_config.hpp"
#include "program_runner.hpp"
#include "unknown_commands.hpp"

namespace {

using sorvik::testing::Outcome;

// The launch keeps its defaults of empty input and closeInput true, so the program finds its input
// already at the end.
Outcome runProgram(const std::vector<std::string>& words, const char* program = SORVIK_BINARY) {
    sorvik::testing::Launch launch;
    launch.words = words;
    launch.program = program;
    return sorvik::testing::RunProgram(launch);
}

// The expected error output is compared with this text exactly, so a change of the program's
// version has to be made here too.
const std::string Banner = "sorvik version:  1.3.3\n";
const std::vector<std::string> Login = {"-p", "colab", "-u", "me", "--password", "hunter2"};

// The login goes after the case's own words, so an option under test keeps its value next to it,
// and a stray word such as "analyze" stands before the login.
std::vector<std::string> withLogin(std::vector<std::string> words) {
    words.insert(words.end(), Login.begin(), Login.end());
    return words;
}

// The message comes once bare, right after the banner, and once more behind the date and "Cannot
// parse args: ". Standard output must stay empty, since a GUI reads its answers there.
TEST(Program, ParseFailuresEndWithTheMessageTwice) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string message;
    };
    // The last two cases carry a complete login, so the missing-flags message cannot hide the
    // fault being tried. "--Platform" stands beside a valid "-p", which shows that option names
    // are matched by case.
    const Case cases[] = {
        {"no words at all", {},
         "the required flags `/p, /platform', `/password' and `/u, /username' were not specified"},
        {"bad number", withLogin({"--refresh-interval", "1e3"}),
         "invalid argument for flag `/refresh-interval' (expected int): parsing \"1e3\": invalid syntax"},
        {"unknown option", withLogin({"--Platform", "colab"}), "unknown flag `Platform'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = runProgram(c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, Banner + c.message + "\n<date> Cannot parse args: " + c.message + "\n");
    }
}

TEST(Program, HelpGoesToStandardOutputAndEndsWithStatusOne) {
    // Missing required options are not reported beside help.
    Outcome r = runProgram({"--help"});
    EXPECT_EQ(r.status, 1);
    const std::string head = "Usage:\n  sorvik [OPTIONS]\n\nApplication Options:\n";
    const std::string tail = "  /h, /help                Show this help message\n";
    ASSERT_TRUE(r.out.starts_with(head)) << r.out;
    ASSERT_TRUE(r.out.ends_with(tail + "\n")) << r.out;
    // Standard output ends in two newlines, the listing's own and one more. Cutting one character
    // leaves the text as the log line carries it, with a single newline at the end.
    const std::string listing = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(r.err, Banner + "<date> Cannot parse args: " + listing);

    // The program name is cut at forward slashes only.
    EXPECT_TRUE(runProgram({"-?"}, "C:\\tools\\sorvik.exe").out.starts_with("Usage:\n  C:\\tools\\sorvik.exe [OPTIONS]\n"));
    // This is the counterpart to the backslash path: "/usr/local/bin/sorvik" is shortened to
    // "sorvik", so the usage head is the same as before. "-?" and "/h" also serve as further
    // spellings of the help option.
    EXPECT_TRUE(runProgram({"/h"}, "/usr/local/bin/sorvik").out.starts_with(head));
}

TEST(Program, DebugLinesThenTheCommand) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string world;
        std::string fatal;
    };
    // An explicit empty -w must be reported as empty and not be replaced by the built-in address.
    // "--cmd=" likewise gives an empty name, shown as "[]".
    const Case cases[] = {
        {"empty world stays empty", withLogin({"-w", "", "--cmd="}), "", "Unknown command: []"},
        {"command case matters", withLogin({"--cmd", "Run-Katago", "analyze"}), "https://w.test/world.json",
         "Unknown command: [Run-Katago]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = c.words;
        // An empty world in the table means that no --world is added; the first case has already
        // passed its own "-w".
        if (!c.world.empty()) words.insert(words.end(), {"--world", c.world});
        Outcome r = runProgram(words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, Banner + "DEBUG the world is: " + c.world + "\nDEBUG Platform: [colab] User: [me]\n<date> " +
                             c.fatal + "\n");
        // The exact comparison above implies this, but a failure here says directly that the
        // password reached the log.
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
    }
    // Without a world option the built-in one is reported.
    Outcome r = runProgram(withLogin({"--cmd=x"}));
    // The built-in address depends on the build, so its scheme and its ending are checked and not
    // the host between them.
    EXPECT_NE(r.err.find("DEBUG the world is: https://"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/world.json\n"), std::string::npos) << r.err;
}

// Built without a world URL of its own, the program asks for -w instead
// of looking up a host on a reserved domain.
TEST(Program, NoWorldBuiltInAsksForIt) {
    if (sorvik::main::BuildHasWorld) GTEST_SKIP() << "built with a world URL: " << sorvik::main::BuildDefaultWorld;
    const std::string ask =
        "<date> ERROR no world document is built into this sorvik: give -w URL, the world document's address that "
        "your notebook provider gives you\n";
    struct Case {
        const char* command;
        std::string fatal;
    };
    const Case cases[] = {
        {"run-katago", "Failed to run katago.failed_do_request"},
        {"query-server", "Failed to query server.failed_do_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A proxy that would see any request: nothing listens there.
        sorvik::testing::Launch l;
        l.words = withLogin({"--cmd", c.command});
        // Both spellings are set, so the proxy applies whichever of them is read. A request sent
        // through it would fail with an error other than the expected text.
        l.env = {{"HTTPS_PROXY", "http://127.0.0.1:9"}, {"https_proxy", "http://127.0.0.1:9"}};
        Outcome r = sorvik::testing::RunProgram(l);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, Banner + "DEBUG the world is: " + sorvik::main::BuildDefaultWorld +
                             "\nDEBUG Platform: [colab] User: [me]\n" + ask + "<date> " + c.fatal + "\n");
    }
}

TEST(Program, UnknownCommandsAreNamed) {
    for (const auto& c : sorvik::testing::UnknownCommands) {
        SCOPED_TRACE(c.command);
        // Joining name and value with '=' passes them as one word, so even an empty name would
        // stay the option's value. The explicit world makes the log independent of the build.
        Outcome r = runProgram(withLogin({"--cmd=" + std::string(c.command), "--world", "https://w.test/world.json"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, Banner + "DEBUG the world is: https://w.test/world.json\nDEBUG Platform: [colab] User: "
                                  "[me]\n<date> " + c.message + "\n");
    }
}

TEST(Program, AnyBytesEndInAMessage) {
    // This tries sheer volume along with bytes that are not valid UTF-8. The strings of 100000
    // characters stay under Linux's limit of 128 KiB for a single argument, above which the spawn
    // itself would fail.
    std::vector<std::string> many(5000, "w");
    many.insert(many.end(), {"-p", "\xff\xfe", "--x\x80\xc3", std::string(100000, '-')});
    const std::vector<std::string> cases[] = {
        many,
        {"-\xc3", "x"},
        {"--\xff=\"\\"},
        withLogin({"--kata-name", "\"\\xZZ\"", "--cmd", "\x01\x02"}),
        withLogin({"--cmd", std::string(100000, 'c')}),
    };
    // Which message comes out is left open. The test asks for status 1, the banner first and a
    // dated line somewhere, which a crash would not give: a program killed by a signal has status
    // -1 here.
    for (const auto& words : cases) {
        Outcome r = runProgram(words);
        EXPECT_EQ(r.status, 1);
        // A failure prints the first 200 bytes, as the message may repeat a very long argument.
        EXPECT_TRUE(r.err.starts_with(Banner)) << r.err.substr(0, 200);
        EXPECT_NE(r.err.find("<date> "), std::string::npos) << r.err.substr(0, 200);
    }
}

}  // namespace
