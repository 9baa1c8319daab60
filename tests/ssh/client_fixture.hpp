#pragma once

// What the SSH client's tests share: loopback peers that say nothing, the
// notices told, inputs that wait, and the fixture that dials the stand-in.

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
#include <optional>
#include <thread>

#include "fixtures/ssh/ssh_server.hpp"
#include "os/console.hpp"
#include "os/socket.hpp"
#include "ssh/rejection.hpp"
#include "support/log_capture.hpp"
#include "support/memory_stream.hpp"
#include "support/temp_dir.hpp"
#include "stand_in_settings.hpp"

namespace sorvik::ssh {

using fixtures::ConnectionRecord;
using fixtures::Exec;
using fixtures::Handler;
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
        Settings s = StandInSettings(server, o, dir);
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

// Standard output (descriptor 1) on a pipe of the test's while it lives:
// Reader reads the pipe; Restore puts the test's own output back, which
// ends the pipe for its reader.
class StdoutOnPipe {
public:
    StdoutOnPipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        read_ = fds[0];
        saved_ = dup(1);
        dup2(fds[1], 1);
        close(fds[1]);
    }
    ~StdoutOnPipe() {
        Restore();
        if (read_ >= 0) close(read_);
    }
    StdoutOnPipe(const StdoutOnPipe&) = delete;
    StdoutOnPipe& operator=(const StdoutOnPipe&) = delete;
    std::shared_ptr<core::Reader> Reader() { return std::make_shared<os::DescriptorInput>(read_); }
    void Restore() {
        if (saved_ < 0) return;
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }

private:
    int read_ = -1, saved_ = -1;
};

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

inline void writePattern(Exec& e, std::size_t total, std::atomic<std::size_t>& written) {
    constexpr std::size_t Chunk = 32u << 10;
    std::string chunk(Chunk, '\0');
    for (std::size_t i = 0; i < total; i += Chunk) {
        for (std::size_t j = 0; j < Chunk; ++j) chunk[j] = static_cast<char>((i + j) % 251);
        if (!e.WriteStdout(chunk)) return;
        written += Chunk;
    }
}

}  // namespace sorvik::ssh
