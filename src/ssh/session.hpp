#pragma once

#include <libssh/callbacks.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/stream.hpp"
#include "os/socket.hpp"
#include "ssh/byte_queue.hpp"
#include "ssh/exit_status.hpp"
#include "ssh/handles.hpp"

namespace sorvik::ssh {

// The libssh connection handle, shared so that a session or a late
// input closer never outlives it.
struct SessionHolder {
    SessionHandle session;
    bool disconnected = false;
};

class Session;

// The command's input as a stream the caller writes. Before Run, writes
// go straight out on the calling task (the task that then calls Run);
// during Run they are queued for the session's loop. Close sends EOF
// once the queued bytes are out. After the session is closed both are
// no-ops, so a task may keep this past the session's end.
class InputPipe final : public core::Writer {
public:
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override;
    void Close();

private:
    friend class Session;
    InputPipe(Session* direct, std::shared_ptr<ByteQueue> queue) : direct_(direct), queue_(std::move(queue)) {}

    std::mutex mu_;
    Session* direct_;  // set until Run starts or the session closes
    std::shared_ptr<ByteQueue> queue_;
};

// One session channel that runs one command. The calling task owns it:
// Run drives the connection on that task with an event loop; the other
// tasks it starts touch only their queues.
class Session {
public:
    Session(std::shared_ptr<SessionHolder> holder, ChannelHandle channel);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Stream attachment, before Run. The input reader must stay valid
    // until the process ends: a read still blocked when the command ends
    // is abandoned, not waited for.
    void SetStdin(core::Reader& r);
    std::shared_ptr<InputPipe> StdinPipe();
    void SetStdout(core::Writer& w);
    // Channel data in order, then end-of-stream once the channel has
    // ended. Safe to read from another task; never fails.
    std::shared_ptr<core::Reader> StdoutPipe();
    void SetStderr(core::Writer& w);

    // "exec" with reply, then the streams run until the server closes
    // the channel or the connection is lost.
    core::Status Run(const std::string& cmd);

    // Sends the channel close; results are ignored.
    void Close();

private:
    friend class InputPipe;
    struct Output {
        std::shared_ptr<ByteQueue> queue;
        core::Writer* writer = nullptr;  // copied by a task of its own, or read by the caller
        bool pending = false;            // libssh holds bytes the full queue did not take
    };

    core::Status writeDirect(std::span<const char> data);
    void loop();
    void pumpInput();
    void pullOutput(int stream);
    void startCopy(Output& out);
    void noteCopyError(const core::Error& e);
    void endStreams();

    // libssh callbacks; they run on the loop's task.
    static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self);
    static void onEof(ssh_session, ssh_channel, void* self);
    static void onClose(ssh_session, ssh_channel, void* self);
    static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
    static void onExitSignal(ssh_session, ssh_channel, const char* sig, int core, const char* msg,
                             const char* lang, void* self);

    std::shared_ptr<SessionHolder> holder_;
    ChannelHandle channel_;
    std::shared_ptr<os::WakeUp> wake_;
    ssh_channel_callbacks_struct callbacks_{};

    core::Reader* stdinReader_ = nullptr;
    std::shared_ptr<InputPipe> stdinPipe_;
    std::shared_ptr<ByteQueue> input_;  // from the reader task or the pipe
    bool eofSent_ = false;
    Output outputs_[2];  // stdout, stderr
    std::vector<std::thread> copies_;

    bool started_ = false;
    bool closed_ = false;
    bool remoteClosed_ = false;
    bool lost_ = false;
    ExitReport exit_;

    std::mutex errMu_;
    core::Status copyError_;
};

}  // namespace sorvik::ssh
