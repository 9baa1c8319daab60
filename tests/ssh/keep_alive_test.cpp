// Keep-alives: asked of a silent server, answered for the server.

#include "fixtures/ssh/ssh_server.hpp"
#include "ssh/client_fixture.hpp"

namespace sorvik::ssh {
namespace {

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

// Silence from the server while a command runs. A machine frozen while
// its TCP stack still answers: keep-alives after silence, and after three
// unanswered the run ends as a lost connection (and the client closes the
// TCP connection). A silent but living server is kept: its keep-alives
// are answered through a quiet time of 15 intervals.
TEST_F(ClientTest, SilenceIsAskedAboutWithKeepAlives) {
    const Handler frozen = [](Exec& e) {
        e.WriteStdout("= \n\n");
        e.Freeze();
    };
    const Handler quiet = [](Exec& e) {
        e.ReadInput();  // waits for end-of-input, saying nothing meanwhile
        e.WriteStdout("still here\n");
        e.ExitStatus(0);
    };
    struct Case {
        const char* name;
        Handler handler;
        std::chrono::milliseconds interval;
        std::optional<std::chrono::milliseconds> inputFor;  // the input pipe closes after this
        const char* error;                                  // nullptr: none
        std::string out;
        bool stoppedAnswering;
        std::chrono::milliseconds atLeast;
    } const cases[] = {
        {"frozen server", frozen, 200ms, std::nullopt, "wait: remote command exited without exit status or exit signal",
         "= \n\n", true, 800ms},
        {"quiet server", quiet, 100ms, 1500ms, nullptr, "still here\n", false, 1500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t toldBefore = told.Text().size();
        SshServerOptions o;
        o.handler = c.handler;
        SshServer server(o);
        Settings s = settingsFor(server);
        s.keepAliveInterval = c.interval;
        DialResult d = Dial(s);
        ASSERT_FALSE(d.error) << d.error->message;
        NewSessionResult ns = d.client->NewSession();
        ASSERT_FALSE(ns.error) << ns.error->message;
        testsupport::StringWriter out;
        ns.session->SetStdout(out);
        if (c.inputFor) ns.session->StdinPipe()->CloseAfter(*c.inputFor);
        const auto start = Clock::now();
        core::Status st = ns.session->Run("engine");
        const auto took = Clock::now() - start;
        ns.session->Close();
        d.client->Close();
        if (c.error) {
            ASSERT_TRUE(st);
            EXPECT_EQ(st->message, c.error);
        } else {
            EXPECT_FALSE(st) << st->message;
        }
        EXPECT_EQ(out.Text(), c.out);
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, 20s);
        const std::string want = "ssh: 127.0.0.1:" + std::to_string(server.Port()) +
                                 " stopped answering (3 keep-alives unanswered)\n";
        const std::string toldNow = told.Text().substr(toldBefore);
        if (c.stoppedAnswering) {
            EXPECT_NE(toldNow.find(want), std::string::npos) << toldNow;
            ASSERT_TRUE(server.WaitForTcpEnded(1, 10s));
            EXPECT_TRUE(server.Connections().at(0).clientClosedTcp);
        } else {
            EXPECT_EQ(toldNow.find("stopped answering"), std::string::npos) << toldNow;
        }
        EXPECT_EQ(logs.Text(), "");
    }
}

}  // namespace
}  // namespace sorvik::ssh
