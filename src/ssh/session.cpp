#include "ssh/session.hpp"

#include <algorithm>
#include <cstring>

#ifndef _WIN32
#include <poll.h>
#endif

namespace sorvik::ssh {
namespace {

// Bytes queued between the loop and each task: enough to keep the pipe
// full, small enough that a stalled reader holds the remote back through
// the SSH window instead of filling memory.
constexpr std::size_t QueueCapacity = 64 * 1024;
constexpr std::size_t ChunkSize = 16 * 1024;

int onWake(socket_t, int, void* wake) {
    static_cast<os::WakeUp*>(wake)->Drain();
    return 0;
}

}  // namespace

core::Status InputPipe::Write(std::span<const char> data) {
    std::lock_guard<std::mutex> lock(mu_);
    if (direct_ != nullptr) return direct_->writeDirect(data);
    if (!queue_->PushBlocking(data)) return core::Fail("ssh: write on closed input");
    return std::nullopt;
}

void InputPipe::Close() {
    std::lock_guard<std::mutex> lock(mu_);
    queue_->End();
}

Session::Session(std::shared_ptr<SessionHolder> holder, ChannelHandle channel)
    : holder_(std::move(holder)), channel_(std::move(channel)), wake_(std::make_shared<os::WakeUp>()) {
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &Session::onData;
    callbacks_.channel_eof_function = &Session::onEof;
    callbacks_.channel_close_function = &Session::onClose;
    callbacks_.channel_exit_status_function = &Session::onExitStatus;
    callbacks_.channel_exit_signal_function = &Session::onExitSignal;
    ssh_callbacks_init(&callbacks_);
    ssh_add_channel_callbacks(channel_.get(), &callbacks_);
}

Session::~Session() { Close(); }

void Session::SetStdin(core::Reader& r) {
    stdinReader_ = &r;
    stdinPipe_.reset();
    input_ = std::make_shared<ByteQueue>(QueueCapacity, wake_);
}

std::shared_ptr<InputPipe> Session::StdinPipe() {
    if (!stdinPipe_) {
        stdinReader_ = nullptr;
        input_ = std::make_shared<ByteQueue>(QueueCapacity, wake_);
        stdinPipe_.reset(new InputPipe(started_ ? nullptr : this, input_));
    }
    return stdinPipe_;
}

void Session::SetStdout(core::Writer& w) {
    outputs_[0].queue = std::make_shared<ByteQueue>(QueueCapacity, wake_);
    outputs_[0].writer = &w;
}

namespace {
class QueueReader final : public core::Reader {
public:
    explicit QueueReader(std::shared_ptr<ByteQueue> q) : q_(std::move(q)) {}
    core::ReadResult Read(std::span<char> buf) override { return q_->Pop(buf); }

private:
    std::shared_ptr<ByteQueue> q_;
};
}  // namespace

std::shared_ptr<core::Reader> Session::StdoutPipe() {
    outputs_[0].queue = std::make_shared<ByteQueue>(QueueCapacity, wake_);
    outputs_[0].writer = nullptr;
    return std::make_shared<QueueReader>(outputs_[0].queue);
}

void Session::SetStderr(core::Writer& w) {
    outputs_[1].queue = std::make_shared<ByteQueue>(QueueCapacity, wake_);
    outputs_[1].writer = &w;
}

core::Status Session::writeDirect(std::span<const char> data) {
    if (closed_ || holder_->disconnected) return core::Fail("ssh: write on closed input");
    while (!data.empty()) {
        uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(data.size(), ChunkSize));
        int w = ssh_channel_write(channel_.get(), data.data(), n);
        if (w <= 0) return core::Fail(std::string("ssh: ") + ssh_get_error(holder_->session.get()));
        data = data.subspan(static_cast<std::size_t>(w));
    }
    return std::nullopt;
}

void Session::noteCopyError(const core::Error& e) {
    std::lock_guard<std::mutex> lock(errMu_);
    if (!copyError_) copyError_ = e;
}

void Session::startCopy(Output& out) {
    if (!out.queue || out.writer == nullptr) return;
    // The copy task alone writes `writer`; it takes only from its queue.
    // After a failed write it keeps taking and dropping, so the remote
    // side is never held back by a writer that is gone.
    copies_.emplace_back([this, q = out.queue, w = out.writer] {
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
    if (!out.queue) return static_cast<int>(len);  // nobody wants it
    std::size_t n = std::min<std::size_t>(len, out.queue->Room());
    out.queue->PushSome(std::span<const char>(static_cast<const char*>(data), n));
    // What is not taken stays in libssh's buffer, and libssh opens the
    // window only as its buffer drains: a full queue holds the remote back.
    if (n < len) {
        out.pending = true;
        out.queue->WantRoom();
    }
    return static_cast<int>(n);
}

void Session::onEof(ssh_session, ssh_channel, void*) {}

void Session::onClose(ssh_session, ssh_channel, void* self) { static_cast<Session*>(self)->remoteClosed_ = true; }

void Session::onExitStatus(ssh_session, ssh_channel, int status, void* self) {
    static_cast<Session*>(self)->exit_.status = static_cast<std::uint32_t>(status);
}

void Session::onExitSignal(ssh_session, ssh_channel, const char* sig, int, const char* msg, const char*,
                           void* self) {
    static_cast<Session*>(self)->exit_.signal = ExitSignal{sig ? sig : "", msg ? msg : ""};
}

void Session::pullOutput(int stream) {
    Output& out = outputs_[stream];
    char buf[ChunkSize];
    while (out.pending) {
        std::size_t room = out.queue->Room();
        if (room == 0) {
            out.queue->WantRoom();
            return;
        }
        uint32_t want = static_cast<uint32_t>(std::min(room, sizeof buf));
        int n = ssh_channel_read_nonblocking(channel_.get(), buf, want, stream);
        if (n > 0) out.queue->PushSome(std::span<const char>(buf, static_cast<std::size_t>(n)));
        if (n < static_cast<int>(want)) out.pending = false;
    }
}

void Session::pumpInput() {
    if (!input_ || eofSent_ || remoteClosed_) return;
    char buf[ChunkSize];
    for (;;) {
        uint32_t window = ssh_channel_window_size(channel_.get());
        if (window == 0) return;  // the window adjust wakes the loop
        std::size_t n = input_->TakeSome(std::span<char>(buf, std::min<std::size_t>(window, sizeof buf)));
        if (n == 0) break;
        std::size_t done = 0;
        while (done < n) {
            int w = ssh_channel_write(channel_.get(), buf + done, static_cast<uint32_t>(n - done));
            if (w <= 0) return;  // the connection is failing; the loop sees it
            done += static_cast<std::size_t>(w);
        }
    }
    if (input_->Drained()) {
        ssh_channel_send_eof(channel_.get());
        eofSent_ = true;
    }
}

void Session::loop() {
    ssh_session s = holder_->session.get();
    ssh_set_blocking(s, 0);
    EventHandle event(ssh_event_new());
    if (!event || !wake_->Ok() || ssh_event_add_session(event.get(), s) != SSH_OK) {
        lost_ = true;
        return;
    }
    ssh_event_add_fd(event.get(), wake_->ReadEnd(), POLLIN, onWake, wake_.get());
    int failures = 0;
    for (;;) {
        pumpInput();
        pullOutput(0);
        pullOutput(1);
        if (remoteClosed_ && !outputs_[0].pending && !outputs_[1].pending) break;
        if (!ssh_is_connected(s)) {
            lost_ = true;
            break;
        }
        // No timer: the loop wakes for the socket or for a task's signal.
        if (ssh_event_dopoll(event.get(), -1) == SSH_ERROR) {
            if (!ssh_is_connected(s) || ++failures > 100) {
                lost_ = true;
                break;
            }
        } else {
            failures = 0;
        }
    }
    ssh_event_remove_fd(event.get(), wake_->ReadEnd());
    ssh_event_remove_session(event.get(), s);
}

void Session::endStreams() {
    if (input_) input_->Abandon();
    for (Output& out : outputs_)
        if (out.queue) out.queue->End();
}

core::Status Session::Run(const std::string& cmd) {
    if (started_) return core::Fail("ssh: session already started");
    started_ = true;
    if (stdinPipe_) {
        std::lock_guard<std::mutex> lock(stdinPipe_->mu_);
        stdinPipe_->direct_ = nullptr;
    }
    if (closed_ || holder_->disconnected) return core::Fail("ssh: session closed");
    ssh_session s = holder_->session.get();
    if (ssh_channel_request_exec(channel_.get(), cmd.c_str()) != SSH_OK) {
        core::Status err = ssh_get_error_code(s) == SSH_REQUEST_DENIED && ssh_is_connected(s)
                               ? core::Fail("ssh: command " + cmd + " failed")
                               : core::Fail(std::string("ssh: ") + ssh_get_error(s));
        endStreams();
        return err;
    }
    if (stdinReader_ != nullptr) {
        // The input reader task alone reads the caller's input; it hands
        // chunks to the loop through `input_` and, when the command ends
        // first, is left blocked in its read and drops what that returns.
        std::thread([q = input_, r = stdinReader_] {
            std::vector<char> buf(ChunkSize);
            for (;;) {
                core::ReadResult rr = r->Read(buf);
                if (rr.count > 0 && !q->PushBlocking(std::span<const char>(buf.data(), rr.count))) return;
                if (rr.HasCondition()) {
                    q->End();
                    return;
                }
            }
        }).detach();
    }
    for (Output& out : outputs_) startCopy(out);

    loop();

    endStreams();
    for (std::thread& t : copies_) t.join();
    copies_.clear();
    std::lock_guard<std::mutex> lock(errMu_);
    return ExitResult(exit_, copyError_);
}

void Session::Close() {
    if (closed_) return;
    closed_ = true;
    if (stdinPipe_) {
        std::lock_guard<std::mutex> lock(stdinPipe_->mu_);
        stdinPipe_->direct_ = nullptr;
    }
    endStreams();
    for (std::thread& t : copies_) t.join();
    copies_.clear();
    if (!channel_) return;
    if (holder_->disconnected) {
        // The connection's end freed its channels already.
        (void)channel_.release();
        return;
    }
    ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
    ssh_set_blocking(holder_->session.get(), 0);
    (void)ssh_channel_close(channel_.get());
    channel_.reset();
}

}  // namespace sorvik::ssh
