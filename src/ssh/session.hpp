#pragma once

#include <libssh/callbacks.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/stream.hpp"
#include "os/console.hpp"
#include "os/socket.hpp"
#include "core/byte_queue.hpp"
#include "ssh/exit_status.hpp"
#include "ssh/handles.hpp"
#include "ssh/output_stage.hpp"

namespace sorvik::ssh {

// Said while a step still waits: what it waits for, and for how long.
using WaitingNotice = std::function<void(const std::string& what, std::chrono::seconds waited)>;
// Told of a failure as it ends a run: its cause ("ssh: ...").
using FailureNotice = std::function<void(const std::string& cause)>;
// Asked by the run's loop at each pass: the time by which the run ends
// (as a lost connection), or none. May stop giving one, never move it
// closer without waking the loop.
using RunDeadline = std::function<std::optional<std::chrono::steady_clock::time_point>()>;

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
    RunDeadline deadline;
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
// Close sends EOF once the queued bytes are out; CloseAfter has the loop
// do so once the time has passed (a timer of the loop: it never fires
// before the command has started, nor after the session's end). After the
// session is closed all three are no-ops, so a task may keep this past
// the session's end.
class InputPipe final : public core::Writer {
public:
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override;
    void Close();
    void CloseAfter(std::chrono::milliseconds after);

private:
    friend class Session;
    InputPipe(std::shared_ptr<core::ByteQueue> queue, std::shared_ptr<os::WakeUp> wake)
        : queue_(std::move(queue)), wake_(std::move(wake)) {}
    std::optional<std::chrono::steady_clock::time_point> closeDue();
    void closeByTimer();  // the loop's side of Close

    std::mutex mu_;
    bool started_ = false;  // Run has begun: writes wait for room
    std::mutex timerMu_;
    std::optional<std::chrono::steady_clock::time_point> closeAt_;  // under timerMu_
    std::shared_ptr<core::ByteQueue> queue_;
    std::shared_ptr<os::WakeUp> wake_;
};

// One session channel that runs one command. The calling task owns it,
// and Run drives the connection with one event loop, on a thread that
// Run starts and joins (see runLoop) while the caller waits; the loop owns
// every descriptor it can poll: the socket, its wake-up, the local
// input (standard input on POSIX) and, while output waits for room, the
// descriptors of standard output and error on POSIX. The loop moves each
// attached output through its stage to its writer itself (OutputStream).
// Threads exist only where nothing can be polled, each started and
// joined by the session: a pump for an input that is not a source, and a
// writer thread for a writer that is not a sink (on Windows, standard
// output and error). A reader of StdoutPipe reads on a task of its own.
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
    // The output copied into `w`, whose failure becomes the run's error.
    void SetStdout(core::Writer& w);
    // The output through `stage` into `w` (see OutputStage); an error
    // when the writer thread it needs cannot be had.
    core::Status SetStdout(core::Writer& w, OutputStage stage);
    // Channel data in order, then end-of-stream once the channel has
    // ended. Read from one other task (not from several at once); never
    // fails. Dropping the last reference tells the session nobody reads
    // any more: the remaining output is then taken and dropped, never
    // waited for.
    std::shared_ptr<core::Reader> StdoutPipe();
    void SetStderr(core::Writer& w);

    // "exec" with reply, then the streams run until the server closes
    // the channel, the command's end is reported and its output has
    // ended (see Settings), or the connection is lost or broken (libssh
    // cannot read it on; told through the failure notice). Every attached
    // output is written up to its end before Run returns.
    core::Status Run(const std::string& cmd);

    // Sends the channel close; results are ignored.
    void Close();

private:
    struct LoopState;

    // The loop (session_loop.cpp): set up, passes until the run is over.
    core::Status beginLoop();
    void runLoop();
    bool waitMore();
    bool stepGuarded();
    bool step();
    bool followQueues(LoopState& l, bool& stalled);
    bool followDescriptors(LoopState& l);
    enum class Clocks { Wait, PassAgain, RunOver };
    Clocks checkClocks(LoopState& l, bool stalled, int& timeout);
    Clocks keepAliveClock(LoopState& l, bool stalled, std::chrono::steady_clock::time_point now, int& timeout);

    core::Status startCommand(const std::string& cmd);

    // The channel's streams (channel_streams.cpp).
    void pumpInput(bool mayEnd);
    void endInputAtExit();
    void flushBeforeExec();
    void serviceOutputs();
    void endStreams();
    void finishOutputs();
    core::Status firstWriteError();
    bool transportBroken();

    // libssh callbacks; they run on the loop's task.
    static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self);
    static void onEof(ssh_session, ssh_channel, void* self);
    static void onClose(ssh_session, ssh_channel, void* self);
    static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
    static void onExitSignal(ssh_session, ssh_channel, const char* sig, int core, const char* msg,
                             const char* lang, void* self);
    static int onInputReady(socket_t, int revents, void* self);
    static int onWritable(socket_t, int revents, void* stream);

    std::shared_ptr<Connection> connection_;
    ChannelHandle channel_;
    std::shared_ptr<os::WakeUp> wake_;
    std::unique_ptr<LoopState> loop_;
    ssh_channel_callbacks_struct callbacks_{};

    os::InputSource* source_ = nullptr;           // attached input, polled or pumped
    std::unique_ptr<os::ReaderPump> ownPump_;     // for a reader that is not a source
    std::shared_ptr<InputPipe> stdinPipe_;
    std::shared_ptr<core::ByteQueue> input_;      // the pipe's queue
    bool inputReadable_ = false;                  // the poll said the source's descriptor is readable
    bool inputEnded_ = false;
    bool eofSent_ = false;
    // Per output (stdout, stderr): the queue the channel's bytes go to,
    // and the stream the loop moves them by (none for StdoutPipe).
    std::shared_ptr<core::ByteQueue> queues_[2];
    std::unique_ptr<OutputStream> streams_[2];

    bool started_ = false;
    bool closed_ = false;
    bool remoteClosed_ = false;
    bool remoteEof_ = false;   // the channel's EOF came: the output has ended
    bool failedConnection_ = false;  // broken (libssh cannot read it on) or keep-alives unanswered
    bool gotOutput_ = false;
    bool loopOver_ = false;
    std::chrono::steady_clock::time_point lastData_{};
    ExitReport exit_;

    core::Status setupError_;  // a stream that could not be attached
    core::Status loopError_;   // the loop's own failure, once the run is over
    bool outOfMemory_ = false;
    std::string unsent_;       // input taken from the source, not yet accepted by libssh
};

}  // namespace sorvik::ssh
