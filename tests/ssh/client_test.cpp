#include "ssh/client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "fixtures/ssh/ssh_server.hpp"
#include "os/socket.hpp"
#include "ssh/rejection.hpp"
#include "support/log_capture.hpp"
#include "support/memory_stream.hpp"
#include "support/temp_dir.hpp"

namespace sorvik::ssh {
namespace {

using fixtures::ConnectionRecord;
using fixtures::Exec;
using fixtures::SshServer;
using fixtures::SshServerOptions;
using testsupport::FailingWriter;
using testsupport::LogCapture;
using testsupport::TempDir;
using testsupport::StringReader;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A listener on a loopback address that takes the TCP connection (the
// kernel completes it) but never accepts it, so nothing is ever said; with
// `fill`, its accept queue is full first, so a new connection attempt gets
// no answer at all (a dead address).
class MuteListener {
public:
    MuteListener(const char* ip, std::uint16_t port, bool fill) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, fill ? 0 : 8) == 0;
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (fill) {
            // Backlog 0 holds one connection; the next gets no answer.
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{c, POLLOUT, 0};
            poll(&p, 1, 5000);
            fillers_.push_back(c);
        }
    }
    ~MuteListener() {
        for (int c : fillers_) close(c);
        close(fd_);
    }
    bool Ok() const { return ok_; }
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// Notices told by the client: what, in order.
class Notices {
public:
    WaitingNotice Callback() {
        return [this](const std::string& what, std::chrono::seconds) {
            std::lock_guard<std::mutex> lock(mu_);
            said_.push_back(what);
        };
    }
    std::vector<std::string> Said() {
        std::lock_guard<std::mutex> lock(mu_);
        return said_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> said_;
};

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

// "quit", then nothing until released: a GUI waiting for the program's end.
class QuitThenSilence final : public core::Reader {
public:
    core::ReadResult Read(std::span<char> buf) override {
        if (!said_) {
            said_ = true;
            const std::string quit = "quit\n";
            std::memcpy(buf.data(), quit.data(), quit.size());
            return core::ReadResult::Bytes(quit.size());
        }
        return silence_.Read(buf);
    }
    void Release() { silence_.Release(); }

private:
    bool said_ = false;
    SilentReader silence_;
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
        s.keyRecorded = [this](const RecordedHostKey& k) {
            (void)told.Write("recorded " + k.address + " " + k.key + " in " + k.knownHostsPath + "\n");
        };
        s.failing = [this](const std::string& cause) { (void)told.Write(cause + "\n"); };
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
        testsupport::StringWriter out, err;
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
    testsupport::StringWriter told;  // what the client told through its settings, in order
    LogCapture logs;  // the client itself writes nothing to the logger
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

// The lists in the settings are what libssh offers: a narrow one still
// agrees with the server, a name libssh does not know is refused.
TEST_F(ClientTest, AlgorithmListsGoToLibssh) {
    SshServer server;
    Settings s = settingsFor(server);
    s.algorithms = {"curve25519-sha256", "aes256-ctr", "hmac-sha2-256", "ssh-ed25519"};
    Outcome got = run(s, "query-server");
    EXPECT_FALSE(got.error) << got.error->message;
    s.algorithms.ciphers = "no-such-cipher";
    DialResult d = Dial(s);
    ASSERT_TRUE(d.error);
    EXPECT_EQ(d.error->message.rfind("ssh: ", 0), 0u) << d.error->message;
    EXPECT_NE(d.error->message.find("no-such-cipher"), std::string::npos) << d.error->message;
}

TEST_F(ClientTest, HostKeyRecordedOnFirstContactAndCheckedAfter) {
    SshServer server;
    Settings s = settingsFor(server);
    s.knownHostsPath = dir.Path("home/.ssh/known_hosts");
    const std::string where = "127.0.0.1:" + std::to_string(server.Port());

    ASSERT_FALSE(run(s, "query-server").error);
    std::string first = told.Text();
    EXPECT_EQ(first.rfind("recorded " + where + " ssh-ed25519 SHA256:", 0), 0u) << first;
    EXPECT_NE(first.find(where), std::string::npos) << first;
    EXPECT_NE(first.find("ssh-ed25519 SHA256:"), std::string::npos) << first;
    EXPECT_NE(first.find(s.knownHostsPath), std::string::npos) << first;
    std::ifstream stored(s.knownHostsPath);
    std::string line;
    std::getline(stored, line);
    EXPECT_NE(line.find(server.HostKeyLine()), std::string::npos) << line;

    Outcome second = run(s, "query-server");
    EXPECT_FALSE(second.error);
    EXPECT_EQ(told.Text(), first) << "a known host is not announced again";
    EXPECT_EQ(logs.Text(), "");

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
        const std::size_t logged = told.Text().size();
        Settings s = settingsFor(server);
        s.knownHostsPath = dir.Path(name + "/known_hosts");
        ASSERT_FALSE(run(s, "query-server").error);
        const std::string said = told.Text().substr(logged);
        EXPECT_EQ(said.rfind("recorded ", 0), 0u) << said;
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

// Run returns while the input's read is still blocked; the pump that
// reads it belongs to the session and is joined once its owner ends the
// read (here: releases it), never left behind holding the reader.
TEST_F(ClientTest, CommandEndingFirstDoesNotWaitForBlockedInput) {
    SshServerOptions o;
    o.handler = [](Exec& e) { e.ExitStatus(0); };
    SshServer server(o);
    DialResult d;
    NewSessionResult ns;
    ASSERT_NO_FATAL_FAILURE(openSession(server, d, ns));
    SilentReader input;
    ns.session->SetStdin(input);
    EXPECT_FALSE(ns.session->Run("quick"));
    input.Release();
    ns.session->Close();
    d.client->Close();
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

// Reads the session's output at a fixed rate, as a GUI slower than the
// server would, noting how far the server got ahead of it.
struct PacedReader {
    std::size_t got = 0, maxAhead = 0;
    bool inOrder = true;
    void ReadAll(core::Reader& r, double bytesPerSecond, const std::atomic<std::size_t>& written) {
        std::vector<char> buf(4096);
        const auto start = Clock::now();
        for (;;) {
            core::ReadResult rr = r.Read(buf);
            for (std::size_t i = 0; i < rr.count; ++i, ++got)
                if (buf[i] != static_cast<char>(got % 251)) inOrder = false;
            const std::size_t w = written.load();
            if (w > got) maxAhead = std::max(maxAhead, w - got);
            if (rr.HasCondition()) return;
            std::this_thread::sleep_until(start + std::chrono::duration<double>(got / bytesPerSecond));
        }
    }
};

void writePattern(Exec& e, std::size_t total, std::atomic<std::size_t>& written) {
    constexpr std::size_t Chunk = 32u << 10;
    std::string chunk(Chunk, '\0');
    for (std::size_t i = 0; i < total; i += Chunk) {
        for (std::size_t j = 0; j < Chunk; ++j) chunk[j] = static_cast<char>((i + j) % 251);
        if (!e.WriteStdout(chunk)) return;
        written += Chunk;
    }
}

// However fast the reader, what the server has written beyond what the
// reader took stays within the window and the queue (about 1.4 MB),
// never the whole output: the relay grants no window it cannot hold.
TEST_F(ClientTest, ReaderSlowerThanTheServerHoldsItBack) {
    struct Case {
        const char* name;
        double rate;  // bytes per second the reader takes
        std::size_t total;
    } const cases[] = {
        {"4 MiB/s", 4.0 * (1 << 20), 6u << 20},
        {"16 MiB/s", 16.0 * (1 << 20), 24u << 20},
        {"as fast as it can", 1e12, 64u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> written{0};
        SshServerOptions o;
        o.handler = [&](Exec& e) {
            writePattern(e, c.total, written);
            e.ExitStatus(0);
        };
        SshServer server(o);
        DialResult d;
        NewSessionResult ns;
        ASSERT_NO_FATAL_FAILURE(openSession(server, d, ns));
        std::shared_ptr<core::Reader> out = ns.session->StdoutPipe();
        core::Status result = core::Fail("not done");
        std::thread runner([&] { result = ns.session->Run("flood"); });
        PacedReader reader;
        reader.ReadAll(*out, c.rate, written);
        runner.join();
        EXPECT_FALSE(result) << result->message;
        EXPECT_EQ(reader.got, c.total);
        EXPECT_TRUE(reader.inOrder);
        EXPECT_LE(reader.maxAhead, std::size_t{2} << 20);
        ns.session->Close();
        d.client->Close();
    }
}

// Whatever the server sent before the connection ended reaches the reader,
// however slow, and the run ends with the status reported.
TEST_F(ClientTest, ConnectionEndingLosesNoOutputSentBeforeIt) {
    constexpr std::size_t Total = 8u << 20;
    std::atomic<std::size_t> written{0};
    SshServerOptions o;
    o.handler = [&](Exec& e) {
        writePattern(e, Total, written);
        e.ExitStatus(0);
        e.DropConnection();
    };
    SshServer server(o);
    DialResult d;
    NewSessionResult ns;
    ASSERT_NO_FATAL_FAILURE(openSession(server, d, ns));
    std::shared_ptr<core::Reader> out = ns.session->StdoutPipe();
    core::Status result = core::Fail("not done");
    std::thread runner([&] { result = ns.session->Run("flood"); });
    PacedReader reader;
    reader.ReadAll(*out, 16.0 * (1 << 20), written);
    runner.join();
    EXPECT_FALSE(result) << result->message;
    EXPECT_EQ(reader.got, Total);
    EXPECT_TRUE(reader.inOrder);
}

// A reader of the output runs the session's loop while it waits; once it
// is away (its own writer held up), the session goes on without it: the
// input still reaches the command, and the reader finds everything when
// it comes back.
TEST_F(ClientTest, ReaderAwayLeavesTheSessionRunning) {
    std::promise<void> pinged;
    SshServerOptions o;
    o.handler = [&](Exec& e) {
        e.WriteStdout("ready\n");
        std::string all;
        while (all.find("ping") == std::string::npos) {
            std::optional<std::string> piece = e.ReadInput();
            if (!piece) return;
            all += *piece;
        }
        pinged.set_value();
        e.WriteStdout("pong\n");
        e.ExitStatus(0);
    };
    SshServer server(o);
    DialResult d;
    NewSessionResult ns;
    ASSERT_NO_FATAL_FAILURE(openSession(server, d, ns));
    std::shared_ptr<InputPipe> in = ns.session->StdinPipe();
    std::shared_ptr<core::Reader> out = ns.session->StdoutPipe();
    core::Status result = core::Fail("not done");
    std::thread runner([&] { result = ns.session->Run("echo-ping"); });

    std::string got;
    std::vector<char> buf(4096);
    while (got.find('\n') == std::string::npos) {
        core::ReadResult r = out->Read(buf);
        got.append(buf.data(), r.count);
        if (r.HasCondition()) break;
    }
    EXPECT_EQ(got, "ready\n");
    // The reader stays away until the command has seen the input.
    EXPECT_FALSE(in->Write(std::string("ping")));
    const bool arrived = pinged.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(arrived) << "the input waited for the output's reader";
    for (;;) {
        core::ReadResult r = out->Read(buf);
        got.append(buf.data(), r.count);
        if (r.HasCondition()) break;
    }
    runner.join();
    EXPECT_EQ(got, "ready\npong\n");
    EXPECT_FALSE(result) << result->message;
    ns.session->Close();
    d.client->Close();
}

// A reader that stops early does not keep Run waiting: what follows is
// taken and dropped.
TEST_F(ClientTest, OutputReaderGoneEarlyDoesNotHoldTheRun) {
    std::atomic<std::size_t> written{0};
    SshServerOptions o;
    o.handler = [&](Exec& e) {
        writePattern(e, 8u << 20, written);
        e.ExitStatus(0);
    };
    SshServer server(o);
    DialResult d;
    NewSessionResult ns;
    ASSERT_NO_FATAL_FAILURE(openSession(server, d, ns));
    std::shared_ptr<core::Reader> out = ns.session->StdoutPipe();
    std::thread reader([out = std::move(out)]() mutable {
        std::vector<char> buf(4096);
        (void)out->Read(buf);
        out.reset();
    });
    EXPECT_FALSE(ns.session->Run("flood"));
    reader.join();
    EXPECT_EQ(written.load(), std::size_t{8} << 20);
}

// After a Run the connection is as it was: a second session is asked
// for properly. The stand-in serves one channel per connection, so its
// refusal is the answer expected.
TEST_F(ClientTest, SecondSessionOnOneConnectionIsAskedFor) {
    SshServer server;
    DialResult d = Dial(settingsFor(server));
    ASSERT_FALSE(d.error) << d.error->message;
    NewSessionResult first = d.client->NewSession();
    ASSERT_FALSE(first.error) << first.error->message;
    testsupport::StringWriter out;
    first.session->SetStdout(out);
    core::Status st = first.session->Run("query-server");
    EXPECT_FALSE(st) << st->message;
    first.session->Close();
    EXPECT_EQ(out.Text(), "server: ok\ngpu: none\n");

    NewSessionResult second = d.client->NewSession();
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->message, "ssh: rejected: administratively prohibited ()");
    d.client->Close();
    EXPECT_EQ(server.Connections().at(0).channelOpens, 2);
}

// A server that reports the end but never closes the channel: the run
// ends a short quiet time after the report, with the status and all the
// output. Without EOF the same quiet time counts from the last byte.
TEST_F(ClientTest, ReportedEndWithoutChannelCloseEndsTheRun) {
    struct Case {
        const char* name;
        fixtures::ChannelEnd end;
    } const cases[] = {
        {"status and EOF, no close", fixtures::ChannelEnd::EofOnly},
        {"status only", fixtures::ChannelEnd::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshServerOptions o;
        o.channelEnd = c.end;
        o.handler = [](Exec& e) {
            e.WriteStdout("= done\n\n");
            e.ExitStatus(3);
        };
        SshServer server(o);
        Settings s = settingsFor(server);
        s.exitCloseGrace = 300ms;
        const auto start = Clock::now();
        Outcome got = run(s, "engine");
        const auto took = Clock::now() - start;
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->message, "Process exited with status 3");
        EXPECT_EQ(got.out, "= done\n\n");
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 10s);
    }
}

// A GUI that sends "quit" and keeps the input open until the program has
// ended (Quarry closing a game), against a server whose channel closes
// only once the client's input has ended: the reported end sends the EOF,
// so the run ends with the close, not after the quiet time.
TEST_F(ClientTest, ReportedEndSendsEndOfInputToAServerThatWaitsForIt) {
    SshServerOptions o;
    o.channelEnd = fixtures::ChannelEnd::CloseAfterClientEof;
    o.handler = [](Exec& e) {
        while (std::optional<std::string> in = e.ReadInput())
            if (in->find("quit\n") != std::string::npos) break;
        e.WriteStdout("= \n\n");
        e.ExitStatus(0);
    };
    SshServer server(o);
    Settings s = settingsFor(server);
    s.exitCloseGrace = 60s;  // an end by the quiet time would show as a hang
    DialResult d;
    NewSessionResult ns;
    d = Dial(s);
    ASSERT_FALSE(d.error) << d.error->message;
    ns = d.client->NewSession();
    ASSERT_FALSE(ns.error) << ns.error->message;
    testsupport::StringWriter out;
    ns.session->SetStdout(out);
    QuitThenSilence input;
    ns.session->SetStdin(input);
    const auto start = Clock::now();
    EXPECT_FALSE(ns.session->Run("engine"));
    EXPECT_LT(Clock::now() - start, 30s);
    input.Release();
    ns.session->Close();
    d.client->Close();
    EXPECT_EQ(out.Text(), "= \n\n");
    ConnectionRecord rec = server.Connections().at(0);
    EXPECT_EQ(rec.input, "quit\n");
    EXPECT_TRUE(rec.eofReceived);
}

// A machine frozen while its TCP stack still answers: keep-alives after
// silence, and after three unanswered the run ends as a lost connection.
TEST_F(ClientTest, FrozenServerEndsTheRunAfterUnansweredKeepAlives) {
    SshServerOptions o;
    o.handler = [](Exec& e) {
        e.WriteStdout("= \n\n");
        e.Freeze();
    };
    SshServer server(o);
    Settings s = settingsFor(server);
    s.keepAliveInterval = 200ms;
    const auto start = Clock::now();
    Outcome got = run(s, "engine");
    const auto took = Clock::now() - start;
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->message, "wait: remote command exited without exit status or exit signal");
    EXPECT_EQ(got.out, "= \n\n");
    EXPECT_GE(took, 800ms);
    EXPECT_LT(took, 20s);
    const std::string want = "ssh: 127.0.0.1:" + std::to_string(server.Port()) +
                             " stopped answering (3 keep-alives unanswered)\n";
    EXPECT_NE(told.Text().find(want), std::string::npos) << told.Text();
    EXPECT_EQ(logs.Text(), "");
    ASSERT_TRUE(server.WaitForTcpEnded(1, 10s));
    EXPECT_TRUE(server.Connections().at(0).clientClosedTcp);
}

// A silent but living server is kept: keep-alives are answered.
TEST_F(ClientTest, AnsweredKeepAlivesKeepAQuietCommand) {
    SshServerOptions o;
    o.handler = [](Exec& e) {
        e.ReadInput();  // waits for end-of-input, saying nothing meanwhile
        e.WriteStdout("still here\n");
        e.ExitStatus(0);
    };
    SshServer server(o);
    Settings s = settingsFor(server);
    s.keepAliveInterval = 100ms;
    DialResult d;
    NewSessionResult ns;
    d = Dial(s);
    ASSERT_FALSE(d.error) << d.error->message;
    ns = d.client->NewSession();
    ASSERT_FALSE(ns.error);
    std::shared_ptr<InputPipe> in = ns.session->StdinPipe();
    testsupport::StringWriter out;
    ns.session->SetStdout(out);
    std::thread closer([&] {
        std::this_thread::sleep_for(1500ms);  // the quiet time under test: 15 intervals
        in->Close();
    });
    EXPECT_FALSE(ns.session->Run("quiet"));
    closer.join();
    EXPECT_EQ(out.Text(), "still here\n");
    EXPECT_EQ(told.Text().find("stopped answering"), std::string::npos);
}

// A server that opens the window only when the command runs (as sshd
// does): the writes made before Run never wait for it; what the window
// allowed went before the exec, the rest right after.
TEST_F(ClientTest, WritesBeforeRunNeverWaitForAWindowOnlyExecOpens) {
    SshServerOptions o;
    o.holdWindowUntilExec = true;
    SshServer server(o);
    DialResult d;
    NewSessionResult ns;
    ASSERT_NO_FATAL_FAILURE(openSession(server, d, ns));
    std::shared_ptr<InputPipe> in = ns.session->StdinPipe();
    // libssh's server side shuts the window only once 1.3 MB are unread.
    std::string data(2u << 20, 'w');
    for (std::size_t i = 0; i < data.size(); i += 13) data[i] = static_cast<char>(i);
    const auto start = Clock::now();
    ASSERT_FALSE(in->Write(data));
    EXPECT_LT(Clock::now() - start, 1s) << "a write waited for the window";
    in->Close();
    EXPECT_FALSE(ns.session->Run("scp-config held.cfg"));
    EXPECT_LT(Clock::now() - start, 10s);
    ns.session->Close();
    d.client->Close();
    auto rec = server.Connections().at(0);
    EXPECT_EQ(rec.input, data);
    EXPECT_GT(rec.bytesBeforeExec.size(), 0u);
    EXPECT_LT(rec.bytesBeforeExec.size(), data.size());
    EXPECT_EQ(data.compare(0, rec.bytesBeforeExec.size(), rec.bytesBeforeExec), 0);
    EXPECT_EQ(server.Uploads().at("held.cfg"), data);
}

// Standard input left non-blocking by the parent: an empty read is a
// wait, not the end.
TEST_F(ClientTest, NonBlockingInputIsWaitedOn) {
    SshServerOptions o;
    o.handler = [](Exec& e) {
        std::string all;
        while (auto piece = e.ReadInput()) all += *piece;
        e.WriteStdout(all);
        e.ExitStatus(0);
    };
    SshServer server(o);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    os::DescriptorInput input(p[0]);
    std::thread gui([w = p[1]] {
        for (const char* line : {"name\n", "version\n", "quit\n"}) {
            std::this_thread::sleep_for(100ms);  // the GUI's pauses between commands
            (void)!write(w, line, std::strlen(line));
        }
        close(w);
    });
    DialResult d;
    NewSessionResult ns;
    ASSERT_NO_FATAL_FAILURE(openSession(server, d, ns));
    testsupport::StringWriter out;
    ns.session->SetStdout(out);
    ns.session->SetStdin(input);
    EXPECT_FALSE(ns.session->Run("cat"));
    gui.join();
    ns.session->Close();
    d.client->Close();
    close(p[0]);
    EXPECT_EQ(out.Text(), "name\nversion\nquit\n");
}

// Each slow step says what it waits for, once after the first wait and
// then on every interval; a quick one says nothing.
TEST_F(ClientTest, SlowStepsSayWhatTheyWaitFor) {
    MuteListener dead("127.0.0.2", 0, true);
    MuteListener mute("127.0.0.1", 0, false);
    ASSERT_TRUE(dead.Ok() && mute.Ok());
    SshServerOptions o;
    o.handler = [](Exec& e) {
        if (e.Command() == "slow") std::this_thread::sleep_for(900ms);  // an engine loading its model
        e.WriteStdout("ready\n");
        e.ExitStatus(0);
    };
    SshServer server(o);
    const std::string at = "127.0.0.1:";
    struct Case {
        const char* name;
        std::uint16_t port;
        bool deadAddress;
        const char* cmd;
        std::string notice;  // empty: none
        std::string error;   // empty: no error
    } const cases[] = {
        {"TCP connection", dead.Port(), true, "", "a TCP connection to 127.0.0.2:" + std::to_string(dead.Port()),
         "dial tcp 127.0.0.2:" + std::to_string(dead.Port()) + ": connect: i/o timeout"},
        {"no SSH identification", mute.Port(), false, "", "the SSH handshake and login at " + at + std::to_string(mute.Port()),
         "ssh: handshake failed: no SSH identification from " + at + std::to_string(mute.Port()) + " within 1 s"},
        {"first output", server.Port(), false, "slow",
         "the first output of the remote command from " + at + std::to_string(server.Port()), ""},
        {"quick", server.Port(), false, "quick", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Notices notices;
        Settings s = settingsFor(server);
        s.port = c.port;
        if (c.deadAddress) {
            s.host = "127.0.0.2";
            s.addresses = {"127.0.0.2"};
        }
        s.connectTimeout = 1s;
        s.handshakeTimeout = 1s;
        s.noticeFirst = 400ms;
        s.noticeEvery = 10s;
        s.waiting = notices.Callback();
        Outcome got = run(s, c.cmd);
        if (c.error.empty()) {
            EXPECT_FALSE(got.error) << got.error->message;
        } else {
            ASSERT_TRUE(got.error);
            EXPECT_EQ(got.error->message, c.error);
        }
        std::vector<std::string> want;
        if (!c.notice.empty()) want.push_back(c.notice);
        EXPECT_EQ(notices.Said(), want);
    }
}

// Each address of a host gets its share of the dial limit: a dead first
// one leaves time for the next.
TEST_F(ClientTest, DeadFirstAddressLeavesTimeForTheNext) {
    SshServer server;
    MuteListener dead("127.0.0.2", server.Port(), true);
    ASSERT_TRUE(dead.Ok());
    Settings s = settingsFor(server);
    s.addresses = {"127.0.0.2", "127.0.0.1"};
    s.connectTimeout = 3s;
    const auto start = Clock::now();
    Outcome got = run(s, "query-server");
    EXPECT_FALSE(got.error) << got.error->message;
    EXPECT_EQ(got.out, "server: ok\ngpu: none\n");
    EXPECT_LT(Clock::now() - start, 3s);
}

}  // namespace
}  // namespace sorvik::ssh
