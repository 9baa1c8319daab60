/*
 * Runs the SSH server inside the test process and drives it over loopback with TestClient, then
 * compares what the client received with what the server recorded. The usual path is log in, open
 * a channel, request a command, wait for the close and look at the collected output. Tests that
 * read a connection record call WaitForEnded first, because the server works concurrently and may
 * still be busy when the client is done. Compressed engine output goes through decode() and
 * gunzip() before it is compared.
 */
#include "fixtures/ssh/ssh_server.hpp"

#include "test_client.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sorvik::fixtures {
namespace {

using testing::TestClient;
using namespace std::chrono_literals;

// No test sets a password in SshServerOptions, so this must equal the one the server accepts by
// default.
const char* const Password = "correct horse";

// A client logged in with a session channel open, output collected.
struct Opened {
    explicit Opened(const SshServer& server) : client(server.Port()) {
        // The chain stops at the first step that fails. A constructor cannot use ASSERT, which
        // returns from the function, so the outcome is kept in ok for the test to assert.
        ok = client.Connect() && client.Login(Password) && client.OpenSession();
        // Needs the channel that OpenSession created.
        if (ok) client.Collect();
    }
    TestClient client;
    bool ok = false;
};

// Inflates one complete gzip stream. Failures come back as a marker text, which then shows up in
// the failed comparison of the caller.
std::string gunzip(const std::string& gz) {
    std::string out;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // 15 is the largest window size and the added 16 tells zlib to expect a gzip header and
    // trailer instead of its own format.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<inflate init failed>";
    // next_in is not a pointer to const in zlib's default build, though inflate only reads from
    // it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    char buf[4096];
    int rc;
    // Each round offers an empty buffer. Input that stops too early ends the loop as well, because
    // inflate then returns Z_BUF_ERROR once it can make no progress.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // avail_out is what inflate left unused, so the difference is this round's output.
        // Appending before rc is tested keeps the bytes of the last round.
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    // Leftover input is an error too, so a frame must hold exactly one gzip stream and nothing
    // behind it.
    return rc == Z_STREAM_END && zs.avail_in == 0 ? out : "<bad gzip>";
}

// Splits engine output into plain bytes and frames (byte 255, 4-byte
// little-endian length, gzip data) and inflates the frames.
struct Decoded {
    // Plain bytes and inflated frames joined in the order they arrived, so the text can be
    // compared without regard to how it was packed.
    std::string text;
    int frames = 0;
    std::size_t plainBytes = 0;
};
Decoded decode(const std::string& s) {
    Decoded d;
    std::size_t i = 0;
    while (i < s.size()) {
        // Without the cast, a signed char holding this byte would be -1 and never equal 255.
        if (static_cast<unsigned char>(s[i]) != 0xFF) {
            d.text += s[i++];
            ++d.plainBytes;
            continue;
        }
        // A frame header takes five bytes from i: the marker and four length bytes.
        if (i + 5 > s.size()) return {"<cut frame header>", 0, 0};
        std::uint32_t n = 0;
        // The lowest byte comes first: 2C 01 00 00 gives 44 + (1 << 8) = 300. The cast to unsigned
        // char keeps bytes above 127 from being sign-extended into the higher ones.
        for (int k = 0; k < 4; ++k) n |= std::uint32_t(static_cast<unsigned char>(s[i + 1 + k])) << (8 * k);
        // Checked here because substr would quietly shorten a range that runs past the end.
        if (i + 5 + n > s.size()) return {"<cut frame data>", 0, 0};
        d.text += gunzip(s.substr(i + 5, n));
        ++d.frames;
        i += 5 + n;
    }
    return d;
}

TEST(SshServerTest, Authentication) {
    struct Case {
        const char* name;
        bool offerPassword;
        const char* user;
        const char* password;
        int wantListed;  // methods the "none" refusal lists
        bool wantIn;
    };
    // The wrong passwords differ from the right one in the last letter or by being a prefix of it,
    // so a comparison that stops early would let them in.
    const Case cases[] = {
        {"right password", true, "player", Password, SSH_AUTH_METHOD_PASSWORD, true},
        {"wrong password", true, "player", "correct horsf", SSH_AUTH_METHOD_PASSWORD, false},
        {"password prefix", true, "player", "correct", SSH_AUTH_METHOD_PASSWORD, false},
        {"wrong user", true, "intruder", Password, SSH_AUTH_METHOD_PASSWORD, false},
        {"password not offered", false, "player", Password, SSH_AUTH_METHOD_PUBLICKEY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SshServerOptions o;
        o.offerPassword = c.offerPassword;
        SshServer server(o);
        {
            // Lives in an inner block so that its destructor disconnects before WaitForEnded.
            // These clients run no command, and after a successful login nothing else here would
            // end the connection.
            TestClient client(server.Port(), c.user);
            ASSERT_TRUE(client.Connect()) << client.Error();
            // libssh knows the server's method list only after this request has been refused, so
            // it has to come before ssh_userauth_list.
            EXPECT_EQ(ssh_userauth_none(client.Session(), nullptr), SSH_AUTH_DENIED);
            EXPECT_EQ(ssh_userauth_list(client.Session(), nullptr), c.wantListed);
            // Tried even where the server does not list passwords. That is why the record is
            // expected to show "none" and "password" in each case.
            EXPECT_EQ(ssh_userauth_password(client.Session(), nullptr, c.password) == SSH_AUTH_SUCCESS, c.wantIn);
        }
        ASSERT_TRUE(server.WaitForEnded(1, 10s));
        const auto r = server.Connections().at(0);
        EXPECT_EQ(r.authMethods, (std::vector<std::string>{"none", "password"}));
        EXPECT_EQ(r.authenticated, c.wantIn);
        EXPECT_EQ(r.command, "");
    }
}

TEST(SshServerTest, HandlerEndings) {
    struct Case {
        const char* name;
        Handler handler;
        std::string out, err;
        // Empty means that no exit status arrived, which is different from a status of 0. The
        // signal works the same way.
        std::optional<int> status;
        std::optional<std::string> signal;
        std::string signalMessage;
        bool core;
    };
    const Case cases[] = {
        {"status",
         [](Exec& e) {
             e.WriteStdout("out\n");
             e.WriteStderr("err\n");
             e.ExitStatus(3);
         },
         "out\n", "err\n", 3, std::nullopt, "", false},
        {"signal",
         [](Exec& e) {
             e.WriteStdout("bye\n");
             e.ExitSignal("TERM", true, "terminated");
         },
         "bye\n", "", std::nullopt, "TERM", "terminated", true},
        {"status and signal",
         [](Exec& e) {
             e.ExitStatus(0);
             e.ExitSignal("KILL", false, "");
         },
         "", "", 0, "KILL", "", false},
        {"neither", [](Exec& e) { e.WriteStdout("x"); }, "x", "", std::nullopt, std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SshServerOptions o;
        o.handler = c.handler;
        SshServer server(o);
        {
            Opened s(server);
            ASSERT_TRUE(s.ok) << s.client.Error();
            ASSERT_TRUE(s.client.Exec("do it"));
            ASSERT_TRUE(s.client.WaitClosed());
            // WaitClosed also returns true when the connection is lost, so a proper close has to
            // be checked separately.
            EXPECT_TRUE(s.client.closed);
            EXPECT_TRUE(s.client.eof);
            EXPECT_EQ(s.client.out, c.out);
            EXPECT_EQ(s.client.err, c.err);
            EXPECT_EQ(s.client.status, c.status);
            EXPECT_EQ(s.client.signal, c.signal);
            EXPECT_EQ(s.client.signalMessage, c.signalMessage);
            EXPECT_EQ(s.client.coreDumped, c.core);
            ASSERT_TRUE(server.WaitForEnded(1, 10s));
        }
        const auto r = server.Connections().at(0);
        EXPECT_EQ(r.command, "do it");
        EXPECT_TRUE(r.authenticated);
        // The && tests that both times exist before they are dereferenced.
        EXPECT_TRUE(r.execAt && r.closedAt && *r.execAt <= *r.closedAt);
    }
}

TEST(SshServerTest, BuiltInOneShotCommands) {
    struct Case {
        const char* command;
        std::string out, err;
        int status;
    };
    const Case cases[] = {
        {"query-server", "server: ok\ngpu: none\n", "", 0},
        {"rm -rf /", "", "unknown command\n", 127},
        {"scp-config", "", "usage: scp-config NAME\n", 2},
    };
    // One server handles the cases in turn, each over a connection of its own.
    SshServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Opened s(server);
        ASSERT_TRUE(s.ok) << s.client.Error();
        ASSERT_TRUE(s.client.Exec(c.command));
        ASSERT_TRUE(s.client.WaitClosed());
        EXPECT_EQ(s.client.out, c.out);
        EXPECT_EQ(s.client.err, c.err);
        EXPECT_EQ(s.client.status, c.status);
    }
}

TEST(SshServerTest, RefusesTheSessionChannel) {
    SshServerOptions o;
    o.rejectChannel = true;
    SshServer server(o);
    {
        TestClient client(server.Port());
        ASSERT_TRUE(client.Connect());
        ASSERT_TRUE(client.Login(Password));
        EXPECT_FALSE(client.OpenSession());
        // Shows that the failure came from opening the channel and not from some other step.
        EXPECT_NE(client.Error().find("Channel open"), std::string::npos) << client.Error();
    }
    ASSERT_TRUE(server.WaitForEnded(1, 10s));
    EXPECT_EQ(server.Connections().at(0).command, "");
}

// The upload's wire order: data on the channel before the exec request,
// EOF later; other session requests are refused and recorded.
TEST(SshServerTest, KeepsBytesBeforeExecAndStoresTheUpload) {
    // The largest file the client sends, all of it before the exec request:
    // more than one window's worth, so the server must reopen the window
    // before any command runs.
    std::string file = "rules = chinese\n";
    while (file.size() < 102399) file += "# " + std::to_string(file.size()) + "\n";
    // The filler lines contain the size reached so far and so differ from each other, which makes
    // a lost or swapped block visible. The cut brings the text to the exact length.
    file.resize(102399);
    SshServer server;
    {
        Opened s(server);
        ASSERT_TRUE(s.ok) << s.client.Error();
        // Both requests must fail without harming the channel, since the upload below uses the
        // same one. Their order here is the order expected in otherRequests.
        EXPECT_NE(ssh_channel_request_env(s.client.Channel(), "LANG", "C"), SSH_OK);
        EXPECT_NE(ssh_channel_request_pty(s.client.Channel()), SSH_OK);
        ASSERT_TRUE(s.client.Write(file));
        ASSERT_TRUE(s.client.Exec("scp-config analysis.cfg"));
        // Sent after the command was accepted, so the stored upload has to join bytes from both
        // sides of the exec request, while bytesBeforeExec must stop at the end of file.
        ASSERT_TRUE(s.client.Write("komi = 7.5\n"));
        ASSERT_TRUE(s.client.SendEof());
        ASSERT_TRUE(s.client.WaitClosed());
        EXPECT_EQ(s.client.status, 0);
        ASSERT_TRUE(server.WaitForEnded(1, 10s));
    }
    EXPECT_EQ(server.Uploads(), (std::map<std::string, std::string>{{"analysis.cfg", file + "komi = 7.5\n"}}));
    const auto r = server.Connections().at(0);
    EXPECT_EQ(r.otherRequests, (std::vector<std::string>{"env", "pty-req"}));
    EXPECT_EQ(r.bytesBeforeExec, file);
    EXPECT_EQ(r.input, file + "komi = 7.5\n");
    ASSERT_TRUE(r.eofReceived && r.execAt && r.eofAt && r.lastDataAt);
    // Equal times are allowed, since two events can fall on the same clock reading.
    EXPECT_LE(*r.execAt, *r.lastDataAt);
    EXPECT_LE(*r.lastDataAt, *r.eofAt);
}

TEST(SshServerTest, DropsTheConnectionWithoutEndingTheChannel) {
    SshServerOptions o;
    // The handler keeps running after DropConnection, and a further write must report failure
    // rather than block. This expectation is evaluated inside the server's handler, not in the
    // test body.
    o.handler = [](Exec& e) {
        e.WriteStdout("partial\n");
        e.DropConnection();
        EXPECT_FALSE(e.WriteStdout("more"));
    };
    SshServer server(o);
    Opened s(server);
    ASSERT_TRUE(s.ok) << s.client.Error();
    ASSERT_TRUE(s.client.Exec("run-katago"));
    ASSERT_TRUE(s.client.WaitClosed());
    EXPECT_EQ(s.client.out, "partial\n");
    // The end of the connection is what let WaitClosed return. These fields keep their initial
    // values because no close, EOF or status message arrived.
    EXPECT_FALSE(s.client.closed);
    EXPECT_FALSE(s.client.eof);
    EXPECT_FALSE(s.client.status.has_value());
    EXPECT_EQ(ssh_is_connected(s.client.Session()), 0);
    EXPECT_TRUE(server.WaitForEnded(1, 10s));
}

TEST(SshServerTest, ChangeHostKeyPresentsANewKey) {
    SshServer server;
    const std::string first = server.HostKeyLine();
    // The base64 text starts with AAAA because the key data begins with a four-byte length, here
    // 11 for "ssh-ed25519", whose first three bytes are zero.
    EXPECT_EQ(first.rfind("ssh-ed25519 AAAA", 0), 0u) << first;
    {
        TestClient c(server.Port());
        ASSERT_TRUE(c.Connect());
        EXPECT_EQ(c.ServerKeyLine(), first);
    }
    server.ChangeHostKey();
    const std::string second = server.HostKeyLine();
    EXPECT_NE(second, first);
    // A server shows its key while a connection is being set up, so seeing the new one takes
    // another client.
    TestClient c(server.Port());
    ASSERT_TRUE(c.Connect());
    EXPECT_EQ(c.ServerKeyLine(), second);
}

TEST(SshServerTest, KeepAliveIsAnswered) {
    SshServerOptions o;
    o.handler = [](Exec& e) {
        // Turns the result into output that the client can compare. The client answers while
        // WaitClosed is processing its packets.
        e.WriteStdout(e.SendKeepAlive() ? "answered" : "no answer");
        e.ExitStatus(0);
    };
    SshServer server(o);
    Opened s(server);
    ASSERT_TRUE(s.ok) << s.client.Error();
    ASSERT_TRUE(s.client.Exec("run-katago"));
    ASSERT_TRUE(s.client.WaitClosed());
    EXPECT_EQ(s.client.out, "answered");
    EXPECT_EQ(s.client.status, 0);
}

// A client that does not read holds the writer back: the write cannot
// complete while the client's window is shut.
TEST(SshServerTest, WritesWaitForTheClientsWindow) {
    // 4 MiB has to exceed the window the client opens with, or the write could finish before
    // anything was read.
    const std::string big(4 << 20, 'x');
    // Atomic because the handler sets it while the test body reads it. Both this and big are
    // declared before the server, so they outlive the handler that refers to them.
    std::atomic<bool> returned{false};
    SshServerOptions o;
    o.handler = [&](Exec& e) {
        e.WriteStdout(big);
        returned = true;
        e.ExitStatus(0);
    };
    SshServer server(o);
    // Opened is not used here because it calls Collect, whose callbacks would consume the data and
    // open the window again.
    TestClient c(server.Port());
    ASSERT_TRUE(c.Connect() && c.Login(Password) && c.OpenSession());
    ASSERT_TRUE(c.Exec("flood"));
    // Processes packets until at least 32768 bytes are buffered. By then the handler is known to
    // be writing, so an unset returned means a blocked write and not one that has yet to start.
    ssh_event ev = ssh_event_new();
    ssh_event_add_session(ev, c.Session());
    while (ssh_channel_poll(c.Channel(), 0) < 32768) ASSERT_NE(ssh_event_dopoll(ev, 1000), SSH_ERROR);
    // The session leaves the event before ssh_channel_read polls it directly.
    ssh_event_remove_session(ev, c.Session());
    ssh_event_free(ev);
    EXPECT_FALSE(returned);

    // Reading frees window space, which lets the blocked write go on. The loop ends on 0 at the
    // end of the stream or on a negative error code, and the size check below tells a short result
    // from a full one.
    std::string got;
    char buf[65536];
    int n;
    while ((n = ssh_channel_read(c.Channel(), buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(got, big);
    // The end of the stream follows the handler's return, so the flag must be set by now.
    EXPECT_TRUE(returned);
}

TEST(SshServerTest, EchoEngine) {
    // One reply for each of the three commands, with an empty one for quit.
    const std::string want = "= name\n\n= version\n\n= \n\n";
    for (const std::string command : {"run-katago", "run-katago --compress --refresh-interval 30"}) {
        SCOPED_TRACE(command);
        SshServer server;
        Opened s(server);
        ASSERT_TRUE(s.ok) << s.client.Error();
        ASSERT_TRUE(s.client.Exec(command));
        ASSERT_TRUE(s.client.Write("name\nversion\nquit\n"));
        ASSERT_TRUE(s.client.WaitClosed());
        EXPECT_EQ(s.client.status, 0);
        const Decoded d = decode(s.client.out);
        EXPECT_EQ(d.text, want);
        if (command == "run-katago") {
            EXPECT_EQ(s.client.out, want);
        } else {
            // The replies are 8, 11 and 4 bytes long. Two frames with 11 plain bytes therefore
            // mean that the version reply went out uncompressed between the two compressed ones.
            EXPECT_EQ(d.frames, 2);
            EXPECT_EQ(d.plainBytes, std::string("= version\n\n").size());
        }
    }
}

TEST(SshServerTest, EngineProcessRelaysItsStreams) {
    SshServerOptions o;
    // cat runs until its input ends, so the error line and status 5 can appear only after the
    // client's EOF has been passed on to the process.
    o.engine = {"/bin/sh", "-c", "cat; echo oops >&2; exit 5"};
    SshServer server(o);
    Opened s(server);
    ASSERT_TRUE(s.ok) << s.client.Error();
    ASSERT_TRUE(s.client.Exec("run-katago"));
    ASSERT_TRUE(s.client.Write("play b d4\n"));
    ASSERT_TRUE(s.client.SendEof());
    ASSERT_TRUE(s.client.WaitClosed());
    EXPECT_EQ(s.client.out, "play b d4\n");
    EXPECT_EQ(s.client.err, "oops\n");
    EXPECT_EQ(s.client.status, 5);
}

TEST(SshServerTest, GnuGoBehindCompressedOutput) {
    const char* const gnugo = "/usr/games/gnugo";
    // The test depends on an installed program and is skipped where that is missing or not
    // executable.
    if (access(gnugo, X_OK) != 0) GTEST_SKIP() << "no " << gnugo;
    SshServerOptions o;
    o.engine = {gnugo, "--mode", "gtp"};
    SshServer server(o);
    Opened s(server);
    ASSERT_TRUE(s.ok) << s.client.Error();
    ASSERT_TRUE(s.client.Exec("run-katago --compress"));
    ASSERT_TRUE(s.client.Write("name\nquit\n"));
    ASSERT_TRUE(s.client.WaitClosed());
    EXPECT_EQ(s.client.status, 0);
    const Decoded d = decode(s.client.out);
    EXPECT_EQ(d.text, "= GNU Go\n\n= \n\n");
    // The number of frames is left open; the decoded text above is the same however the output was
    // divided.
    EXPECT_GE(d.frames, 1);
}

// The destructor drops live connections instead of waiting for them.
TEST(SshServerTest, StopsWithAConnectionStillRunning) {
    SshServerOptions o;
    // Without an EOF from the client, cat keeps waiting for input, so this connection is still
    // active when the server is destroyed.
    o.engine = {"/bin/cat"};
    // Held by pointer so that the server can be destroyed in the middle of the test, while both
    // clients still exist.
    auto server = std::make_unique<SshServer>(o);
    Opened s(*server);
    ASSERT_TRUE(s.ok) << s.client.Error();
    ASSERT_TRUE(s.client.Exec("run-katago"));
    // And a peer that opened TCP but never speaks, stuck in key exchange.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    char banner[64];
    // Blocks until the server has sent something, so the silent connection has been accepted
    // before the server goes away.
    ASSERT_GT(read(silent, banner, sizeof banner), 0);  // the server's identification line: it is serving

    server.reset();
    ASSERT_TRUE(s.client.WaitClosed());
    EXPECT_EQ(ssh_is_connected(s.client.Session()), 0);
    // Closed only after the reset, so the destructor has to cope with this peer still being
    // connected.
    close(silent);
}

TEST(SshServerTest, MakeFrameIsOneGzipFrame) {
    const std::string data = "= analysis\n\n";
    const std::string f = MakeFrame(data);
    // More than the five header bytes must be there. Being an ASSERT, it also protects the access
    // to f[0].
    ASSERT_GT(f.size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(f[0]), 0xFF);
    const Decoded d = decode(f);
    EXPECT_EQ(d.frames, 1);
    EXPECT_EQ(d.text, data);
}

}  // namespace
}  // namespace sorvik::fixtures
