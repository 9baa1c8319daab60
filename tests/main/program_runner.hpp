#pragma once

// Runs the built program the way a GUI starts an engine: pipes for its three
// streams, no terminal. Linux-only test code.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sorvik::testing {

struct Outcome {
    std::string out;
    std::string err;  // each standard logger's date prefix replaced by "<date> "
    int status = -1;  // exit status; -1 when the program did not exit normally
};

struct Launch {
    std::vector<std::string> words;
    const char* program = SORVIK_BINARY;  // argv[0]; the binary run is always SORVIK_BINARY
    std::string input;                     // written to the program's standard input
    // false: the input stays open after `input` until the program ends, as a
    // GUI keeps it; true: it is closed once written.
    bool closeInput = true;
    std::map<std::string, std::string> env;  // set (or, with an empty value, kept) over the test's environment
    // Called with the program's pid and all its output so far whenever
    // more output came, while the input is still open; true closes it.
    std::function<bool(int pid, const std::string& out)> onOutput;
    // Called with all its output and error output so far whenever more of
    // either came, while the input is still open; what it returns is
    // written to the input next.
    std::function<std::string(const std::string& out, const std::string& err)> moreInput;
    // The error output is read only once the output holds this many bytes
    // (SIZE_MAX: once the output has ended), as by a GUI that does not
    // read it for a while, or never (its pipe fills).
    std::size_t errorsReadFrom = 0;
    // Killed after this long (0: never); its status is then -1.
    int killAfterSeconds = 0;
};

Outcome RunProgram(const Launch& launch);

// The answers of GNU Go at `gnugo` to `input`, run here without sorvik,
// with the seed the remote engines use (7).
std::string GnuGoAnswers(const std::string& gnugo, const std::string& input);

inline const char* const GnuGo = "/usr/games/gnugo";

// A short game as a GUI plays it.
inline const std::string Game =
    "name\nversion\nboardsize 9\nclear_board\nkomi 6.5\nplay black E5\ngenmove white\n"
    "play black C3\ngenmove white\ngenmove black\nshowboard\nquit\n";

// An empty home folder for the running test, named after it.
std::filesystem::path FreshHome();

}  // namespace sorvik::testing
