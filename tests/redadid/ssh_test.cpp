#include "redadid/ssh.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <future>
#include <optional>
#include <random>
#include <vector>

#include "fixtures/ssh/ssh_server.hpp"
#include "os/console.hpp"
#include "support/bomb.hpp"
#include "support/log_capture.hpp"
#include "support/memory_stream.hpp"
#include "support/temp_dir.hpp"

// Thread starts refused on purpose: the n-th from now fails (0: none).
std::atomic<int> refuseThreadStart{0};
// Answers true for exactly one call, the one that brings the counter from 1 to 0. With the counter
// at 2, the first call returns false and leaves 1, the second returns true and leaves 0, and later
// calls return false without changing it.
extern "C" bool sorvik_test_refuse_thread() {
    int n = refuseThreadStart.load();
    // A failed exchange reloads n, so the loop tries again with the current value. Two threads
    // asking at the same moment therefore cannot take the same count, and one refusal is never
    // given twice.
    while (n > 0 && !refuseThreadStart.compare_exchange_weak(n, n - 1)) {
    }
    // n still holds the value from before the decrement, hence the comparison with 1 and not with
    // 0.
    return n == 1;
}

namespace sorvik::redadid {
namespace {

using namespace std::chrono_literals;

using fixtures::Exec;
using fixtures::SshServer;
using fixtures::SshServerOptions;
using testsupport::LogCapture;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;
using testsupport::FailingWriter;
using testsupport::ScriptedReader;
using testsupport::StringReader;

class RemoteTest : public ::testing::Test {
protected:
    // The login that the tests use throughout; the password has a text of its own so that a test
    // can search the log for it.
    model::SSHOptions optionsFor(const SshServer& server) {
        return {"127.0.0.1", server.Port(), "player", "correct horse"};
    }
    // The environment points at the fixture's members and owns none of them, so it must not be
    // used after the test body's fixture is gone. A test that needs other streams replaces the
    // pointers in its own copy.
    RemoteEnv env() {
        RemoteEnv e;
        e.input = &noInput;
        e.output = &out;
        e.errors = &err;
        // Host keys go into the test's temporary folder, which keeps the user's own known-hosts
        // file out of the run and makes the server's key a new one.
        e.knownHostsPath = dir.Path("known_hosts");
        return e;
    }

    TempDir dir;
    // Tests that check the lines of a single case declare their own capture inside the loop, which
    // hides this one.
    LogCapture logs;
    StringReader noInput{""};
    testsupport::StringWriter out, err;
};

TEST_F(RemoteTest, RunSSHCopiesTheWholeOutputAndLogsTheCommand) {
    SshServerOptions o;
    // The short line after the long one shows whether the tail of the output survives the end of
    // the command.
    o.queryServerOutput = std::string(200000, 'q') + "\nlast line\n";
    SshServer server(o);
    testsupport::StringWriter output;
    // A status that holds a value is an error and an empty one is success, so EXPECT_FALSE here
    // means that the command succeeded.
    EXPECT_FALSE(RunSSH(optionsFor(server), "query-server", output, env()));
    EXPECT_EQ(output.Text(), o.queryServerOutput);
    // Matched byte for byte, spelling included: the logged text and this literal have to change
    // together.
    const std::string want =
        "DEBUG running equal commad: ssh -p " + std::to_string(server.Port()) + " player@127.0.0.1 query-server\n";
    const std::string text = logs.Text();
    EXPECT_NE(text.find(want), std::string::npos) << text;
    // The password must not show up in any line, not only in the one that tells the command.
    EXPECT_EQ(text.find("correct horse"), std::string::npos) << text;
}

// The SSH client says what happened through its settings; the lines are
// written here, once each.
TEST_F(RemoteTest, FirstContactAndUnansweredKeepAlivesAreLogged) {
    SshServerOptions o;
    // The server answers once and then goes quiet with the connection still open, so only the
    // unanswered keep-alives can end the run.
    o.handler = [](Exec& e) {
        e.WriteStdout("= \n\n");
        e.Freeze();
    };
    SshServer server(o);
    RemoteEnv e = env();
    // At 200 ms between keep-alives, three unanswered ones pass in about a second instead of
    // holding up the suite.
    e.tune = [](ssh::Settings& st) { st.keepAliveInterval = 200ms; };
    testsupport::StringWriter output, errors;
    StringReader input("");
    core::Status st = RunKatago(optionsFor(server), "engine", input, output, errors, true, e);
    ASSERT_TRUE(st);
    const std::string where = "127.0.0.1:" + std::to_string(server.Port());
    const std::string text = logs.Text();
    const std::string contact = "ssh: first contact with " + where + ": recorded its host key ssh-ed25519 SHA256:";
    const std::size_t at = text.find(contact);
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts the end of the contact line: the newline at its close, the path before it and the four
    // characters of " in " before that. With a path of 10 characters and the newline at 100, the
    // cut starts at 86 and takes 15 characters, the newline being the last.
    EXPECT_EQ(text.substr(text.find('\n', at) - e.knownHostsPath.size() - 4, e.knownHostsPath.size() + 5),
              " in " + e.knownHostsPath + "\n")
        << text;
    EXPECT_NE(text.find("ERROR ssh: " + where + " stopped answering (3 keep-alives unanswered)\n"), std::string::npos)
        << text;
}

// The relay end to end: what goes in, what comes out of each stream, how
// the run ends and what the server saw.
TEST_F(RemoteTest, Relay) {
    // The bytes FF FE are not valid UTF-8, and FF is also the byte that opens a compressed frame,
    // so this text shows whether the relay alters or misreads what it should only pass on.
    const std::string gtp = std::string("name\nplay b \xFF\xFE\n") + "quit\n";
    const std::string answers = std::string("= name\n\n= play b \xFF\xFE\n\n") + "= \n\n";
    SshServerOptions failingEngine;
    // An engine that says something on both streams and then fails: the two texts must arrive
    // apart, and the exit status must become the run's error.
    failingEngine.handler = [](Exec& e) {
        e.WriteStdout("= \n\n");
        e.WriteStderr("cannot load model\n");
        e.ExitStatus(1);
    };
    // The rows are filled by position and leave out trailing members that keep their defaults, so
    // a new member belongs at the end or every row shifts.
    struct Case {
        const char* name;
        SshServerOptions server;
        const char* cmd;
        bool raw;
        std::string input;
        bool failingOutput = false;  // every write of the output fails
        std::string output;          // what reaches the output
        bool framed = false;         // the output is still in frames: decoded here to compare
        std::string errors = "";
        const char* error = nullptr;  // nullptr: the run succeeds
        bool eofReceived = false;     // the server saw the input end
    } const cases[] = {
        {"raw bytes pass unchanged", {}, "run-katago", true, gtp, false, answers},
        {"frames come out inflated", {}, "run-katago --compress", false, gtp, false, answers},
        {"raw mode leaves frames as they are", {}, "run-katago --compress", true, gtp, false, answers, true},
        {"input ending ends the engine", {}, "run-katago", false, "name\n", false, "= name\n\n", false, "", nullptr,
         true},
        {"engine error output and status", failingEngine, "run-katago", false, "", false, "= \n\n", false,
         "cannot load model\n", "Process exited with status 1"},
        // A failed output write keeps the session going: all input is taken.
        {"failed output write", {}, "run-katago --compress", false, "name\nversion\nquit\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshServer server(c.server);
        StringReader input(c.input);
        testsupport::StringWriter output, errors;
        FailingWriter failing("write /dev/stdout: broken pipe");
        // The cast gives both arms of the conditional the common base type; the two writer classes
        // alone have none that the compiler would pick.
        core::Writer& out = c.failingOutput ? static_cast<core::Writer&>(failing) : output;
        core::Status st = RunKatago(optionsFor(server), c.cmd, input, out, errors, c.raw, env());
        if (c.error) {
            ASSERT_TRUE(st);
            EXPECT_EQ(st->message, c.error);
        } else {
            // The message is evaluated only when the check fails, that is, when the status does
            // hold an error to read.
            EXPECT_FALSE(st) << st->message;
        }
        if (c.framed) {
            // The text must differ from the plain answers first, or a relay that had inflated the
            // frames in raw mode would go unnoticed; decoding it afterwards must then give the
            // answers back.
            EXPECT_NE(output.Text(), c.output);
            StringReader framed(output.Text());
            testsupport::StringWriter decoded;
            PumpOutput(framed, decoded, /*useRawData=*/false);
            EXPECT_EQ(decoded.Text(), c.output);
        } else {
            EXPECT_EQ(output.Text(), c.output);
        }
        EXPECT_EQ(errors.Text(), c.errors);
        // The server must have received the whole input in every row, also in the one whose output
        // writes all fail.
        EXPECT_EQ(server.Connections().at(0).input, c.input);
        if (c.eofReceived) {
            EXPECT_TRUE(server.Connections().at(0).eofReceived);
        }
    }
}

// What the GUI's side of a relay holds, watched by the test as it grows:
// a writer that is no sink, so that the relay writes it from a thread of
// its own, as it writes standard output on Windows.
class WatchedWriter final : public core::Writer {
public:
    using core::Writer::Write;
    // Copies the bytes, as the span is only lent for the call, and wakes the waiting test after
    // each piece. It never reports an error, so the relay has no reason to stop writing.
    core::Status Write(std::span<const char> data) override {
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(data.data(), data.size());
        largest_ = std::max(largest_, data.size());
        changed_.notify_all();
        return std::nullopt;
    }
    // Waits until `size` bytes are in or `marker` is; the text so far.
    std::string WaitFor(std::size_t size, std::string_view marker) {
        // There is no time limit here: when an answer is held back, it is the marker, written by
        // the engine as its pause ends, that lets the wait finish.
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [&] { return text_.size() >= size || text_.find(marker) != std::string::npos; });
        return text_;
    }
    // The size of the biggest single write so far, which shows how the relay cuts up a long
    // answer.
    std::size_t Largest() {
        std::lock_guard<std::mutex> lock(mu_);
        return largest_;
    }

private:
    // Guards the text and the largest size, which the relay's thread changes while the test reads
    // them.
    std::mutex mu_;
    std::condition_variable changed_;
    std::string text_;
    std::size_t largest_ = 0;
};

// The engine pauses after each answer with the connection and the input
// open (the payload engine; a pause that ends says so): every answer must
// be whole before, written in pieces of at most 4096 bytes.
TEST_F(RemoteTest, AnswersArriveThroughAWriterThreadWhileTheEngineIsSilent) {
    SshServerOptions o;
    o.payloadEngine = true;
    SshServer server(o);
    // The sizes lie on both sides of the 4096-byte piece: 4097 leaves a single byte for a second
    // write, the easiest one to hold back.
    const std::vector<std::string> commands = {"payload 1",       "payload 4097", "payload 65000", "payload 1048576",
                                               "frames",          "kata-genmove_analyze b interval 10"};
    struct Case {
        const char* name;
        const char* cmd;
        bool raw;
    } const cases[] = {{"framed", "run-katago --compress", false}, {"plain", "run-katago", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int gui[2];
        ASSERT_EQ(pipe2(gui, O_CLOEXEC), 0);
        os::DescriptorInput input(gui[0]);
        WatchedWriter output;
        testsupport::StringWriter errors;
        // The task uses the input, output and errors by reference. They are declared before the
        // future, whose destructor waits for the task, so they outlive it on an early return too.
        auto run = std::async(std::launch::async,
                              [&] { return RunKatago(optionsFor(server), c.cmd, input, output, errors, c.raw, env()); });
        std::string want;
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            // Grows over the whole session, because the writer keeps all the text: after the
            // second command it is the first two answers in a row, and its length is what the wait
            // counts up to.
            want += fixtures::PayloadAnswer(command);
            const std::string line = command + "\n";
            ASSERT_EQ(write(gui[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
            const std::string got = output.WaitFor(want.size(), fixtures::PauseOver);
            EXPECT_EQ(got.find(fixtures::PauseOver), std::string::npos) << "held until the engine wrote again";
            if (got != want) {
                ADD_FAILURE() << "the answers differ";
                break;
            }
        }
        // Must come before the result is asked for: the relay runs until its input ends, and while
        // this end is open get() would wait on it.
        close(gui[1]);  // the GUI goes
        EXPECT_FALSE(run.get());
        EXPECT_LE(output.Largest(), 4096u);
        // Closed only once the run is over, as the system may hand a freed descriptor number to
        // the next file while the relay still polls it.
        close(gui[0]);
    }
}

TEST(PumpOutput, WritesBytesThatComeWithACondition) {
    struct Case {
        const char* name;
        bool raw;
        core::ReadResult last;
        std::string log;
    } const cases[] = {
        {"end of stream", true, core::ReadResult::End(), ""},
        {"read error", true, core::ReadResult::Failure({"stream reset"}), "ERROR failed to read from buffer, stream reset\n"},
        {"read error, decoded", false, core::ReadResult::Failure({"stream reset"}),
         "ERROR failed to read from buffer, stream reset\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        // The second read delivers bytes and its condition together. A pump that looked at the
        // condition first would lose "= second".
        ScriptedReader r({{"= first\n\n", core::ReadResult::Bytes(0)}, {"= second\n\n", c.last}});
        testsupport::StringWriter w;
        PumpOutput(r, w, c.raw);
        EXPECT_LE(r.maxAsk, 4096u);
        EXPECT_EQ(w.Text(), "= first\n\n= second\n\n");
        std::string text = logs.Text();
        if (c.log.empty()) {
            EXPECT_EQ(text, "");
        } else {
            // Only the tail is compared, since other text stands before the level in a log line.
            // The size is checked first because the subtraction below is unsigned and would wrap
            // on a shorter text.
            ASSERT_GE(text.size(), c.log.size());
            EXPECT_EQ(text.substr(text.size() - c.log.size()), c.log);
        }
    }
}

// A frame the decoder drops for its size costs the GUI an answer: one
// ERROR line says so the first time, and the run goes on.
TEST(PumpOutput, SaysOnceThatAnOversizedFrameWasDropped) {
    const std::string bomb = testsupport::ZeroBomb(65);
    // A frame is the byte FF, the compressed length in four bytes with the lowest first, then the
    // compressed data. A length of 300 would be written as 2C 01 00 00.
    const std::string frame = "\xff" + std::string{static_cast<char>(bomb.size()), static_cast<char>(bomb.size() >> 8),
                                                    static_cast<char>(bomb.size() >> 16), static_cast<char>(bomb.size() >> 24)} +
                              bomb;
    LogCapture logs;
    // Plain text stands before, between and after two such frames: the text shows that the pump
    // finds its place again after each, and the second frame that the line is not logged twice.
    StringReader r("= a\n\n" + frame + "= b\n\n" + frame + "= c\n\n");
    testsupport::StringWriter w;
    PumpOutput(r, w, /*useRawData=*/false);
    EXPECT_EQ(w.Text(), "= a\n\n= b\n\n= c\n\n");
    // The first number is the frame's compressed length, the second the bound on what it may
    // inflate to.
    EXPECT_EQ(logs.Messages(), "ERROR dropped a compressed frame of " + std::to_string(bomb.size()) +
                                   " bytes: it inflates to more than the bound of 67108864 bytes\n");
}

TEST_F(RemoteTest, UploadChecksBeforeConnecting) {
    namespace fs = std::filesystem;
    SshServer server;
    // A folder with the right ending, so that the name alone cannot get it past the check.
    fs::create_directories(dir.Path("x.cfg"));
    auto make = [&](const std::string& name, std::size_t size) {
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are in
        // the file before its path is returned.
        std::ofstream(dir.Path(name), std::ios::binary) << std::string(size, 'k');
        return dir.Path(name);
    };
    struct Case {
        const char* name;
        std::string path;
        const char* error;
        std::string log;
    } const cases[] = {
        {"missing path", dir.Path("nothing.cfg"), "file_not_found",
         "ERROR config file not found: " + dir.Path("nothing.cfg") + "\n"},
        {"directory", dir.Path("x.cfg"), "file_not_found", "ERROR config file not found: " + dir.Path("x.cfg") + "\n"},
        {"capital ending", make("A.CFG", 10), "invalid_file_extension", "ERROR config file name must ends with .cfg\n"},
        {"no dot", make("cfg", 10), "invalid_file_extension", "ERROR config file name must ends with .cfg\n"},
        {"at the limit", make("big.cfg", 102400), "file_too_large",
         "ERROR config file: " + dir.Path("big.cfg") + " is too large: 102400\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so that the comparison below covers the complete log of
        // one refused upload.
        LogCapture logs;
        core::Status st = RunSCP(optionsFor(server), c.path, env());
        ASSERT_TRUE(st);
        EXPECT_EQ(st->message, c.error);
        EXPECT_EQ(testsupport::WithoutDate(logs.Text()), c.log) << "one line";
    }
    EXPECT_EQ(server.Connections().size(), 0u);
}

// Each accepted upload ends about 3 s after its bytes, when the server
// sees end-of-input; the uploads run side by side.
TEST_F(RemoteTest, UploadSendsBytesThenCommandThenEndOfInput) {
    namespace fs = std::filesystem;
    SshServer server;
    fs::create_directories(dir.Path("dir"));
    std::string text;
    // One byte under the refused size of 102400, making this the largest file accepted. The
    // five-byte cycle mixes in newlines and FF, which a transfer in text mode or a frame decoder
    // would disturb.
    for (int i = 0; i < 102399; ++i) text.push_back(static_cast<char>("abc\n\xff"[i % 5]));
    struct Case {
        std::string path;
        std::string content;
        std::string name;
    } const cases[] = {
        {dir.Path("dir/analysis.cfg"), "maxVisits = 500\n", "analysis.cfg"},
        {dir.Path("largest.cfg"), text, "largest.cfg"},
        {dir.Path("empty.cfg"), "", "empty.cfg"},
        {dir.Path(".cfg"), "x", ".cfg"},
    };
    std::vector<std::future<core::Status>> runs;
    for (const Case& c : cases) {
        std::ofstream(c.path, std::ios::binary) << c.content;
        // The path is copied into the task, as the loop moves on to the next case while the task
        // is still running.
        runs.push_back(std::async(std::launch::async, [&, path = c.path] { return RunSCP(optionsFor(server), path, env()); }));
    }
    for (auto& r : runs) {
        core::Status st = r.get();
        EXPECT_FALSE(st) << st->message;
    }
    auto uploads = server.Uploads();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uploads[c.name], c.content);
        bool seen = false;
        for (const auto& rec : server.Connections()) {
            // The command carries the bare file name: dir/analysis.cfg is sent as "scp-config
            // analysis.cfg", whereas the log line checked at the end shows the local path in full.
            if (rec.command != "scp-config " + c.name) continue;
            seen = true;
            // Everything must have arrived before the command was requested, not merely by the end
            // of the session.
            EXPECT_EQ(rec.bytesBeforeExec, c.content);
            ASSERT_TRUE(rec.eofAt && rec.execAt);
            // An empty file sends no data and so has no last arrival; its pause is counted from
            // the command instead.
            auto from = c.content.empty() ? *rec.execAt : *rec.lastDataAt;
            auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(*rec.eofAt - from).count();
            // The pause is about 3000 ms: the lower bound allows 100 ms for clock and scheduling
            // differences, the upper one 1500 ms for a busy machine. Data at 10.00 s and end of
            // input at 13.05 s give 3050, which passes.
            EXPECT_GE(gap, 2900);
            EXPECT_LT(gap, 4500);
        }
        // For empty.cfg an upload that never came could look the same as an empty one, so the
        // command itself must have been found.
        EXPECT_TRUE(seen);
    }
    EXPECT_NE(logs.Text().find("DEBUG running scp command: scp-config " + dir.Path("dir/analysis.cfg") + "\n"),
              std::string::npos);
}

TEST_F(RemoteTest, UploadReturnsWhenTheCommandEndsFirst) {
    SshServerOptions o;
    o.handler = [](Exec& e) { e.ExitStatus(0); };
    SshServer server(o);
    std::ofstream(dir.Path("quick.cfg")) << "a = 1\n";
    auto start = Clock::now();
    EXPECT_FALSE(RunSCP(optionsFor(server), dir.Path("quick.cfg"), env()));
    // Two seconds lie below the pause of about three that an upload otherwise makes before ending
    // its input, so sitting out that pause fails here.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// After every operation, failed or not, the client closes its TCP
// connection itself: the stand-in sees the FIN before it would close.
TEST_F(RemoteTest, EveryOperationClosesItsConnection) {
    SshServer server;
    SshServerOptions refusing;
    refusing.rejectChannel = true;
    SshServer refuser(refusing);
    std::ofstream(dir.Path("small.cfg")) << "a = 1\n";
    struct Case {
        const char* name;
        SshServer* server;
        std::function<core::Status(const model::SSHOptions&)> op;
        bool wantError;
    } const cases[] = {
        {"RunSSH", &server, [&](const model::SSHOptions& o) { return RunSSH(o, "query-server", out, env()); }, false},
        {"RunKatago", &server,
         [&](const model::SSHOptions& o) {
             StringReader input("name\nquit\n");
             return RunKatago(o, "run-katago", input, out, err, false, env());
         },
         false},
        {"RunSCP", &server, [&](const model::SSHOptions& o) { return RunSCP(o, dir.Path("small.cfg"), env()); }, false},
        {"wrong password", &server,
         [&](model::SSHOptions o) {
             // The options are taken by value in this row, so the wrong password stays in this
             // copy.
             o.Password = "wrong";
             return RunSSH(o, "query-server", out, env());
         },
         true},
        {"refused channel", &refuser, [&](const model::SSHOptions& o) { return RunSSH(o, "query-server", out, env()); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the operation, this count is also the index of the connection it will open:
        // after two earlier ones, the new one is at(2), and the wait below is for three ended
        // connections.
        const std::size_t n = c.server->Connections().size();
        core::Status st = c.op(optionsFor(*c.server));
        // An expected error that did not come fails this check with an empty status, so the
        // message is read only when there is one.
        EXPECT_EQ(static_cast<bool>(st), c.wantError) << (st ? st->message : "");
        ASSERT_TRUE(c.server->WaitForTcpEnded(n + 1, 10s));
        EXPECT_TRUE(c.server->Connections().at(n).clientClosedTcp);
    }
}

// A transport that libssh can no longer read (bytes that are no packet,
// a packet over its size limit) ends every operation at once with one
// ERROR line naming the server and libssh's reason, and the connection
// closes; the GUI's input stays open throughout, as in a game. Before,
// the run went on polling a dead session until the server gave up.
TEST_F(RemoteTest, BrokenTransportEndsTheRunAtOnce) {
    // The seed is fixed, so every run sends the same bytes and a failure can be repeated.
    std::mt19937 random(17);
    std::string noise(64, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // Length 44 in clear (as AES-GCM sends it), then bytes that fail the
    // packet's authentication tag.
    std::string forged = std::string("\0\0\0\x2c", 4) + noise.substr(4);
    struct Fault {
        const char* name;
        std::function<void(Exec&)> cause;
        std::vector<std::string> reasons;  // libssh's text holds one of these
    } const faults[] = {
        {"64 random bytes", [&](Exec& e) { e.WriteRawBytes(noise); }, {"Packet len too high"}},
        {"bytes failing authentication", [&](Exec& e) { e.WriteRawBytes(forged); },
         {"Decryption error", "HMAC error"}},
        {"IGNORE of 300 KiB", [](Exec& e) { e.SendIgnore(300 * 1024); }, {"Packet len too high"}},
        {"exit-signal carrying 400 KiB", [](Exec& e) { e.ExitSignal("TERM", false, std::string(400 * 1024, 'm')); },
         {"Packet len too high"}},
    };
    std::ofstream(dir.Path("game.cfg")) << "maxVisits = 10\n";
    // One pipe serves all the runs, and its writing end is closed only after the loops. No
    // operation sees its input end, so the broken transport alone must stop it.
    int gui[2];
    ASSERT_EQ(pipe2(gui, O_CLOEXEC), 0);
    os::DescriptorInput input(gui[0]);
    struct Operation {
        const char* name;
        std::function<core::Status(const model::SSHOptions&, const RemoteEnv&)> run;
        std::string output;  // what came before the fault
    } const operations[] = {
        {"engine relay",
         [&](const model::SSHOptions& o, const RemoteEnv& e) {
             const std::string gtp = "name\n";
             // Each relay run puts in the one command that it will take out again, leaving the
             // pipe empty for the next. The few bytes fit in the pipe's buffer, so the write does
             // not wait for a reader.
             if (write(gui[1], gtp.data(), gtp.size()) != static_cast<ssize_t>(gtp.size())) return core::Fail("pipe");
             return RunKatago(o, "run-katago", input, *e.output, *e.errors, false, e);
         },
         "= name\n\n"},
        {"query-server", [](const model::SSHOptions& o, const RemoteEnv& e) { return RunSSH(o, "query-server", *e.output, e); },
         "server: ok\n"},
        {"upload", [&](const model::SSHOptions& o, const RemoteEnv& e) { return RunSCP(o, dir.Path("game.cfg"), e); }, ""},
    };
    for (const Fault& f : faults) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(f.name) + ", " + op.name);
            SshServerOptions o;
            o.handler = [&](Exec& e) {
                const std::string& c = e.Command();
                if (c == "query-server") {
                    e.WriteStdout("server: ok\n");
                } else {
                    (void)e.ReadInput();  // the GTP command, or the upload's bytes
                    if (c == "run-katago") e.WriteStdout("= name\n\n");
                }
                f.cause(e);
                // The server stays connected after the fault until the client's side ends. Closing
                // here would end the run by itself and hide a client that had not noticed the
                // fault.
                while (e.ReadInput()) {
                }
            };
            // Held by pointer so that a run that hangs can be ended by destroying its server.
            auto server = std::make_unique<SshServer>(o);
            LogCapture logs;
            testsupport::StringWriter output;
            RemoteEnv e = env();
            e.input = &input;
            e.output = &output;
            const model::SSHOptions where = optionsFor(*server);
            auto run = std::async(std::launch::async, [&] { return op.run(where, e); });
            if (run.wait_for(20s) != std::future_status::ready) {
                ADD_FAILURE() << "the run did not end";
                server.reset();  // the connection drops, and the run ends
            }
            core::Status st = run.get();
            ASSERT_TRUE(st);
            EXPECT_EQ(st->message, "wait: remote command exited without exit status or exit signal");
            EXPECT_EQ(output.Text(), op.output);
            // The server is gone if the run had to be forced to end, and the checks below need it.
            ASSERT_TRUE(server);
            const std::string text = logs.Messages();
            const std::string line = "ERROR ssh: connection to 127.0.0.1:" + std::to_string(server->Port()) + " broken: ";
            const std::size_t at = text.find(line);
            ASSERT_NE(at, std::string::npos) << text;
            // Searching on from just past the first match must find nothing, which proves a single
            // line.
            EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "one line: " << text;
            // The rest of the line after the prefix: with the line found at 10, a prefix of 40
            // characters and the newline at 70, it is the 20 characters from 50 on.
            const std::string reason = text.substr(at + line.size(), text.find('\n', at) - at - line.size());
            bool known = false;
            for (const std::string& r : f.reasons) known = known || reason.find(r) != std::string::npos;
            EXPECT_TRUE(known) << reason;
            ASSERT_TRUE(server->WaitForTcpEnded(1, 10s));
            EXPECT_TRUE(server->Connections().at(0).clientClosedTcp);
        }
    }
    close(gui[1]);
    close(gui[0]);
}

// A thread that cannot be had ends the operation with an error and an
// ERROR line, and the connection is still closed.
TEST_F(RemoteTest, ThreadThatCannotStartEndsTheRelay) {
    SshServer server;
    struct Case {
        const char* name;
        int refuse;  // which thread start fails
        const char* want;
    } const cases[] = {
        {"input pump", 1, "ssh: cannot start a thread: Resource temporarily unavailable"},
        {"output pump", 2, "cannot start a thread: Resource temporarily unavailable"},
        {"error output copy", 3, "ssh: cannot start a thread: Resource temporarily unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        const std::size_t n = server.Connections().size();
        StringReader input("name\nquit\n");
        testsupport::StringWriter output, errors;
        // Set right before the run and after the server is up, since the count applies to the next
        // thread starts that ask, whoever makes them.
        refuseThreadStart = c.refuse;
        core::Status st = RunKatago(optionsFor(server), "run-katago", input, output, errors, false, env());
        // Cleared at once: a run that started fewer threads than expected would otherwise leave a
        // refusal behind for a later test.
        refuseThreadStart = 0;
        ASSERT_TRUE(st);
        EXPECT_EQ(st->message, c.want);
        EXPECT_NE(logs.Text().find(std::string("ERROR ") + c.want + "\n"), std::string::npos) << logs.Text();
        ASSERT_TRUE(server.WaitForTcpEnded(n + 1, 10s));
        EXPECT_TRUE(server.Connections().at(n).clientClosedTcp);
        // No command reached the server, even when the third start was the one refused, so the
        // relay gets its threads before it asks for the engine.
        EXPECT_EQ(server.Connections().at(n).command, "") << "nothing ran";
    }
}

// The GUI's input stays open across an upload and the game that follows:
// the upload takes none of it, the game gets all of it, whether the loop
// polls the descriptor itself or a pump thread reads it.
TEST_F(RemoteTest, InputServesTheGameAfterAnUpload) {
    SshServer server;
    std::ofstream(dir.Path("game.cfg")) << "maxVisits = 10\n";
    struct Case {
        const char* name;
        bool pumped;
    } const cases[] = {{"descriptor polled by the loop", false}, {"pump thread", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        const std::string gtp = "name\nquit\n";
        // The commands are in the pipe before the upload starts, so an upload that read its input
        // would take them and the game's answers would be missing.
        ASSERT_EQ(write(p[1], gtp.data(), gtp.size()), static_cast<ssize_t>(gtp.size()));
        os::DescriptorInput descriptor(p[0]);
        // Declared after the descriptor it reads from, so it is also destroyed first on an early
        // return.
        std::optional<os::ReaderPump> pump;
        if (c.pumped) pump.emplace(descriptor);
        core::Reader& input = c.pumped ? static_cast<core::Reader&>(*pump) : descriptor;
        RemoteEnv e = env();
        e.input = &input;
        EXPECT_FALSE(RunSCP(optionsFor(server), dir.Path("game.cfg"), e));
        testsupport::StringWriter output, errors;
        EXPECT_FALSE(RunKatago(optionsFor(server), "run-katago", input, output, errors, false, e));
        EXPECT_EQ(output.Text(), "= name\n\n= \n\n");
        close(p[1]);  // the GUI goes; the pump's read returns
        // The pump goes before the reading end is closed, so that it is not left with a number the
        // system may give to another file.
        pump.reset();
        close(p[0]);
    }
}

}  // namespace
}  // namespace sorvik::redadid
