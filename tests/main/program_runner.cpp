/*
 * Runs a program as a child with pipes on its three standard streams and collects what it writes;
 * it also gets reference answers from GNU Go and makes empty home folders for tests. RunProgram
 * prepares arguments and environment and spawns the child, then a single poll loop feeds the
 * input, drains both outputs and calls the launch's callbacks. Once both outputs have ended, the
 * child is waited for and its status taken.
 */
#include "program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/log_capture.hpp"

extern char** environ;

namespace sorvik::testing {
namespace {

// Merges through a map, so an extra value replaces an inherited one instead of standing beside it.
// An empty value stays in as `NAME=`, which is how a test blanks a variable.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv = *e;
        std::size_t eq = kv.find('=');
        if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

std::string GnuGoAnswers(const std::string& gnugo, const std::string& input) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("sorvik-gtp-" + std::to_string(getpid()));
    std::ofstream(file) << input;
    std::string cmd = gnugo + " --mode gtp --seed 7 < " + file.string();
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    fs::remove(file);
    return out;
}

std::filesystem::path FreshHome() {
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("sorvik-home-" + std::to_string(getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    return home;
}

Outcome RunProgram(const Launch& launch) {
    // Without this, writing to a program that has already ended would kill the test process; now
    // the write fails and the loop handles it.
    std::signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) ADD_FAILURE() << "pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The child must not keep a copy of its own input's write end, or it would never see that
    // input end.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }

    std::vector<std::string> argvText = {launch.program};
    argvText.insert(argvText.end(), launch.words.begin(), launch.words.end());
    std::vector<char*> argv;
    // The pointers go into the strings of argvText, so it must be complete before this loop and
    // outlive the spawn.
    for (std::string& w : argvText) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = environmentWith(launch.env);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, SORVIK_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Unless the parent drops its copies of the write ends, the reads below never reach the end of
    // the output.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome r;
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn: " << rc;
        return r;
    }
    // POLLOUT promises only some room, so a blocking write of a long input could stall while the
    // output goes unread.
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);

    // Output and error output are drained together, and the input written
    // as the program takes it, so no pipe can fill and stall either side.
    std::size_t written = 0;
    std::string input = launch.input;
    int in = inPipe[1];
    if (input.empty() && launch.closeInput) {
        close(in);
        in = -1;
    }
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {-1, POLLOUT, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    const int errFd = errPipe[0];
    bool errorsWait = launch.errorsReadFrom > 0;
    if (errorsWait) fds[1].fd = -1;
    const auto killAt = std::chrono::steady_clock::now() + std::chrono::seconds(launch.killAfterSeconds);
    bool killed = false;
    while (open > 0) {
        // poll skips a negative descriptor. The input is watched only while bytes are waiting, as
        // an idle writable pipe would make poll return at once, over and over.
        fds[2].fd = (in >= 0 && written < input.size()) ? in : -1;
        // The end of the output counts too, else a limit of SIZE_MAX would leave the error output
        // unread for good.
        if (errorsWait && (r.out.size() >= launch.errorsReadFrom || fds[0].fd < 0)) {
            fds[1].fd = errFd;
            errorsWait = false;
        }
        int timeout = -1;
        if (launch.killAfterSeconds > 0 && !killed) {
            // Rounded up: 0.4 ms left, rounded down, would give a timeout of 0 and a kill before
            // the time is over.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        const int ready = poll(fds, 3, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0 && timeout >= 0) {
            ADD_FAILURE() << "the program did not end within " << launch.killAfterSeconds << " s";
            // The loop goes on after the kill to collect what is still in the pipes; killed turns
            // the timeout off, so this happens once.
            kill(pid, SIGKILL);
            killed = true;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
                if (i == 0 && in >= 0 && launch.onOutput && launch.onOutput(pid, r.out)) {
                    close(in);
                    in = -1;
                }
                if (in >= 0 && launch.moreInput) input += launch.moreInput(r.out, r.err);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            ssize_t n = write(in, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // When the write fails for good, the rest is counted as written, so the loop stops
            // trying.
            if (n < 0 && errno != EAGAIN) written = input.size();
            if (written == input.size() && launch.closeInput) {
                close(in);
                in = -1;
            }
        }
    }
    int status = 0;
    // An input that is still open is closed only after the wait, so the program has to end without
    // seeing its input end.
    waitpid(pid, &status, 0);
    if (in >= 0) close(in);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = testsupport::MarkDates(r.err);
    return r;
}

}  // namespace sorvik::testing
