// Reconnecting in-process, with the settings shortened: a silent machine
// found by its unanswered keep-alives, and giving up once the window is
// over with the last attempt's error.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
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

// Input goes through a real pipe, written at gui[1] and read by the client at gui[0]. One test may
// play several games over it, since each game is read up to its quit.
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
        // The fixed seed makes the engine's choices repeatable, so a game with a loss can be
        // compared byte for byte with one without.
        o.engine = {"/usr/games/gnugo", "--mode", "gtp", "--seed", "7"};
        // Replaces the notebook of an earlier play, so its port and connection list belong to the
        // latest game only.
        notebook = std::make_unique<fixtures::Notebook>(o);
        // All 79 bytes are written before anything reads them; they fit in the pipe's buffer, so
        // the write doesn't block.
        EXPECT_EQ(write(gui[1], Game.data(), Game.size()), static_cast<ssize_t>(Game.size()));
        os::DescriptorInput input(gui[0]);
        testsupport::StringWriter output, errors;
        Client c = NewClient(Options{notebook->WorldURL(), notebook->Platform(), notebook->User(), notebook->Password()});
        // Must come before RunKatago, which does the reconnecting. The window set here is the one
        // in force: the give-up test expects 2500 ms in the log although ReconnectMinutes is 1.
        c.SetReconnectSettings(std::move(settings));
        RunKatagoOptions run;
        run.ReconnectMinutes = 1;
        core::Status st = c.RunKatago(run, {}, input, output, errors);
        out = output.Text();
        return st;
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

// The status carries the last attempt's error, not the loss that started the reconnecting.
TEST_F(ReconnectInProcess, GivesUpWhenTheWindowIsOverWithTheLastFailure) {
    fixtures::NotebookOptions o;
    o.drops = {EngineDrop{EngineDrop::How::Drop, 3, 0, false}};
    o.afterDrop = AfterDrop::Vanishes;
    ReconnectSettings s;
    s.backoff.window = 2500ms;  // attempts at 1 s and 3 s: the second is past it
    std::string out;
    core::Status st = play(o, s, out);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->message, "dial tcp 127.0.0.1:1: connect: connection refused");
    // Three whole answers came before the drop. Command 4 was never answered, and giving up adds
    // nothing in its place.
    EXPECT_EQ(out, "=1 \n\n=2 \n\n=3 \n\n");
    const std::string m = logs.Messages();
    EXPECT_NE(m.find("lost (closed without the engine's exit); reconnecting for up to 2500 ms\n"), std::string::npos)
        << m;
    EXPECT_NE(m.find("ssh: reconnect attempt 1 failed: dial tcp 127.0.0.1:1: connect: connection refused\n"),
              std::string::npos)
        << m;
    // The next attempt would fall at 3 s, after the 2.5 s window, so it must not be made or
    // logged.
    EXPECT_EQ(m.find("attempt 2"), std::string::npos) << m;
}

}  // namespace
}  // namespace sorvik::client
