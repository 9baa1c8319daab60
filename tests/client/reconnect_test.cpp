// Reconnecting in-process, with the settings shortened: a silent machine
// found by its unanswered keep-alives, and the hostile machines and
// document servers that the window must bound.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>

#include "client/client.hpp"
#include "fixtures/notebook/notebook.hpp"
#include "os/console.hpp"
#include "support/log_capture.hpp"
#include "support/memory_stream.hpp"

namespace sorvik::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::EngineDrop;
using AfterDrop = fixtures::NotebookOptions::AfterDrop;

// The ids let the expected output show which commands were answered. The `quit` at the end is what
// finishes a run, as the pipe never reports end of input.
const std::string Game =
    "1 boardsize 9\n2 clear_board\n3 play black E5\n4 genmove white\n5 showboard\n6 quit\n";

using Clock = std::chrono::steady_clock;

// The GUI's side of the run, with the times two answers came: the last
// one before the loss (right after it, the machine drops) and the first
// refusal. Written by the run's tasks, read once the run is over.
class TimedGui final : public core::Writer {
public:
    explicit TimedGui(std::string beforeLoss) : beforeLoss_(std::move(beforeLoss)) {}
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override {
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(data.data(), data.size());
        const Clock::time_point now = Clock::now();
        if (!lossAt && text_.find(beforeLoss_) != std::string::npos) lossAt = now;
        if (!refusedAt && text_.find("\n?") != std::string::npos) refusedAt = now;
        return std::nullopt;
    }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mu_);
        return text_;
    }
    std::optional<Clock::time_point> lossAt, refusedAt;

private:
    mutable std::mutex mu_;
    std::string text_;
    std::string beforeLoss_;
};

class ReconnectInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        os::SetUpConsole();
        fixtures::UseTestEnvironment();
        home = fs::temp_directory_path() / ("sorvik-reconnect-" + std::to_string(getpid()));
        fs::remove_all(home);
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        ASSERT_EQ(pipe(gui), 0);
    }
    void TearDown() override {
        for (int fd : gui)
            if (fd >= 0) close(fd);
        fs::remove_all(home);
    }

    // Plays the game through a client with `settings`, the GUI's input a
    // pipe kept open as a GUI keeps it.
    core::Status play(fixtures::NotebookOptions o, ReconnectSettings settings, std::string& out) {
        testsupport::StringWriter output;
        core::Status st = play(std::move(o), std::move(settings), output);
        out = output.Text();
        return st;
    }
    core::Status play(fixtures::NotebookOptions o, ReconnectSettings settings, core::Writer& output) {
        o.engine = {"/usr/games/gnugo", "--mode", "gtp", "--seed", "7"};
        notebook = std::make_unique<fixtures::Notebook>(o);
        EXPECT_EQ(write(gui[1], Game.data(), Game.size()), static_cast<ssize_t>(Game.size()));
        os::DescriptorInput input(gui[0]);
        testsupport::StringWriter errors;
        Client c = NewClient(Options{notebook->WorldURL(), notebook->Platform(), notebook->User(), notebook->Password()});
        c.SetReconnectSettings(std::move(settings));
        RunKatagoOptions run;
        run.ReconnectMinutes = 1;
        return c.RunKatago(run, {}, input, output, errors);
    }

    fs::path home;
    // The -1 marks a descriptor not opened, so TearDown skips it if pipe() failed in SetUp.
    int gui[2] = {-1, -1};
    std::unique_ptr<fixtures::Notebook> notebook;
    testsupport::LogCapture logs;
};

// The first, undisturbed game supplies the expected output. The second freezes after three answers
// and must give the GUI the same text.
TEST_F(ReconnectInProcess, ASilentMachineIsFoundByItsKeepAlivesAndTheGameGoesOn) {
    std::string want;
    {
        fixtures::NotebookOptions plain;
        ReconnectSettings s;
        s.backoff.window = 1min;
        ASSERT_FALSE(play(plain, s, want));
        // Makes sure the undisturbed game got as far as the board; otherwise two equally short
        // outputs could pass as equal.
        ASSERT_NE(want.find("=5 \n"), std::string::npos) << want;
    }
    fixtures::NotebookOptions o;
    o.drops = {EngineDrop{EngineDrop::How::Freeze, 3, 0, false}};
    ReconnectSettings s;
    s.backoff.window = 1min;
    s.backoff.firstWaits = {100ms};
    // With three keep-alives unanswered at 200 ms apart, the silence is noticed in well under a
    // few seconds.
    s.keepAliveInterval = 200ms;
    std::string out;
    logs.Clear();
    EXPECT_FALSE(play(o, s, out)) << logs.Text();
    EXPECT_EQ(out, want);
    // The port is read only after play, which makes the notebook it belongs to.
    const std::string address = "127.0.0.1:" + std::to_string(notebook->Machine().Port());
    EXPECT_NE(logs.Messages().find("ssh: connection to " + address + " lost (" + address +
                                   " stopped answering (3 keep-alives unanswered)); reconnecting for up to 1 minute\n"),
              std::string::npos)
        << logs.Text();
    // The frozen connection and the one that replaced it: the first attempt succeeded.
    EXPECT_EQ(notebook->Machine().Connections().size(), 2u);
}

TEST_F(ReconnectInProcess, GivesUpWhenTheWindowIsOverWithTheLastFailure) {
    fixtures::NotebookOptions o;
    o.drops = {EngineDrop{EngineDrop::How::Drop, 3, 0, false}};
    o.afterDrop = AfterDrop::Vanishes;
    ReconnectSettings s;
    s.backoff.window = 2500ms;  // attempts at 1 s and 3 s: the second goes at the end instead
    std::string out;
    core::Status st = play(o, s, out);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->message, "dial tcp 127.0.0.1:1: connect: connection refused");
    const std::string why = " could not reach the engine at 127.0.0.1:1 for N s: "
                            "dial tcp 127.0.0.1:1: connect: connection refused\n\n";
    EXPECT_EQ(std::regex_replace(out, std::regex(" for [0-9]+ s: "), " for N s: "),
              "=1 \n\n=2 \n\n=3 \n\n?4" + why + "?5" + why + "?6" + why);
    const std::string m = logs.Messages();
    EXPECT_NE(m.find("lost (closed without the engine's exit); reconnecting for up to 2500 ms\n"), std::string::npos)
        << m;
    EXPECT_NE(m.find("ssh: reconnect attempt 1 failed: dial tcp 127.0.0.1:1: connect: connection refused\n"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("ssh: reconnect attempt 2 failed: dial tcp 127.0.0.1:1: connect: connection refused\n"),
              std::string::npos)
        << m;
    EXPECT_EQ(m.find("attempt 3"), std::string::npos) << m;
}

// Machines and document servers that would keep the run going past its
// window, or end it early: each run ends at the window's end, not before
// and not much after, with the GUI's waiting commands answered "?" and
// why before the run returns, and one window for the whole outage.
TEST_F(ReconnectInProcess, HostileServersEndTheRunAtTheWindowsEnd) {
    struct Case {
        const char* name;
        AfterDrop after;
        EngineDrop later;       // every run-katago after the first
        std::string lastError;  // as the GUI's answers give it
        std::string logged;
        std::vector<std::string> movedEngine = {};
    };
    const Case cases[] = {
        {"a machine that refuses every attempt: the last one is at the end", AfterDrop::Vanishes, {},
         "dial tcp 127.0.0.1:1: connect: connection refused", "failed: dial tcp 127.0.0.1:1"},
        // The restore has three answers (boardsize, clear_board, the play).
        {"a machine that resets each session right after the restore", AfterDrop::Stays,
         EngineDrop{EngineDrop::How::Reset, 3, 0, false}, "", "failed: lost again before the game went on"},
        {"a document server that accepts and never answers", AfterDrop::DocumentsHang, {}, "failed_do_request",
         "failed: failed_do_request"},
        {"a machine whose engine takes the restore and never answers", AfterDrop::Moves, {}, "",
         "failed: the run at 127.0.0.1:", {"/bin/sh", "-c", "exec cat >/dev/null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::NotebookOptions o;
        o.drops = {EngineDrop{EngineDrop::How::Drop, 3, 0, false}};
        o.laterDrops = c.later;
        o.afterDrop = c.after;
        o.movedEngine = c.movedEngine;
        ReconnectSettings s;
        s.backoff.window = 3s;
        s.backoff.firstWaits = {200ms, 400ms};
        s.backoff.laterWait = 1s;
        TimedGui gui("=3 \n\n");
        logs.Clear();
        core::Status st = play(o, s, gui);
        const Clock::time_point returned = Clock::now();
        ASSERT_TRUE(st) << logs.Text();
        if (!c.lastError.empty()) {
            EXPECT_EQ(st->message, c.lastError);
        }
        const std::string out = gui.Text();
        const std::string port = std::to_string(c.after == AfterDrop::Vanishes ? 1 : notebook->Moved().Port());
        const std::string why = " could not reach the engine at 127.0.0.1:" + port + " for ";
        EXPECT_TRUE(out.starts_with("=1 \n\n=2 \n\n=3 \n\n?4" + why)) << out;
        EXPECT_NE(out.find("\n\n?5" + why), std::string::npos) << out;
        EXPECT_NE(out.find("\n\n?6" + why), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with(c.lastError + "\n\n")) << out;
        ASSERT_TRUE(gui.lossAt && gui.refusedAt);
        // The loss is found a moment after the last answer; the answers go
        // once the last attempt, begun at the window's end, is over.
        EXPECT_GE(*gui.refusedAt - *gui.lossAt, s.backoff.window);
        EXPECT_LE(returned - *gui.lossAt, s.backoff.window + 3s);
        const std::string m = logs.Messages();
        EXPECT_NE(m.find(c.logged), std::string::npos) << m;
        EXPECT_EQ(m.find("reconnecting for up to"), m.rfind("reconnecting for up to")) << m;
        EXPECT_LE(notebook->Machine().Connections().size(), 8u) << m;
    }
}

}  // namespace
}  // namespace sorvik::client
