#include "ssh/session.hpp"

#include <libssh/server.h>

#include <algorithm>
#include <cstring>
#include <new>

#ifndef _WIN32
#include <poll.h>
#endif

namespace sorvik::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes queued between the loop and each task: enough that a fast writer
// rarely finds the queue empty (64 KiB cost a quarter of the bulk speed
// in stalls), small beside the 1.25 MB window libssh grants. While a
// queue is full the loop stops reading the connection, so the server is
// held back by TCP and the SSH window instead of by our memory.
constexpr std::size_t QueueCapacity = 256 * 1024;
constexpr std::size_t ChunkSize = 16 * 1024;
// Before "exec", a server that opened a window at once may open more; it
// is waited for while it keeps coming, at most this long without one.
constexpr auto PreExecWindowWait = std::chrono::milliseconds(1000);
constexpr int PreExecPollMs = 5;
// The closing of the channel, once the session is over, goes out within this.
constexpr int CloseFlushMs = 1000;

int onWake(socket_t, int, void* wake) {
    static_cast<os::WakeUp*>(wake)->Drain();
    return 0;
}

int msUntil(Clock::time_point t, Clock::time_point now) {
    if (t <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    return static_cast<int>(std::min<long long>(ms, 24 * 3600 * 1000));
}

std::string libsshError(ssh_session s) {
    const char* e = ssh_get_error(s);
    return e != nullptr && *e != '\0' ? e : "unknown libssh failure";
}

class QueueReader final : public core::Reader {
public:
    explicit QueueReader(std::shared_ptr<ByteQueue> q) : q_(std::move(q)) {}
    // Nobody reads on: the loop drops the rest instead of waiting.
    ~QueueReader() override { q_->Abandon(); }
    core::ReadResult Read(std::span<char> buf) override { return q_->Pop(buf); }

private:
    std::shared_ptr<ByteQueue> q_;
};

}  // namespace

Connection::~Connection() {
    // A connection never closed by its client: libssh frees it, but the
    // socket it only borrowed is ours to close, after libssh is done.
    const bool libsshClosedIt =
        handle && lent && ssh_get_fd(handle.get()) != static_cast<socket_t>(socket.Get());
    handle.reset();
    if (libsshClosedIt) (void)socket.Release();
}

core::Status InputPipe::Write(std::span<const char> data) {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_->Drained() || queue_->Abandoned()) return core::Fail("ssh: write on closed input");
    if (!started_) {
        // Held whole until Run: a server may open its window only once
        // the command has started, so waiting here could never end.
        queue_->Push(data);
        return std::nullopt;
    }
    if (!queue_->PushBlocking(data)) return core::Fail("ssh: write on closed input");
    return std::nullopt;
}

void InputPipe::Close() {
    std::lock_guard<std::mutex> lock(mu_);
    queue_->End();
}

Session::Session(std::shared_ptr<Connection> connection, ChannelHandle channel)
    : connection_(std::move(connection)), channel_(std::move(channel)), wake_(std::make_shared<os::WakeUp>()) {
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &Session::onData;
    callbacks_.channel_eof_function = &Session::onEof;
    callbacks_.channel_close_function = &Session::onClose;
    callbacks_.channel_exit_status_function = &Session::onExitStatus;
    callbacks_.channel_exit_signal_function = &Session::onExitSignal;
    ssh_callbacks_init(&callbacks_);
    if (ssh_add_channel_callbacks(channel_.get(), &callbacks_) != SSH_OK)
        setupError_ = core::Fail("ssh: cannot watch the channel: " + libsshError(connection_->handle.get()));
}

Session::~Session() { Close(); }

void Session::SetStdin(core::Reader& r) {
    stdinPipe_.reset();
    input_.reset();
    ownPump_.reset();
    source_ = dynamic_cast<os::InputSource*>(&r);
    if (source_ != nullptr) return;
    ownPump_ = std::make_unique<os::ReaderPump>(r);
    if (ownPump_->StartError()) {
        if (!setupError_) setupError_ = core::Fail("ssh: " + ownPump_->StartError()->message);
        ownPump_.reset();
        return;
    }
    source_ = ownPump_.get();
}

std::shared_ptr<InputPipe> Session::StdinPipe() {
    if (!stdinPipe_) {
        source_ = nullptr;
        ownPump_.reset();
        input_ = std::make_shared<ByteQueue>(QueueCapacity, wake_);
        stdinPipe_.reset(new InputPipe(input_));
        std::lock_guard<std::mutex> lock(stdinPipe_->mu_);
        stdinPipe_->started_ = started_;
    }
    return stdinPipe_;
}

void Session::SetStdout(core::Writer& w) {
    outputs_[0].queue = std::make_shared<ByteQueue>(QueueCapacity, wake_);
    outputs_[0].writer = &w;
}

std::shared_ptr<core::Reader> Session::StdoutPipe() {
    outputs_[0].queue = std::make_shared<ByteQueue>(QueueCapacity, wake_);
    outputs_[0].writer = nullptr;
    return std::make_shared<QueueReader>(outputs_[0].queue);
}

void Session::SetStderr(core::Writer& w) {
    outputs_[1].queue = std::make_shared<ByteQueue>(QueueCapacity, wake_);
    outputs_[1].writer = &w;
}

void Session::noteCopyError(const core::Error& e) {
    std::lock_guard<std::mutex> lock(errMu_);
    if (!copyError_) copyError_ = e;
}

core::Status Session::startCopy(Output& out, std::thread& t) {
    if (!out.queue || out.writer == nullptr) return std::nullopt;
    // The copy task alone writes `writer`; it takes only from its queue.
    // Started by Run, joined before Run returns (or by Close). After a
    // failed write it keeps taking and dropping, so the remote side is
    // never held back by a writer that is gone.
    return os::StartThread(t, [this, q = out.queue, w = out.writer] {
        std::vector<char> buf(ChunkSize);
        bool failed = false;
        for (;;) {
            core::ReadResult r = q->Pop(buf);
            if (r.count > 0 && !failed) {
                if (core::Status s = w->Write(std::span<const char>(buf.data(), r.count))) {
                    noteCopyError(*s);
                    failed = true;
                }
            }
            if (r.HasCondition()) return;
        }
    });
}

int Session::onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self) {
    auto* s = static_cast<Session*>(self);
    Output& out = s->outputs_[isStderr ? 1 : 0];
    // Everything is taken, so nothing waits inside libssh, where it would
    // be lost if the connection ended; the loop stops reading the socket
    // while a queue is full instead.
    if (out.queue) out.queue->Push(std::span<const char>(static_cast<const char*>(data), len));
    if (len > 0) s->gotOutput_ = true;
    s->lastData_ = Clock::now();
    return static_cast<int>(len);
}

// The end of the command's output ends nothing by itself (the channel's
// close or the exit report does); it counts as its last sign of output,
// from which the exit grace runs.
void Session::onEof(ssh_session, ssh_channel, void* self) { static_cast<Session*>(self)->lastData_ = Clock::now(); }

void Session::onClose(ssh_session, ssh_channel, void* self) { static_cast<Session*>(self)->remoteClosed_ = true; }

void Session::onExitStatus(ssh_session, ssh_channel, int status, void* self) {
    auto* s = static_cast<Session*>(self);
    s->exit_.status = static_cast<std::uint32_t>(status);
    s->lastData_ = Clock::now();
}

void Session::onExitSignal(ssh_session, ssh_channel, const char* sig, int, const char* msg, const char*,
                           void* self) {
    auto* s = static_cast<Session*>(self);
    s->exit_.signal = ExitSignal{sig ? sig : "", msg ? msg : ""};
    s->lastData_ = Clock::now();
}

int Session::onInputReady(socket_t, int, void* self) {
    static_cast<Session*>(self)->inputReadable_ = true;
    return 0;
}

// Forwards what the input has, never more than the server's window, so
// no write waits; end-of-input goes once everything is out (and, before
// the command has started, never).
void Session::pumpInput(bool mayEnd) {
    if (eofSent_ || remoteClosed_) return;
    ssh_channel ch = channel_.get();
    char buf[ChunkSize];
    for (;;) {
        const uint32_t window = ssh_channel_window_size(ch);
        if (!unsent_.empty()) {
            if (window == 0) return;  // the window adjust wakes the loop
            const auto n = static_cast<uint32_t>(std::min<std::size_t>({unsent_.size(), window, ChunkSize}));
            const int w = ssh_channel_write(ch, unsent_.data(), n);
            if (w < 0) return;  // the connection is failing; the loop sees it
            unsent_.erase(0, static_cast<std::size_t>(w));
            if (static_cast<uint32_t>(w) < n) return;  // a key exchange holds writes back
            continue;
        }
        if (inputEnded_ || window == 0) break;
        const std::size_t want = std::min<std::size_t>(window, sizeof buf);
        core::ReadResult r;
        if (input_) {
            std::size_t n = input_->TakeSome(std::span<char>(buf, want));
            r = n > 0 ? core::ReadResult::Bytes(n) : input_->Drained() ? core::ReadResult::End() : core::ReadResult::Bytes(0);
        } else if (source_ != nullptr) {
            const bool polled = source_->PollHandle() != os::InvalidSocket;
            if (polled && !inputReadable_) break;
            inputReadable_ = false;
            r = source_->ReadReady(std::span<char>(buf, want));
        } else {
            break;
        }
        if (r.count > 0) unsent_.assign(buf, r.count);
        if (r.HasCondition()) inputEnded_ = true;
        if (r.count == 0) break;
    }
    if (mayEnd && inputEnded_ && unsent_.empty()) {
        // A refused EOF (the channel already half closed) changes nothing
        // for the run; the loop learns of a failing connection itself.
        (void)ssh_channel_send_eof(ch);
        eofSent_ = true;
    }
}

void Session::flushBeforeExec() {
    if (!input_) return;
    ssh_session s = connection_->handle.get();
    ssh_set_blocking(s, 0);
    const bool openedEarly = ssh_channel_window_size(channel_.get()) > 0;
    auto giveUp = Clock::now() + PreExecWindowWait;
    for (;;) {
        pumpInput(false);
        if (unsent_.empty() && !input_->HasBytes()) break;
        if (!openedEarly || Clock::now() >= giveUp || !ssh_is_connected(s)) break;
        const uint32_t before = ssh_channel_window_size(channel_.get());
        (void)ssh_channel_poll_timeout(channel_.get(), PreExecPollMs, 0);
        if (ssh_channel_window_size(channel_.get()) > before) giveUp = Clock::now() + PreExecWindowWait;
    }
    ssh_set_blocking(s, 1);
}

bool Session::outputStalled() {
    bool stalled = false;
    for (Output& out : outputs_) {
        if (out.queue && out.queue->Full()) {
            out.queue->WantRoom();
            stalled = true;
        }
    }
    return stalled;
}

void Session::endStreams() {
    if (input_) input_->Abandon();
    for (Output& out : outputs_)
        if (out.queue) out.queue->End();
}

void Session::joinCopies() {
    for (std::thread& t : copies_)
        if (t.joinable()) t.join();
}

core::Status Session::runLoop() {
    ssh_session s = connection_->handle.get();
    ssh_channel ch = channel_.get();
    const SessionTiming& timing = connection_->timing;
    EventHandle event(ssh_event_new());
    if (!event) return core::Fail("ssh: cannot wait for the connection: out of memory");
    if (!wake_->Ok()) return core::Fail("ssh: cannot make the session's wake-up pipe");

    // What the loop added to its event, taken out again on every way out
    // (the session's poll handle goes back to libssh's own context).
    struct Registered {
        ssh_event event;
        ssh_session session;
        bool sessionIn = false;
        os::SocketHandle wake = os::InvalidSocket, input = os::InvalidSocket;
        ~Registered() {
            if (input != os::InvalidSocket) ssh_event_remove_fd(event, static_cast<socket_t>(input));
            if (wake != os::InvalidSocket) ssh_event_remove_fd(event, static_cast<socket_t>(wake));
            if (sessionIn) ssh_event_remove_session(event, session);
            ssh_set_blocking(session, 1);
        }
    } reg{event.get(), s};

    ssh_set_blocking(s, 0);
    if (ssh_event_add_session(event.get(), s) != SSH_OK)
        return core::Fail("ssh: cannot wait for the connection: " + libsshError(s));
    reg.sessionIn = true;
    if (ssh_event_add_fd(event.get(), static_cast<socket_t>(wake_->ReadEnd()), POLLIN, onWake, wake_.get()) != SSH_OK)
        return core::Fail("ssh: cannot wait for the session's wake-up pipe");
    reg.wake = wake_->ReadEnd();

    ssh_counter_struct received{};
    ssh_set_counters(s, &received, nullptr);
    struct Uncount {
        ssh_session s;
        ~Uncount() { ssh_set_counters(s, nullptr, nullptr); }
    } uncount{s};

    const os::SocketHandle inputFd = source_ != nullptr ? source_->PollHandle() : os::InvalidSocket;
    const Clock::time_point started = Clock::now();
    Clock::time_point lastHeard = started;
    std::uint64_t heardBytes = 0;
    int keepAlivesSent = 0;
    bool heardSinceKeepAlive = false;
    Clock::time_point nextNotice = started + timing.noticeFirst;
    int failures = 0;

    for (;;) {
        pumpInput(true);
        const bool stalled = outputStalled();
        if (stalled == reg.sessionIn) {
            // A full queue: stop taking from the connection until a task
            // has made room, so the bytes wait in the socket, not here.
            if (stalled) {
                ssh_event_remove_session(event.get(), s);
                reg.sessionIn = false;
            } else if (ssh_event_add_session(event.get(), s) == SSH_OK) {
                reg.sessionIn = true;
            } else {
                return core::Fail("ssh: cannot wait for the connection: " + libsshError(s));
            }
        }
        // The input's descriptor is polled only while its bytes can go out.
        const bool wantInput = inputFd != os::InvalidSocket && !inputEnded_ && !inputReadable_ && !eofSent_ &&
                               unsent_.empty() && !remoteClosed_ && ssh_channel_window_size(ch) > 0;
        if (wantInput != (reg.input != os::InvalidSocket)) {
            if (wantInput) {
                if (ssh_event_add_fd(event.get(), static_cast<socket_t>(inputFd), POLLIN, onInputReady, this) != SSH_OK)
                    return core::Fail("ssh: cannot wait for the local input");
                reg.input = inputFd;
            } else {
                ssh_event_remove_fd(event.get(), static_cast<socket_t>(reg.input));
                reg.input = os::InvalidSocket;
            }
        }

        if (remoteClosed_) break;
        if (!ssh_is_connected(s)) break;  // lost: no status, unless one came
        const Clock::time_point now = Clock::now();
        int timeout = -1;
        auto until = [&](Clock::time_point t) {
            const int ms = msUntil(t, now);
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        };

        // A server that reported the end and said nothing more for a
        // while has ended, closed channel or not.
        if ((exit_.status || exit_.signal) && !stalled) {
            const Clock::time_point endAt = lastData_ + timing.exitCloseGrace;
            if (now >= endAt) break;
            until(endAt);
        }

        // Silence from the server: keep-alives, then giving up. The time
        // the loop itself did not read (a full queue) does not count.
        if (received.in_bytes != heardBytes || stalled) {
            heardBytes = received.in_bytes;
            lastHeard = now;
            if (keepAlivesSent > 0) heardSinceKeepAlive = true;
            keepAlivesSent = 0;
        }
        if (!stalled && timing.keepAliveInterval.count() > 0) {
            const Clock::time_point due = lastHeard + timing.keepAliveInterval * (keepAlivesSent + 1);
            if (now >= due) {
                if (keepAlivesSent >= timing.keepAliveCountMax) {
                    if (timing.failing)
                        timing.failing("ssh: " + timing.address + " stopped answering (" +
                                       std::to_string(keepAlivesSent) + " keep-alives unanswered)");
                    break;
                }
                // libssh keeps the answer to the last request until the
                // next call, which then only collects it: collect first.
                if (heardSinceKeepAlive) (void)ssh_send_keepalive(s);
                heardSinceKeepAlive = false;
                (void)ssh_send_keepalive(s);
                ++keepAlivesSent;
                continue;
            }
            until(due);
        }

        if (!gotOutput_ && timing.waiting) {
            if (now >= nextNotice) {
                timing.waiting("the first output of the remote command from " + timing.address,
                               std::chrono::round<std::chrono::seconds>(now - started));
                nextNotice += timing.noticeEvery;
            }
            until(nextNotice);
        }

        if (ssh_event_dopoll(event.get(), timeout) == SSH_ERROR) {
            // An interrupted poll is no failure; a broken connection is.
            if (!ssh_is_connected(s) || ++failures > 100) break;
        } else {
            failures = 0;
        }
    }
    return std::nullopt;
}

core::Status Session::Run(const std::string& cmd) {
    const auto tell = [this](const std::string& cause) {
        if (connection_->timing.failing) connection_->timing.failing(cause);
    };
    if (started_) return core::Fail("ssh: session already started");
    started_ = true;
    if (closed_ || connection_->disconnected) return core::Fail("ssh: session closed");
    try {
        if (setupError_) {
            tell(setupError_->message);
            endStreams();
            return setupError_;
        }
        for (int i = 0; i < 2; ++i) {
            if (core::Status st = startCopy(outputs_[i], copies_[i])) {
                tell("ssh: " + st->message);
                endStreams();
                joinCopies();
                return core::Fail("ssh: " + st->message);
            }
        }
        flushBeforeExec();
        if (stdinPipe_) {
            std::lock_guard<std::mutex> lock(stdinPipe_->mu_);
            stdinPipe_->started_ = true;
        }
        ssh_session s = connection_->handle.get();
        if (ssh_channel_request_exec(channel_.get(), cmd.c_str()) != SSH_OK) {
            core::Status err = ssh_get_error_code(s) == SSH_REQUEST_DENIED && ssh_is_connected(s)
                                   ? core::Fail("ssh: command " + cmd + " failed")
                                   : core::Fail("ssh: " + libsshError(s));
            endStreams();
            joinCopies();
            return err;
        }
        if (source_ != nullptr) source_->Attach(wake_);
        core::Status loopError = runLoop();
        if (source_ != nullptr) source_->Detach();
        endStreams();
        joinCopies();
        if (loopError) return loopError;
        std::lock_guard<std::mutex> lock(errMu_);
        return ExitResult(exit_, copyError_);
    } catch (const std::bad_alloc&) {
        if (source_ != nullptr) source_->Detach();
        endStreams();
        joinCopies();
        tell("ssh: out of memory");
        return core::Fail("ssh: out of memory");
    }
}

void Session::Close() {
    if (closed_) return;
    closed_ = true;
    if (stdinPipe_) {
        std::lock_guard<std::mutex> lock(stdinPipe_->mu_);
        stdinPipe_->started_ = true;
    }
    endStreams();
    joinCopies();
    if (channel_) {
        if (connection_->disconnected) {
            // The connection's end freed its channels already.
            (void)channel_.release();
        } else {
            ssh_session s = connection_->handle.get();
            ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
            ssh_set_blocking(s, 0);
            (void)ssh_channel_close(channel_.get());
            (void)ssh_blocking_flush(s, CloseFlushMs);
            ssh_set_blocking(s, 1);
            channel_.reset();
        }
    }
    // Last: a reader of our own pump may still be in a read that only its
    // owner can end; the channel is closed by then.
    ownPump_.reset();
    source_ = nullptr;
}

}  // namespace sorvik::ssh
