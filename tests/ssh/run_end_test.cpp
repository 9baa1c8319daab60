// A command's run and its end: the streams, the reported end and the ways a run ends.

#include "fixtures/ssh/ssh_server.hpp"
#include "ssh/client_fixture.hpp"

namespace sorvik::ssh {
namespace {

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

// A server that reports the end but never closes the channel: the run
// ends a short quiet time after both the report and the EOF, with the
// status and all the output. An EOF that comes late starts it late.
TEST_F(ClientTest, ReportedEndWithoutChannelCloseEndsTheRun) {
    struct Case {
        const char* name;
        std::chrono::milliseconds eofAfterStatus;
    } const cases[] = {
        {"status and EOF, no close", 0ms},
        {"status, EOF later, no close", 900ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshServerOptions o;
        o.channelEnd = fixtures::ChannelEnd::EofOnly;
        o.handler = [wait = c.eofAfterStatus](Exec& e) {
            e.WriteStdout("= done\n\n");
            e.ExitStatus(3);
            std::this_thread::sleep_for(wait);  // the server's own pace, under test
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
        EXPECT_GE(took, 300ms + c.eofAfterStatus);
        EXPECT_LT(took, 10s);
    }
}

// sshd reports the exit status when the command's process ends, while a
// child still holding the output may write on: output after the status
// is delivered, however long after, until the EOF or the close (or the
// connection's end). A connection that dies meanwhile is still found by
// the keep-alives, and is no success.
TEST_F(ClientTest, OutputAfterTheExitStatusIsNotCut) {
    enum class After { EofAndClose, EofOnly, Drop, Freeze };
    struct Case {
        const char* name;
        After after;
        std::string out;
        const char* error;  // nullptr: success
        bool silent;        // told "stopped answering"
    } const cases[] = {
        {"late answer, then EOF and close", After::EofAndClose, "= first\n\n= late\n\n", nullptr, false},
        {"late answer, then EOF only", After::EofOnly, "= first\n\n= late\n\n", nullptr, false},
        {"late answer, then the connection drops", After::Drop, "= first\n\n= late\n\n", nullptr, false},
        {"the machine freezes after the status", After::Freeze, "= first\n\n",
         "wait: remote command exited without exit status or exit signal", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshServerOptions o;
        o.channelEnd = c.after == After::EofOnly ? fixtures::ChannelEnd::EofOnly : fixtures::ChannelEnd::EofAndClose;
        o.handler = [after = c.after](Exec& e) {
            e.WriteStdout("= first\n\n");
            e.ExitStatus(0);
            if (after == After::Freeze) return e.Freeze();
            std::this_thread::sleep_for(1s);  // longer than the grace: the case under test
            e.WriteStdout("= late\n\n");
            if (after == After::Drop) e.DropConnection();
        };
        SshServer server(o);
        Settings s = settingsFor(server);
        s.exitCloseGrace = 200ms;
        s.keepAliveInterval = 200ms;
        const std::size_t toldBefore = told.Text().size();
        Outcome got = run(s, "engine");
        const std::string toldNow = told.Text().substr(toldBefore);
        if (c.error) {
            ASSERT_TRUE(got.error);
            EXPECT_EQ(got.error->message, c.error);
        } else {
            EXPECT_FALSE(got.error) << got.error->message;
        }
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(toldNow.find("stopped answering") != std::string::npos, c.silent) << toldNow;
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

}  // namespace
}  // namespace sorvik::ssh
