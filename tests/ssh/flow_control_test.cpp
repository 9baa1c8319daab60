// Flow control: a reader or a window that holds the session back.

#include "fixtures/ssh/ssh_server.hpp"
#include "ssh/client_fixture.hpp"

namespace sorvik::ssh {
namespace {

// With nobody reading the output, the server is held back by the window:
// it manages at most the window plus the queue before its writes block.
TEST_F(ClientTest, StalledOutputHoldsTheServerBack) {
    constexpr std::size_t Total = 16u << 20;
    std::atomic<std::size_t> written{0};
    SshServerOptions o;
    o.handler = [&](Exec& e) {
        writePattern(e, Total, written);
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

// However fast the reader, what the server has written beyond what the
// reader took stays within the window (libssh's 2 MiB) and what the relay
// holds (its queue, the stage's buffer, a pipe's 64 KiB: some 340 KiB),
// never the whole output: the relay grants no window it cannot hold.
TEST_F(ClientTest, ReaderSlowerThanTheServerHoldsItBack) {
    struct Case {
        const char* name;
        double rate;  // bytes per second the reader takes
        std::size_t total;
        // The output goes to standard output (here a pipe), which the
        // loop polls for room; otherwise to StdoutPipe's reader.
        bool standardOutput = false;
    } const cases[] = {
        {"4 MiB/s", 4.0 * (1 << 20), 6u << 20},
        {"16 MiB/s", 16.0 * (1 << 20), 24u << 20},
        {"as fast as it can", 1e12, 64u << 20},
        {"4 MiB/s from standard output", 4.0 * (1 << 20), 6u << 20, true},
        {"as fast as it can from standard output", 1e12, 64u << 20, true},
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
        std::optional<StdoutOnPipe> stdoutPipe;
        std::shared_ptr<core::Reader> out;
        if (c.standardOutput) {
            stdoutPipe.emplace();
            ns.session->SetStdout(os::Stdout());
            out = stdoutPipe->Reader();
        } else {
            out = ns.session->StdoutPipe();
        }
        core::Status result = core::Fail("not done");
        bool leftNonBlocking = false;
        std::thread runner([&] {
            result = ns.session->Run("flood");
            if (stdoutPipe) {
                leftNonBlocking = (fcntl(1, F_GETFL) & O_NONBLOCK) != 0;
                stdoutPipe->Restore();  // the reader sees the end
            }
        });
        PacedReader reader;
        reader.ReadAll(*out, c.rate, written);
        runner.join();
        EXPECT_FALSE(result) << result->message;
        EXPECT_EQ(reader.got, c.total);
        EXPECT_TRUE(reader.inOrder);
        EXPECT_LE(reader.maxAhead, (std::size_t{2} << 20) + (512u << 10));
        EXPECT_FALSE(leftNonBlocking) << "standard output left non-blocking";
        ns.session->Close();
        d.client->Close();
    }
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
    // More than any window libssh's server side opens before the exec.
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

}  // namespace
}  // namespace sorvik::ssh
