#include "ssh/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/memory_stream.hpp"
#include "fixtures/ssh/ssh_server.hpp"
#include "os/socket.hpp"
#include "ssh/rejection.hpp"
#include "ssh/test_support.hpp"

namespace sorvik::ssh {
namespace {

using fixtures::Exec;
using fixtures::SshServer;
using fixtures::SshServerOptions;
using testing::LogCapture;
using testing::TempDir;
using core::StringReader;

// Never ends and never delivers: the input of a command that ignores it.
class SilentReader final : public core::Reader {
public:
    core::ReadResult Read(std::span<char>) override {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return released_; });
        return core::ReadResult::End();
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

class FailingWriter final : public core::Writer {
public:
    using core::Writer::Write;
    core::Status Write(std::span<const char>) override { return core::Fail("write: broken pipe"); }
};

class ClientTest : public ::testing::Test {
protected:
    Settings settingsFor(const SshServer& server, const SshServerOptions& o = {}) {
        Settings s;
        s.host = "127.0.0.1";
        s.port = server.Port();
        s.user = o.user;
        s.password = o.password;
        s.knownHostsPath = dir.Path("known_hosts");
        return s;
    }

    // A logged-in connection with its session open, for tests that drive
    // the session themselves.
    void openSession(const SshServer& server, DialResult& d, NewSessionResult& ns) {
        d = Dial(settingsFor(server));
        ASSERT_FALSE(d.error) << d.error->message;
        ns = d.client->NewSession();
        ASSERT_FALSE(ns.error) << ns.error->message;
    }

    struct Outcome {
        core::Status error;
        std::string out, err;
    };
    // One connection, one command with the given input.
    Outcome run(const Settings& s, const std::string& cmd, core::Reader* input = nullptr) {
        Outcome o;
        DialResult d = Dial(s);
        if (d.error) return {d.error, "", ""};
        NewSessionResult ns = d.client->NewSession();
        if (ns.error) return {ns.error, "", ""};
        core::StringWriter out, err;
        ns.session->SetStdout(out);
        ns.session->SetStderr(err);
        if (input) ns.session->SetStdin(*input);
        o.error = ns.session->Run(cmd);
        ns.session->Close();
        d.client->Close();
        o.out = out.Text();
        o.err = err.Text();
        return o;
    }

    TempDir dir;
    LogCapture logs;
};

TEST_F(ClientTest, CommandEndsAsTheServerReports) {
    SshServerOptions o;
    o.handler = [](Exec& e) {
        const std::string& c = e.Command();
        e.WriteStdout("out of " + c + "\n");
        e.WriteStderr("err of " + c + "\n");
        if (c == "ok") e.ExitStatus(0);
        if (c == "status 2") e.ExitStatus(2);
        if (c == "kill") e.ExitSignal("KILL", false, "");
        if (c == "term") e.ExitSignal("TERM", true, "terminated by the host");
        if (c == "odd signal") e.ExitSignal("WINCH", false, "");
        if (c == "status 0 and signal") {
            e.ExitStatus(0);
            e.ExitSignal("KILL", false, "");
        }
    };
    SshServer server(o);
    struct Case {
        const char* cmd;
        const char* want;  // nullptr: no error
    } const cases[] = {
        {"ok", nullptr},
        {"status 2", "Process exited with status 2"},
        {"kill", "Process exited with status 137 from signal KILL"},
        {"term", "Process exited with status 143 from signal TERM. Reason was: terminated by the host"},
        {"odd signal", "Process exited with status 128 from signal WINCH"},
        {"status 0 and signal", nullptr},
        {"neither", "wait: remote command exited without exit status or exit signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        Outcome got = run(settingsFor(server), c.cmd);
        if (c.want == nullptr) {
            EXPECT_FALSE(got.error) << got.error->message;
        } else {
            ASSERT_TRUE(got.error);
            EXPECT_EQ(got.error->message, c.want);
        }
        EXPECT_EQ(got.out, std::string("out of ") + c.cmd + "\n");
        EXPECT_EQ(got.err, std::string("err of ") + c.cmd + "\n");
    }
    for (const auto& rec : server.Connections()) EXPECT_TRUE(rec.otherRequests.empty());
}

TEST_F(ClientTest, LoginFailuresListTheMethodsTried) {
    struct Case {
        const char* name;
        bool offerPassword;
        const char* tried;
    } const cases[] = {
        {"wrong password", true, "[none password]"},
        {"no password method", false, "[none]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshServerOptions o;
        o.offerPassword = c.offerPassword;
        SshServer server(o);
        Settings s = settingsFor(server, o);
        s.password = "wrong";
        DialResult d = Dial(s);
        ASSERT_TRUE(d.error);
        EXPECT_EQ(d.error->message, std::string("ssh: handshake failed: ssh: unable to authenticate, attempted methods ") +
                                        c.tried + ", no supported methods remain");
        ASSERT_EQ(server.Connections().size(), 1u);
        std::vector<std::string> want{"none"};
        if (c.offerPassword) want.push_back("password");
        EXPECT_EQ(server.Connections()[0].authMethods, want);
    }
}

// libssh's server side refuses with code 1 and no message, whatever it
// is asked; the other codes are covered on libssh's client-side text.
TEST_F(ClientTest, RefusedChannelNamesTheReason) {
    SshServerOptions o;
    o.rejectChannel = true;
    SshServer server(o);
    DialResult d = Dial(settingsFor(server));
    ASSERT_FALSE(d.error) << d.error->message;
    NewSessionResult ns = d.client->NewSession();
    ASSERT_TRUE(ns.error);
    EXPECT_EQ(ns.error->message, "ssh: rejected: administratively prohibited ()");
}

TEST(ChannelOpenError, ReasonCodes) {
    struct Case {
        const char* libssh;
        const char* want;
    } const cases[] = {
        {"Channel opening failure: channel 43 error (1) no sessions today",
         "ssh: rejected: administratively prohibited (no sessions today)"},
        {"Channel opening failure: channel 43 error (2) x", "ssh: rejected: connect failed (x)"},
        {"Channel opening failure: channel 43 error (3) x", "ssh: rejected: unknown channel type (x)"},
        {"Channel opening failure: channel 43 error (4) x", "ssh: rejected: resource shortage (x)"},
        {"Channel opening failure: channel 43 error (77) x", "ssh: rejected: unknown reason 77 (x)"},
        {"Socket error: disconnected", "ssh: Socket error: disconnected"},
    };
    for (const Case& c : cases) EXPECT_EQ(ChannelOpenError(c.libssh), c.want) << c.libssh;
}

TEST_F(ClientTest, DroppedConnectionKeepsOutputSentBeforeIt) {
    SshServerOptions o;
    o.handler = [](Exec& e) {
        e.WriteStdout("partial answer\n");
        e.DropConnection();
    };
    SshServer server(o);
    Outcome got = run(settingsFor(server), "engine");
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->message, "wait: remote command exited without exit status or exit signal");
    EXPECT_EQ(got.out, "partial answer\n");
}

TEST_F(ClientTest, HostKeyRecordedOnFirstContactAndCheckedAfter) {
    SshServer server;
    Settings s = settingsFor(server);
    s.knownHostsPath = dir.Path("home/.ssh/known_hosts");
    const std::string where = "127.0.0.1:" + std::to_string(server.Port());

    ASSERT_FALSE(run(s, "query-server").error);
    std::string first = logs.Text();
    EXPECT_NE(first.find(where), std::string::npos) << first;
    EXPECT_NE(first.find("ssh-ed25519 SHA256:"), std::string::npos) << first;
    EXPECT_NE(first.find(s.knownHostsPath), std::string::npos) << first;
    std::ifstream stored(s.knownHostsPath);
    std::string line;
    std::getline(stored, line);
    EXPECT_NE(line.find(server.HostKeyLine()), std::string::npos) << line;

    Outcome second = run(s, "query-server");
    EXPECT_FALSE(second.error);
    EXPECT_EQ(logs.Text(), first) << "a known host is not announced again";

    server.ChangeHostKey();
    DialResult d = Dial(s);
    ASSERT_TRUE(d.error);
    const std::string& msg = d.error->message;
    EXPECT_EQ(msg.rfind("ssh: handshake failed: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(where), std::string::npos) << msg;
    EXPECT_NE(msg.find(s.knownHostsPath), std::string::npos) << msg;
    EXPECT_EQ(server.Connections().back().authMethods.size(), 0u) << "no password sent to a changed host";
}

// libssh reads escapes such as %d (the home folder) in the known-hosts
// path; the file must be the one named, whatever its name holds.
TEST_F(ClientTest, KnownHostsFileIsReadAndWrittenAtThePathGiven) {
    for (const std::string name : {"100%", "%d", "%%u", "two words", "jo\xc3\xbc\xc3\xa9ur \xe6\xa3\x8b", "%"}) {
        SCOPED_TRACE(name);
        SshServer server;
        const std::size_t logged = logs.Text().size();
        Settings s = settingsFor(server);
        s.knownHostsPath = dir.Path(name + "/known_hosts");
        ASSERT_FALSE(run(s, "query-server").error);
        const std::string said = logs.Text().substr(logged);
        EXPECT_NE(said.find("recorded its host key"), std::string::npos) << said;
        EXPECT_NE(said.find(s.knownHostsPath), std::string::npos) << said;
        std::ifstream stored(std::filesystem::u8path(s.knownHostsPath));
        std::string line;
        std::getline(stored, line);
        EXPECT_NE(line.find(server.HostKeyLine()), std::string::npos) << line;

        server.ChangeHostKey();
        DialResult d = Dial(s);
        ASSERT_TRUE(d.error) << "the recorded key is the one checked";
        EXPECT_NE(d.error->message.find(s.knownHostsPath), std::string::npos) << d.error->message;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path("known_hosts")));
}

// A host key that can be neither checked later nor recorded now must not
// turn every connection into a first contact: no login at all.
TEST_F(ClientTest, HostKeyThatCannotBeRecordedRefusesTheConnection) {
    SshServer server;
    Settings s = settingsFor(server);
    { std::ofstream(dir.Path("plainfile")) << "x"; }
    s.knownHostsPath = dir.Path("plainfile/known_hosts");
    DialResult d = Dial(s);
    ASSERT_TRUE(d.error);
    const std::string& msg = d.error->message;
    const std::string head = "ssh: handshake failed: cannot record the host key of 127.0.0.1:" +
                             std::to_string(server.Port()) + " in " + s.knownHostsPath + ": ";
    EXPECT_EQ(msg.rfind(head, 0), 0u) << msg;
    EXPECT_TRUE(msg.ends_with("; refusing to connect to an unverified host")) << msg;
    EXPECT_GT(msg.size(), head.size() + std::string("; refusing to connect to an unverified host").size()) << msg;
    EXPECT_EQ(server.Connections().back().authMethods.size(), 0u) << "no password sent to an unverified host";
}

TEST_F(ClientTest, ClosedPortFailsAtOnceWithTheSystemError) {
    std::uint16_t port;
    {
        SshServer server;
        port = server.Port();
    }
    Settings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.knownHostsPath = dir.Path("known_hosts");
    DialResult d = Dial(s);
    ASSERT_TRUE(d.error);
    EXPECT_EQ(d.error->message, "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
}

TEST_F(ClientTest, KeepAliveDuringRunIsAnsweredWithFailure) {
    SshServerOptions o;
    o.handler = [](Exec& e) {
        bool refused = e.SendKeepAlive();
        e.WriteStdout(refused ? "refused\n" : "accepted\n");
        e.WriteStdout("still running\n");
        e.ExitStatus(0);
    };
    SshServer server(o);
    Outcome got = run(settingsFor(server), "engine");
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.out, "refused\nstill running\n");
}

TEST_F(ClientTest, InputIsForwardedThenEndOfInput) {
    SshServerOptions o;
    o.handler = [](Exec& e) {
        std::string all;
        while (auto piece = e.ReadInput()) all += *piece;
        e.WriteStdout(std::to_string(all.size()) + "\n");
        e.ExitStatus(0);
    };
    SshServer server(o);
    std::string input(300000, 'a');
    for (std::size_t i = 0; i < input.size(); i += 7) input[i] = static_cast<char>(i);
    StringReader reader(input);
    Outcome got = run(settingsFor(server), "count", &reader);
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.out, "300000\n");
    auto rec = server.Connections().at(0);
    EXPECT_EQ(rec.input, input);
    EXPECT_TRUE(rec.eofReceived);
}

TEST_F(ClientTest, CommandEndingFirstDoesNotWaitForBlockedInput) {
    SshServerOptions o;
    o.handler = [](Exec& e) { e.ExitStatus(0); };
    SshServer server(o);
    // Its read stays blocked past the run, to the process's end.
    auto* input = new SilentReader;
    EXPECT_FALSE(run(settingsFor(server), "quick", input).error);
    EXPECT_EQ(server.Connections().at(0).input, "");
}

TEST_F(ClientTest, WritableInputBeforeRunGoesOutBeforeExec) {
    SshServerOptions o;
    SshServer server(o);
    DialResult d;
    NewSessionResult ns;
    ASSERT_NO_FATAL_FAILURE(openSession(server, d, ns));
    std::shared_ptr<InputPipe> in = ns.session->StdinPipe();
    std::string data(150000, 'c');
    ASSERT_FALSE(in->Write(data));
    in->Close();
    EXPECT_FALSE(ns.session->Run("scp-config x.cfg"));
    ns.session->Close();
    d.client->Close();
    in->Close();  // after the session's end: nothing happens
    EXPECT_TRUE(in->Write(std::string("late")));
    auto rec = server.Connections().at(0);
    EXPECT_EQ(rec.bytesBeforeExec, data);
    EXPECT_EQ(server.Uploads().at("x.cfg"), data);
}

TEST_F(ClientTest, FailedOutputCopyIsTheResultOfAZeroStatus) {
    SshServerOptions o;
    o.handler = [](Exec& e) {
        for (int i = 0; i < 200; ++i) e.WriteStdout(std::string(10000, 'x'));
        e.ExitStatus(0);
    };
    SshServer server(o);
    DialResult d;
    NewSessionResult ns;
    ASSERT_NO_FATAL_FAILURE(openSession(server, d, ns));
    FailingWriter out;
    ns.session->SetStdout(out);
    core::Status st = ns.session->Run("flood");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->message, "write: broken pipe");
}

// With nobody reading the output, the server is held back by the window:
// it manages at most the window plus the queue before its writes block.
TEST_F(ClientTest, StalledOutputHoldsTheServerBack) {
    constexpr std::size_t Total = 16u << 20, Chunk = 32u << 10;
    std::atomic<std::size_t> written{0};
    SshServerOptions o;
    o.handler = [&](Exec& e) {
        std::string chunk(Chunk, '\0');
        for (std::size_t i = 0; i < Total; i += Chunk) {
            for (std::size_t j = 0; j < Chunk; ++j) chunk[j] = static_cast<char>((i + j) % 251);
            if (!e.WriteStdout(chunk)) return;
            written += Chunk;
        }
        e.ExitStatus(0);
    };
    SshServer server(o);
    DialResult d;
    NewSessionResult ns;
    ASSERT_NO_FATAL_FAILURE(openSession(server, d, ns));
    std::shared_ptr<core::Reader> out = ns.session->StdoutPipe();
    core::Status result = core::Fail("not done");
    std::thread runner([&] { result = ns.session->Run("flood"); });

    // The server has stalled once its count stops moving for a while.
    std::size_t last = 0;
    for (;;) {
        std::size_t before = written.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        last = written.load();
        if (last == before && last > 0) break;
        ASSERT_LT(last, Total) << "the server wrote everything: nothing held it back";
    }
    EXPECT_LE(last, std::size_t{3} << 20) << "server wrote " << last << " bytes into a stalled session";

    std::vector<char> buf(4096);
    std::size_t got = 0;
    bool inOrder = true;
    for (;;) {
        core::ReadResult r = out->Read(buf);
        for (std::size_t i = 0; i < r.count; ++i, ++got)
            if (buf[i] != static_cast<char>(got % 251)) inOrder = false;
        if (r.AtEnd()) break;
    }
    runner.join();
    EXPECT_EQ(got, Total);
    EXPECT_TRUE(inOrder);
    EXPECT_FALSE(result) << result->message;
    ns.session->Close();
    d.client->Close();
}

}  // namespace
}  // namespace sorvik::ssh
