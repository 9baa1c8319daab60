// Runs the built program with pipes for its streams (no terminal), as a GUI
// would. Linux-only test code.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
    std::string out;
    std::string err;  // each standard logger's date prefix replaced by "<date> "
    int status = -1;  // exit status; -1 when the program did not exit normally
};

// True when `line` starts with "YYYY/MM/DD HH:MM:SS ".
bool hasDatePrefix(const std::string& line) {
    const std::string shape = "0000/00/00 00:00:00 ";  // '0': any digit
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool ok = shape[i] == '0' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

std::string markDates(const std::string& text) {
    std::string marked;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        marked += hasDatePrefix(line) ? "<date> " + line.substr(20) : line;
        start = end;
    }
    return marked;
}

Outcome runProgram(const std::vector<std::string>& words, const char* program = SORVIK_BINARY) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) ADD_FAILURE() << "pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& w : argvText) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, SORVIK_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome r;
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn: " << rc;
        return r;
    }
    // Both pipes are drained together so neither can fill and stall the child.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = markDates(r.err);
    return r;
}

const std::string Banner = "sorvik version:  1.3.3\n";
const std::vector<std::string> Login = {"-p", "colab", "-u", "me", "--password", "hunter2"};

std::vector<std::string> withLogin(std::vector<std::string> words) {
    words.insert(words.end(), Login.begin(), Login.end());
    return words;
}

TEST(Program, ParseFailuresEndWithTheMessageTwice) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string message;
    };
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
    const std::string listing = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(r.err, Banner + "<date> Cannot parse args: " + listing);

    // The program name is cut at forward slashes only.
    EXPECT_TRUE(runProgram({"-?"}, "C:\\tools\\sorvik.exe").out.starts_with("Usage:\n  C:\\tools\\sorvik.exe [OPTIONS]\n"));
    EXPECT_TRUE(runProgram({"/h"}, "/usr/local/bin/sorvik").out.starts_with(head));
}

TEST(Program, DebugLinesThenTheCommand) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string world;
        std::string fatal;
    };
    const Case cases[] = {
        {"empty world stays empty", withLogin({"-w", "", "--cmd="}), "", "Unknown command: []"},
        {"command case matters", withLogin({"--cmd", "Run-Katago", "analyze"}), "https://w.test/world.json",
         "Unknown command: [Run-Katago]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = c.words;
        if (!c.world.empty()) words.insert(words.end(), {"--world", c.world});
        Outcome r = runProgram(words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, Banner + "DEBUG the world is: " + c.world + "\nDEBUG Platform: [colab] User: [me]\n<date> " +
                             c.fatal + "\n");
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
    }
    // Without a world option the built-in one is reported.
    Outcome r = runProgram(withLogin({"--cmd=x"}));
    EXPECT_NE(r.err.find("DEBUG the world is: https://"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/world.json\n"), std::string::npos) << r.err;
}

TEST(Program, AnyBytesEndInAMessage) {
    std::vector<std::string> many(5000, "w");
    many.insert(many.end(), {"-p", "\xff\xfe", "--x\x80\xc3", std::string(100000, '-')});
    const std::vector<std::string> cases[] = {
        many,
        {"-\xc3", "x"},
        {"--\xff=\"\\"},
        withLogin({"--kata-name", "\"\\xZZ\"", "--cmd", "\x01\x02"}),
        withLogin({"--cmd", std::string(100000, 'c')}),
    };
    for (const auto& words : cases) {
        Outcome r = runProgram(words);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with(Banner)) << r.err.substr(0, 200);
        EXPECT_NE(r.err.find("<date> "), std::string::npos) << r.err.substr(0, 200);
    }
}

}  // namespace
