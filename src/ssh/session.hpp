#pragma once

#include <libssh/callbacks.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/stream.hpp"
#include "os/console.hpp"
#include "os/socket.hpp"
#include "core/byte_queue.hpp"
#include "ssh/exit_status.hpp"
#include "ssh/handles.hpp"

namespace sorvik::ssh {

// Said while a step still waits: what it waits for, and for how long.
using WaitingNotice = std::function<void(const std::string& what, std::chrono::seconds waited)>;
// Told of a failure as it ends a run: its cause ("ssh: ...").
using FailureNotice = std::function<void(const std::string& cause)>;

// How a running command is watched; see Settings.
struct SessionTiming {
    std::chrono::milliseconds keepAliveInterval{30000};
    int keepAliveCountMax = 3;
    std::chrono::milliseconds exitCloseGrace{2000};
    std::chrono::milliseconds noticeFirst{5000};
    std::chrono::milliseconds noticeEvery{15000};
    WaitingNotice waiting;
    FailureNotice failing;
    std::string address;  // HOST:PORT, for the texts
};

// The connection: libssh's handle and the TCP socket it runs on. The
// socket is ours (libssh borrows a socket set through the options, and
// closes it only after a failed write); it is closed after the disconnect
// and before the handle is freed.
struct Connection {
    ~Connection();
    ConnectionHandle handle;  // libssh's ssh_session
    os::TcpSocket socket;
    SessionTiming timing;
    bool lent = false;  // libssh has been given the socket (ssh_connect called)
    bool disconnected = false;
};

class Session;

// The command's input as a stream the caller writes. Before Run, writes
// are queued whole and never wait: what the server's window allows goes
// out before the "exec", the rest right after it. During Run they are
// queued for the session's loop (a write waits while the queue is full).
// Close sends EOF once the queued bytes are out. After the session is
// closed both are no-ops, so a task may keep this past the session's end.
class InputPipe final : public core::Writer {
public:
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override;
    void Close();

private:
    friend class Session;
    explicit InputPipe(std::shared_ptr<core::ByteQueue> queue) : queue_(std::move(queue)) {}

    std::mutex mu_;
    bool started_ = false;  // Run has begun: writes wait for room
    std::shared_ptr<core::ByteQueue> queue_;
};

// One session channel that runs one command. The calling task owns it:
// Run drives the connection with one event loop, which also polls the
// local input where it can (standard input on POSIX). The reader of the
// output pipe, while it waits for output, runs that loop itself, so an
// answer reaches it on the task that received it (see Baton); the copy
// tasks started for attached writers touch only their queues and
// writers, and are joined before Run returns.
class Session {
public:
    Session(std::shared_ptr<Connection> connection, ChannelHandle channel);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Stream attachment, before Run. An os::InputSource (the process's
    // standard input) is attached directly; any other reader is read by a
    // pump this session owns, whose destruction (at Close) waits for a
    // read in progress to return. Either way Run does not wait for input:
    // once the command has ended, the input is left alone.
    void SetStdin(core::Reader& r);
    std::shared_ptr<InputPipe> StdinPipe();
    void SetStdout(core::Writer& w);
    // Channel data in order, then end-of-stream once the channel has
    // ended. Read from one other task (not from several at once); never
    // fails. While Run runs, a read with nothing to hand out drives the
    // session's loop on the reader's task. Dropping the last reference
    // tells the session nobody reads any more: the remaining output is
    // then taken and dropped, never waited for.
    std::shared_ptr<core::Reader> StdoutPipe();
    void SetStderr(core::Writer& w);

    // "exec" with reply, then the streams run until the server closes
    // the channel, the command's end is reported and its output has
    // ended (see Settings), or the connection is lost.
    core::Status Run(const std::string& cmd);

    // Sends the channel close; results are ignored.
    void Close();

private:
    struct Output {
        std::shared_ptr<core::ByteQueue> queue;
        core::Writer* writer = nullptr;  // copied by a task of its own, or read by the caller
    };
    struct Baton;
    struct LoopState;
    friend class OutputReader;

    // The loop in steps, so that whichever task holds the baton can run
    // it: set up, one pass (true once the run is over), taken down.
    core::Status beginLoop();
    bool step();
    bool stepGuarded();
    void drive();
    void pumpInput(bool mayEnd);
    void flushBeforeExec();
    core::Status startCopy(Output& out, std::thread& t);
    void noteCopyError(const core::Error& e);
    void endStreams();
    void joinCopies();
    bool outputStalled();

    // libssh callbacks; they run on the loop's task.
    static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self);
    static void onEof(ssh_session, ssh_channel, void* self);
    static void onClose(ssh_session, ssh_channel, void* self);
    static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
    static void onExitSignal(ssh_session, ssh_channel, const char* sig, int core, const char* msg,
                             const char* lang, void* self);
    static int onInputReady(socket_t, int revents, void* self);

    std::shared_ptr<Connection> connection_;
    ChannelHandle channel_;
    std::shared_ptr<os::WakeUp> wake_;
    std::shared_ptr<Baton> baton_;  // shared with the output pipe's reader
    std::unique_ptr<LoopState> loop_;
    ssh_channel_callbacks_struct callbacks_{};

    os::InputSource* source_ = nullptr;           // attached input, polled or pumped
    std::unique_ptr<os::ReaderPump> ownPump_;     // for a reader that is not a source
    std::shared_ptr<InputPipe> stdinPipe_;
    std::shared_ptr<core::ByteQueue> input_;            // the pipe's queue
    bool inputReadable_ = false;                  // the poll said the source's descriptor is readable
    bool inputEnded_ = false;
    bool eofSent_ = false;
    Output outputs_[2];  // stdout, stderr
    std::thread copies_[2];

    bool started_ = false;
    bool closed_ = false;
    bool remoteClosed_ = false;
    bool gotOutput_ = false;
    std::chrono::steady_clock::time_point lastData_{};
    ExitReport exit_;

    core::Status setupError_;  // a stream that could not be attached
    core::Status loopError_;   // the loop's own failure, once the run is over
    bool outOfMemory_ = false;
    std::string unsent_;       // input taken from the source, not yet accepted by libssh

    std::mutex errMu_;
    core::Status copyError_;
};

}  // namespace sorvik::ssh
