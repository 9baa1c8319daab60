// Connecting: the handshake, host keys, the methods tried, channels and the dial's waits.

#include "fixtures/ssh/ssh_server.hpp"
#include "ssh/client_fixture.hpp"

namespace sorvik::ssh {
namespace {

// With the password offered, the server sees none and then password, so the message lists [none
// password]; without it the client stops after none although the settings hold a password. The
// text of the error and the server's own record are checked separately, so neither can drift
// alone.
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
        // A successful dial leaves the error empty, so this has to stop the test before the next
        // line dereferences it.
        ASSERT_TRUE(d.error);
        EXPECT_EQ(d.error->message, std::string("ssh: handshake failed: ssh: unable to authenticate, attempted methods ") +
                                        c.tried + ", no supported methods remain");
        // Asserted before the index below, which would be out of range with no connection; one
        // entry also shows that the refusal led to no second attempt.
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
    // The refusal concerns the channel alone: the login has to succeed here, and the error comes
    // out of NewSession.
    ASSERT_FALSE(d.error) << d.error->message;
    NewSessionResult ns = d.client->NewSession();
    ASSERT_TRUE(ns.error);
    EXPECT_EQ(ns.error->message, "ssh: rejected: administratively prohibited ()");
}

// Gives ChannelOpenError libssh's text directly, with no server involved. The number in
// parentheses picks the reason and the text after it ends up in the last parentheses. 77 has no
// name of its own, so the number is kept; text that is no channel failure just gets the "ssh: "
// prefix.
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

// The lists in the settings are what libssh offers: a narrow one still
// agrees with the server, a name libssh does not know is refused.
TEST_F(ClientTest, AlgorithmListsGoToLibssh) {
    SshServer server;
    Settings s = settingsFor(server);
    // One name for each kind: key exchange, cipher, MAC and host key.
    s.algorithms = {"curve25519-sha256", "aes256-ctr", "hmac-sha2-256", "ssh-ed25519"};
    Outcome got = run(s, "query-server");
    EXPECT_FALSE(got.error) << got.error->message;
    // The other three lists keep the names that have just worked, so the failure below can only
    // come from the cipher.
    s.algorithms.ciphers = "no-such-cipher";
    DialResult d = Dial(s);
    ASSERT_TRUE(d.error);
    // Searching backwards from position 0 can match at the start and nowhere else, so a result of
    // 0 means that the message begins with the prefix.
    EXPECT_EQ(d.error->message.rfind("ssh: ", 0), 0u) << d.error->message;
    EXPECT_NE(d.error->message.find("no-such-cipher"), std::string::npos) << d.error->message;
}

// The steps build on one file and must keep their order: the first run records the key and
// announces it, the second finds it and stays quiet, and the last dial meets another key and is
// refused before any login.
TEST_F(ClientTest, HostKeyRecordedOnFirstContactAndCheckedAfter) {
    SshServer server;
    Settings s = settingsFor(server);
    s.knownHostsPath = dir.Path("home/.ssh/known_hosts");
    const std::string where = "127.0.0.1:" + std::to_string(server.Port());

    ASSERT_FALSE(run(s, "query-server").error);
    // What has been told so far accumulates, so this copy is what the text must still equal after
    // the second run.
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

    // The port stays the same, so the recorded line still names this host but holds a key that no
    // longer matches.
    server.ChangeHostKey();
    DialResult d = Dial(s);
    ASSERT_TRUE(d.error);
    const std::string& msg = d.error->message;
    EXPECT_EQ(msg.rfind("ssh: handshake failed: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(where), std::string::npos) << msg;
    EXPECT_NE(msg.find(s.knownHostsPath), std::string::npos) << msg;
    // The last connection is the one of the refused dial; its empty list shows that not even none
    // was tried.
    EXPECT_EQ(server.Connections().back().authMethods.size(), 0u) << "no password sent to a changed host";
}

// libssh reads escapes such as %d (the home folder) in the known-hosts
// path; the file must be the one named, whatever its name holds.
TEST_F(ClientTest, KnownHostsFileIsReadAndWrittenAtThePathGiven) {
    for (const std::string name : {"100%", "%d", "%%u", "two words", "jo\xc3\xbc\xc3\xa9ur \xe6\xa3\x8b", "%"}) {
        SCOPED_TRACE(name);
        SshServer server;
        // The text told grows over the whole loop; the length before this run marks where its own
        // part begins.
        const std::size_t logged = told.Text().size();
        Settings s = settingsFor(server);
        s.knownHostsPath = dir.Path(name + "/known_hosts");
        ASSERT_FALSE(run(s, "query-server").error);
        const std::string said = told.Text().substr(logged);
        EXPECT_EQ(said.rfind("recorded ", 0), 0u) << said;
        EXPECT_NE(said.find(s.knownHostsPath), std::string::npos) << said;
        // The hex escapes in the names are UTF-8 bytes, and u8path reads them as such instead of
        // leaving it to the platform's narrow encoding.
        std::ifstream stored(std::filesystem::u8path(s.knownHostsPath));
        std::string line;
        std::getline(stored, line);
        EXPECT_NE(line.find(server.HostKeyLine()), std::string::npos) << line;

        // Only a check that reads the file just written can refuse here. Had it looked at an
        // expanded path, it would have found no entry and taken this for a first contact.
        server.ChangeHostKey();
        DialResult d = Dial(s);
        ASSERT_TRUE(d.error) << "the recorded key is the one checked";
        EXPECT_NE(d.error->message.find(s.knownHostsPath), std::string::npos) << d.error->message;
    }
    // No name may collapse so that the file lands directly in the temporary folder instead of in
    // its subfolder.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("known_hosts")));
}

// A host key that can be neither checked later nor recorded now must not
// turn every connection into a first contact: no login at all.
TEST_F(ClientTest, HostKeyThatCannotBeRecordedRefusesTheConnection) {
    SshServer server;
    Settings s = settingsFor(server);
    { std::ofstream(dir.Path("plainfile")) << "x"; }
    // A regular file stands where a folder is needed, so the file cannot be created beneath it,
    // whatever rights the user running the test has.
    s.knownHostsPath = dir.Path("plainfile/known_hosts");
    DialResult d = Dial(s);
    ASSERT_TRUE(d.error);
    const std::string& msg = d.error->message;
    const std::string head = "ssh: handshake failed: cannot record the host key of 127.0.0.1:" +
                             std::to_string(server.Port()) + " in " + s.knownHostsPath + ": ";
    EXPECT_EQ(msg.rfind(head, 0), 0u) << msg;
    EXPECT_TRUE(msg.ends_with("; refusing to connect to an unverified host")) << msg;
    // The two checks above would also pass with nothing between head and tail; a greater length
    // proves that a reason stands there, without fixing its wording.
    EXPECT_GT(msg.size(), head.size() + std::string("; refusing to connect to an unverified host").size()) << msg;
    EXPECT_EQ(server.Connections().back().authMethods.size(), 0u) << "no password sent to an unverified host";
}

TEST_F(ClientTest, ClosedPortFailsAtOnceWithTheSystemError) {
    std::uint16_t port;
    {
        // The server lives for this block only: it supplies a port number and is gone before the
        // dial, so nobody listens there.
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
    // Only the session is closed; the client stays open, so the next request goes over the same
    // connection.
    first.session->Close();
    EXPECT_EQ(out.Text(), "server: ok\ngpu: none\n");

    NewSessionResult second = d.client->NewSession();
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->message, "ssh: rejected: administratively prohibited ()");
    d.client->Close();
    // Two opens counted on the first connection show that the second request reached the server
    // and was not turned down on the client's side.
    EXPECT_EQ(server.Connections().at(0).channelOpens, 2);
}

// Each slow step says what it waits for, once after the first wait and
// then on every interval; a quick one says nothing.
TEST_F(ClientTest, SlowStepsSayWhatTheyWaitFor) {
    // Port 0 lets the system choose. The cases below expect that a TCP connection to the first
    // listener never completes, while the second lets the client connect and then sends no
    // identification.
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
        // The first notice, at 400 ms, falls inside each slow step: the command sleeps 900 ms and
        // the other two run into their 1 s limits. The next would be due 10 s later, so a slow
        // case gives exactly one notice, and the quick one is over before the first.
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
        // Comparing the whole list also catches a repeated notice or one from another step.
        EXPECT_EQ(notices.Said(), want);
    }
}

// Each address of a host gets its share of the dial limit: a dead first
// one leaves time for the next.
TEST_F(ClientTest, DeadFirstAddressLeavesTimeForTheNext) {
    SshServer server;
    // It takes the server's port on another loopback address, because the settings hold one port
    // for all the addresses.
    MuteListener dead("127.0.0.2", server.Port(), true);
    ASSERT_TRUE(dead.Ok());
    Settings s = settingsFor(server);
    s.addresses = {"127.0.0.2", "127.0.0.1"};
    s.connectTimeout = 3s;
    const auto start = Clock::now();
    Outcome got = run(s, "query-server");
    EXPECT_FALSE(got.error) << got.error->message;
    EXPECT_EQ(got.out, "server: ok\ngpu: none\n");
    // The 3 s limit covers both addresses, so success within it means that the dead one was given
    // up before the limit ran out.
    EXPECT_LT(Clock::now() - start, 3s);
}

}  // namespace
}  // namespace sorvik::ssh
