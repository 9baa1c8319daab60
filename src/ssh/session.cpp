#include "ssh/session.hpp"

#include <libssh/server.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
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
// A reader of the output that has not come back for this long (its own
// writer blocked) leaves the loop to Run meanwhile.
constexpr auto ReaderAwayFor = std::chrono::milliseconds(50);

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

}  // namespace

// Whoever holds the baton runs the session's loop, one step at a time.
// Run holds it, unless the reader of the output pipe waits for output:
// that reader then runs the loop itself, so an answer is handed out by
// the task that received it, with no wake-up of another task between.
// While the reader is away (writing what it got), nobody polls; away for
// longer than ReaderAwayFor, Run takes the loop back, so the input and
// the keep-alives go on while the reader's own writer is blocked.
struct Session::Baton {
    std::mutex mu;
    std::condition_variable cv;
    Session* session = nullptr;  // set while the loop runs
    bool running = false;        // the loop is set up and may be stepped
    bool over = false;           // the loop has ended, or never will run
    bool busy = false;           // a task is in a step
    bool readerIn = false;       // the reader waits for output
    bool readerWants = false;    // ... and has asked Run for the loop
    bool readerSeen = false;
    bool readerGone = false;
    Clock::time_point readerLeft{};
};

// What the loop added to libssh's event, and its clocks. Taken down on
// every way out: the session's poll handle goes back to libssh's own
// context, and the session is left blocking, as the next user expects.
struct Session::LoopState {
    ssh_session session = nullptr;
    EventHandle event;
    bool sessionIn = false;
    os::SocketHandle wake = os::InvalidSocket, input = os::InvalidSocket;
    ssh_counter_struct received{};
    bool counting = false;

    os::SocketHandle inputFd = os::InvalidSocket;
    Clock::time_point started{}, lastHeard{}, nextNotice{};
    std::uint64_t heardBytes = 0;
    int keepAlivesSent = 0;
    bool heardSinceKeepAlive = false;
    int failures = 0;

    ~LoopState() {
        if (counting) ssh_set_counters(session, nullptr, nullptr);
        if (event) {
            if (input != os::InvalidSocket) ssh_event_remove_fd(event.get(), static_cast<socket_t>(input));
            if (wake != os::InvalidSocket) ssh_event_remove_fd(event.get(), static_cast<socket_t>(wake));
            if (sessionIn) ssh_event_remove_session(event.get(), session);
        }
        ssh_set_blocking(session, 1);
    }
};

// The output pipe's reader: takes what the queue holds, and when it holds
// nothing, runs the loop until it does (see Baton).
class OutputReader final : public core::Reader {
public:
    OutputReader(std::shared_ptr<core::ByteQueue> q, std::shared_ptr<Session::Baton> b)
        : q_(std::move(q)), b_(std::move(b)) {}
    ~OutputReader() override {
        q_->Abandon();
        std::lock_guard<std::mutex> lock(b_->mu);
        b_->readerGone = true;
        b_->cv.notify_all();
    }
    core::ReadResult Read(std::span<char> buf) override;

private:
    std::shared_ptr<core::ByteQueue> q_;
    std::shared_ptr<Session::Baton> b_;
};

core::ReadResult OutputReader::Read(std::span<char> buf) {
    if (std::optional<core::ReadResult> r = q_->TryPop(buf)) return *r;
    Session::Baton& b = *b_;
    std::unique_lock<std::mutex> lock(b.mu);
    b.readerIn = true;
    b.readerSeen = true;
    std::optional<core::ReadResult> r;
    while (!(r = q_->TryPop(buf)) && !b.over) {
        if (!b.running) {
            b.cv.wait(lock);  // the command is not started yet
        } else if (b.busy) {
            if (!b.readerWants) {
                b.readerWants = true;
                b.session->wake_->Raise();  // Run is polling: have it hand over
            }
            b.cv.wait(lock);
        } else {
            b.readerWants = false;
            b.busy = true;
            Session* s = b.session;
            lock.unlock();
            const bool done = s->stepGuarded();
            lock.lock();
            b.busy = false;
            if (done) {
                b.over = true;
                b.cv.notify_all();
            }
        }
    }
    b.readerIn = false;
    b.readerLeft = Clock::now();
    lock.unlock();
    // Once the loop is over, the rest and the end come with the streams' end.
    return r ? *r : q_->Pop(buf);
}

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
    : connection_(std::move(connection)),
      channel_(std::move(channel)),
      wake_(std::make_shared<os::WakeUp>()),
      baton_(std::make_shared<Baton>()) {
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
        input_ = std::make_shared<core::ByteQueue>(QueueCapacity, wake_);
        stdinPipe_.reset(new InputPipe(input_));
        std::lock_guard<std::mutex> lock(stdinPipe_->mu_);
        stdinPipe_->started_ = started_;
    }
    return stdinPipe_;
}

void Session::SetStdout(core::Writer& w) {
    outputs_[0].queue = std::make_shared<core::ByteQueue>(QueueCapacity, wake_);
    outputs_[0].writer = &w;
}

std::shared_ptr<core::Reader> Session::StdoutPipe() {
    outputs_[0].queue = std::make_shared<core::ByteQueue>(QueueCapacity, wake_);
    outputs_[0].writer = nullptr;
    return std::make_shared<OutputReader>(outputs_[0].queue, baton_);
}

void Session::SetStderr(core::Writer& w) {
    outputs_[1].queue = std::make_shared<core::ByteQueue>(QueueCapacity, wake_);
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
    {
        std::lock_guard<std::mutex> lock(baton_->mu);
        baton_->over = true;
        baton_->cv.notify_all();
    }
    if (input_) input_->Abandon();
    for (Output& out : outputs_)
        if (out.queue) out.queue->End();
}

void Session::joinCopies() {
    for (std::thread& t : copies_)
        if (t.joinable()) t.join();
}

core::Status Session::beginLoop() {
    ssh_session s = connection_->handle.get();
    loop_ = std::make_unique<LoopState>();
    LoopState& l = *loop_;
    l.session = s;
    ssh_set_blocking(s, 0);
    l.event.reset(ssh_event_new());
    if (!l.event) return core::Fail("ssh: cannot wait for the connection: out of memory");
    if (!wake_->Ok()) return core::Fail("ssh: cannot make the session's wake-up pipe");
    if (ssh_event_add_session(l.event.get(), s) != SSH_OK)
        return core::Fail("ssh: cannot wait for the connection: " + libsshError(s));
    l.sessionIn = true;
    if (ssh_event_add_fd(l.event.get(), static_cast<socket_t>(wake_->ReadEnd()), POLLIN, onWake, wake_.get()) !=
        SSH_OK)
        return core::Fail("ssh: cannot wait for the session's wake-up pipe");
    l.wake = wake_->ReadEnd();
    ssh_set_counters(s, &l.received, nullptr);
    l.counting = true;

    l.inputFd = source_ != nullptr ? source_->PollHandle() : os::InvalidSocket;
    l.started = Clock::now();
    l.lastHeard = l.started;
    l.nextNotice = l.started + connection_->timing.noticeFirst;
    return std::nullopt;
}

bool Session::stepGuarded() {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        loopError_ = core::Fail("ssh: out of memory");
        outOfMemory_ = true;
        return true;
    }
}

// One pass of the loop: forward input, follow the queues, check the
// clocks, then one wait for the connection, the input or a wake-up.
bool Session::step() {
    LoopState& l = *loop_;
    ssh_session s = l.session;
    ssh_channel ch = channel_.get();
    const SessionTiming& timing = connection_->timing;

    if ((exit_.status || exit_.signal) && !eofSent_ && !remoteClosed_) {
        // The command has ended, so its input has too: a server that
        // closes the channel once the input ends closes it now, while the
        // local input may stay open until this program has ended.
        unsent_.clear();
        inputEnded_ = true;
        (void)ssh_channel_send_eof(ch);
        eofSent_ = true;
    }
    pumpInput(true);
    const bool stalled = outputStalled();
    if (stalled == l.sessionIn) {
        // A full queue: stop taking from the connection until a task
        // has made room, so the bytes wait in the socket, not here.
        if (stalled) {
            ssh_event_remove_session(l.event.get(), s);
            l.sessionIn = false;
        } else if (ssh_event_add_session(l.event.get(), s) == SSH_OK) {
            l.sessionIn = true;
        } else {
            loopError_ = core::Fail("ssh: cannot wait for the connection: " + libsshError(s));
            return true;
        }
    }
    // The input's descriptor is polled only while its bytes can go out.
    const bool wantInput = l.inputFd != os::InvalidSocket && !inputEnded_ && !inputReadable_ && !eofSent_ &&
                           unsent_.empty() && !remoteClosed_ && ssh_channel_window_size(ch) > 0;
    if (wantInput != (l.input != os::InvalidSocket)) {
        if (wantInput) {
            if (ssh_event_add_fd(l.event.get(), static_cast<socket_t>(l.inputFd), POLLIN, onInputReady, this) !=
                SSH_OK) {
                loopError_ = core::Fail("ssh: cannot wait for the local input");
                return true;
            }
            l.input = l.inputFd;
        } else {
            ssh_event_remove_fd(l.event.get(), static_cast<socket_t>(l.input));
            l.input = os::InvalidSocket;
        }
    }

    if (remoteClosed_) return true;
    if (!ssh_is_connected(s)) return true;  // lost: no status, unless one came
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
        if (now >= endAt) return true;
        until(endAt);
    }

    // Silence from the server: keep-alives, then giving up. The time
    // the loop itself did not read (a full queue) does not count.
    if (l.received.in_bytes != l.heardBytes || stalled) {
        l.heardBytes = l.received.in_bytes;
        l.lastHeard = now;
        if (l.keepAlivesSent > 0) l.heardSinceKeepAlive = true;
        l.keepAlivesSent = 0;
    }
    if (!stalled && timing.keepAliveInterval.count() > 0) {
        const Clock::time_point due = l.lastHeard + timing.keepAliveInterval * (l.keepAlivesSent + 1);
        if (now >= due) {
            if (l.keepAlivesSent >= timing.keepAliveCountMax) {
                if (timing.failing)
                    timing.failing("ssh: " + timing.address + " stopped answering (" +
                                   std::to_string(l.keepAlivesSent) + " keep-alives unanswered)");
                return true;
            }
            // libssh keeps the answer to the last request until the
            // next call, which then only collects it: collect first.
            if (l.heardSinceKeepAlive) (void)ssh_send_keepalive(s);
            l.heardSinceKeepAlive = false;
            (void)ssh_send_keepalive(s);
            ++l.keepAlivesSent;
            return false;
        }
        until(due);
    }

    if (!gotOutput_ && timing.waiting) {
        if (now >= l.nextNotice) {
            timing.waiting("the first output of the remote command from " + timing.address,
                           std::chrono::round<std::chrono::seconds>(now - l.started));
            l.nextNotice += timing.noticeEvery;
        }
        until(l.nextNotice);
    }

    if (ssh_event_dopoll(l.event.get(), timeout) == SSH_ERROR) {
        // An interrupted poll is no failure; a broken connection is.
        if (!ssh_is_connected(s) || ++l.failures > 100) return true;
    } else {
        l.failures = 0;
    }
    return false;
}

// Run's side of the baton: it steps the loop whenever the output's
// reader is not waiting on it, and ends once a step says the run is over.
void Session::drive() {
    Baton& b = *baton_;
    std::unique_lock<std::mutex> lock(b.mu);
    b.session = this;
    b.running = true;
    b.cv.notify_all();
    while (!b.over) {
        const bool readerAway = !b.readerIn && (!b.readerSeen || b.readerGone ||
                                                Clock::now() >= b.readerLeft + ReaderAwayFor);
        if (!b.busy && readerAway) {
            b.busy = true;
            lock.unlock();
            const bool done = stepGuarded();
            lock.lock();
            b.busy = false;
            if (done) b.over = true;
            if (b.over || b.readerWants) b.cv.notify_all();
        } else if (b.readerIn || b.busy) {
            b.cv.wait_for(lock, ReaderAwayFor);
        } else {
            b.cv.wait_until(lock, b.readerLeft + ReaderAwayFor);
        }
    }
    b.running = false;
    b.session = nullptr;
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
        core::Status loopError = beginLoop();
        if (!loopError) {
            drive();
            loopError = loopError_;
        }
        loop_.reset();
        if (source_ != nullptr) source_->Detach();
        endStreams();
        joinCopies();
        if (outOfMemory_) tell("ssh: out of memory");
        if (loopError) return loopError;
        std::lock_guard<std::mutex> lock(errMu_);
        return ExitResult(exit_, copyError_);
    } catch (const std::bad_alloc&) {
        loop_.reset();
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
