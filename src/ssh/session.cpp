#include "ssh/session.hpp"

#include <new>

#include "ssh/session_internal.hpp"

namespace sorvik::ssh {
namespace {

// The reader of StdoutPipe: the queue's bytes, waited for on its own task.
class PipeReader final : public core::Reader {
public:
    explicit PipeReader(std::shared_ptr<core::ByteQueue> q) : q_(std::move(q)) {}
    ~PipeReader() override { q_->Abandon(); }
    core::ReadResult Read(std::span<char> buf) override { return q_->Pop(buf); }

private:
    std::shared_ptr<core::ByteQueue> q_;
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
        input_ = std::make_shared<core::ByteQueue>(QueueCapacity, wake_);
        stdinPipe_.reset(new InputPipe(input_, wake_));
        std::lock_guard<std::mutex> lock(stdinPipe_->mu_);
        stdinPipe_->started_ = started_;
    }
    return stdinPipe_;
}

void Session::SetStdout(core::Writer& w) {
    streams_[0] = std::make_unique<OutputStream>(w, OutputStage{}, wake_, QueueCapacity);
    queues_[0] = streams_[0]->Queue();
}

core::Status Session::SetStdout(core::Writer& w, OutputStage stage) {
    streams_[0] = std::make_unique<OutputStream>(w, std::move(stage), wake_, QueueCapacity);
    queues_[0] = streams_[0]->Queue();
    if (core::Status st = streams_[0]->Prepare()) {
        streams_[0].reset();
        queues_[0].reset();
        return st;
    }
    return std::nullopt;
}

std::shared_ptr<core::Reader> Session::StdoutPipe() {
    streams_[0].reset();
    queues_[0] = std::make_shared<core::ByteQueue>(QueueCapacity, wake_);
    return std::make_shared<PipeReader>(queues_[0]);
}

void Session::SetStderr(core::Writer& w) {
    streams_[1] = std::make_unique<OutputStream>(w, OutputStage{}, wake_, QueueCapacity);
    queues_[1] = streams_[1]->Queue();
}

int Session::onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self) {
    auto* s = static_cast<Session*>(self);
    // Everything is taken, so nothing waits inside libssh, where it would
    // be lost if the connection ended; the loop stops reading the socket
    // while a queue is full instead.
    if (const auto& q = s->queues_[isStderr ? 1 : 0]) q->Push(std::span<const char>(static_cast<const char*>(data), len));
    if (len > 0) s->gotOutput_ = true;
    s->lastData_ = Clock::now();
    return static_cast<int>(len);
}

// The end of the command's output ends nothing by itself (the channel's
// close does, or the exit grace, which needs both this and the exit
// report); it counts as its last sign of output, from which the grace runs.
void Session::onEof(ssh_session, ssh_channel, void* self) {
    auto* s = static_cast<Session*>(self);
    s->remoteEof_ = true;
    s->lastData_ = Clock::now();
}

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

int Session::onWritable(socket_t, int, void* stream) {
    static_cast<OutputStream*>(stream)->Writable();
    return 0;
}

// "exec" with reply; a failure as the run reports it.
core::Status Session::startCommand(const std::string& cmd) {
    ssh_session s = connection_->handle.get();
    if (ssh_channel_request_exec(channel_.get(), cmd.c_str()) == SSH_OK) return std::nullopt;
    // A stream that breaks while the "exec" waits for its reply ends the
    // run as it would a moment later, in the loop.
    if (transportBroken()) return ExitResult(ExitReport{}, std::nullopt);
    if (ssh_get_error_code(s) == SSH_REQUEST_DENIED && ssh_is_connected(s))
        return core::Fail("ssh: command " + cmd + " failed");
    return core::Fail("ssh: " + libsshError(s));
}

core::Status Session::Run(const std::string& cmd) {
    const auto tell = [this](const std::string& cause) {
        if (connection_->timing.failing) connection_->timing.failing(cause);
    };
    // Every way out: the loop taken down, the input left, every output
    // written up to its end.
    const auto takeDown = [this] {
        loop_.reset();
        if (source_ != nullptr) source_->Detach();
        endStreams();
        finishOutputs();
    };
    if (started_) return core::Fail("ssh: session already started");
    started_ = true;
    if (closed_ || connection_->disconnected) return core::Fail("ssh: session closed");
    try {
        if (setupError_) {
            tell(setupError_->message);
            takeDown();
            return setupError_;
        }
        for (auto& stream : streams_) {
            if (!stream) continue;
            if (core::Status st = stream->Prepare()) {
                tell("ssh: " + st->message);
                takeDown();
                return core::Fail("ssh: " + st->message);
            }
        }
        flushBeforeExec();
        if (stdinPipe_) {
            std::lock_guard<std::mutex> lock(stdinPipe_->mu_);
            stdinPipe_->started_ = true;
        }
        if (core::Status err = startCommand(cmd)) {
            takeDown();
            return err;
        }
        if (source_ != nullptr) source_->Attach(wake_);
        core::Status loopError = beginLoop();
        if (!loopError) {
            runLoop();
            loopError = loopError_;
        }
        takeDown();
        if (outOfMemory_) tell("ssh: out of memory");
        if (loopError) return loopError;
        core::Status result = ExitResult(exit_, firstWriteError());
        // A run ended by a failing connection (broken, or silent) is no
        // success, whatever came before: the rest of the output (an exit
        // status may come before it) was lost with it.
        if (failedConnection_ && !result) return ExitResult(ExitReport{}, std::nullopt);
        return result;
    } catch (const std::bad_alloc&) {
        takeDown();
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
    finishOutputs();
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
