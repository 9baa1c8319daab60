#pragma once

// The streams of a run that reconnects: the GUI's input read once for the
// whole run (not by each session), the engine's input and output of each
// session, all meeting in one GtpConversation.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "client/gtp_conversation.hpp"
#include "core/error.hpp"
#include "core/stream.hpp"
#include "os/console.hpp"
#include "os/socket.hpp"

namespace sorvik::client {

// What the GUI's reader, the sessions' streams and the run share; every
// field below `mu` is guarded by it.
struct ReconnectShared {
    explicit ReconnectShared(core::Writer& gui) : gui(gui) {}

    // Writes what the conversation has for the GUI, in the order it was
    // made (one writer at a time).
    void FlushGui();
    // Raises the attached session's wake-up, if any (mu held).
    void WakeSession();
    // Sets restoredAt once the restore's answers are all in (mu held).
    void NoteRestored();
    // The GUI's bytes, cut into lines for the conversation (`sent`: they
    // went to the engine as they were). False once the GUI quit while the
    // engine was away; `attemptRuns` then tells whether an attempt runs.
    bool FromGui(std::string_view bytes, bool sent, bool& attemptRuns);
    // The GUI's input has ended; its last line without a line feed counts.
    // True when an attempt runs meanwhile.
    bool GuiEnded(bool sent);

    core::Writer& gui;
    std::mutex writeMu;  // taken before mu

    std::mutex mu;
    std::condition_variable changed;
    GtpConversation talk;
    std::string forEngine;  // taken from talk, not yet read by the session
    std::string engineLine;  // the engine's line still without its line feed
    std::string guiLine;     // the GUI's line still without its line feed
    bool inputEnded = false;
    bool quit = false;        // the GUI quit while the engine was away
    bool attempting = false;  // a reconnect attempt runs (a dial may take long)
    bool engineStarted = false;  // the current session's command runs
    // When the current session's engine had the game back (NoteRestored).
    std::optional<std::chrono::steady_clock::time_point> restoredAt;
    std::shared_ptr<os::WakeUp> sessionWake;
};

// Reads the GUI's input for the whole run on a thread of its own: started
// by Start, ended and joined by Stop (or the destructor). The thread
// touches only `source` and the shared state. While the engine is away it
// stops reading once the waiting commands reach their bound; `endNow`
// (when set) is called when the GUI quits or its input ends while an
// attempt runs, so that a slow dial does not keep the GUI waiting.
// It takes over from the first session's direct reading at the first
// loss, so the GUI's input always has one reader.
class GuiReader {
public:
    GuiReader(os::InputSource& source, ReconnectShared& shared, std::function<void()> endNow)
        : source_(source), shared_(shared), endNow_(std::move(endNow)) {}
    ~GuiReader() { Stop(); }
    core::Status Start();
    void Stop();

private:
    void run();

    os::InputSource& source_;
    ReconnectShared& shared_;
    std::function<void()> endNow_;
    std::shared_ptr<os::WakeUp> wake_ = std::make_shared<os::WakeUp>();
    bool stopping_ = false;  // under shared_.mu
    std::thread thread_;
};

// The engine's input for one session: what the conversation sends, never
// blocking; the end once the GUI's input has ended and all is out, or
// once a restored command failed (so the engine ends). Until the first
// loss the GUI's input itself is attached (ReadDirectly): the session's
// loop polls it and its bytes go as they are, only watched, so a game
// without a drop pays no hand-off between tasks.
class SessionInput final : public os::InputSource {
public:
    explicit SessionInput(ReconnectShared& shared) : shared_(shared) {}
    void ReadDirectly(os::InputSource* gui) { direct_ = gui; }
    os::SocketHandle PollHandle() const override {
        return direct_ ? direct_->PollHandle() : os::InvalidSocket;
    }
    core::ReadResult ReadReady(std::span<char> buf) override;
    core::ReadResult Read(std::span<char> buf) override;
    void Attach(std::shared_ptr<os::WakeUp> wake) override;
    void Detach() override;

private:
    core::ReadResult takeLocked(std::span<char> buf);
    core::ReadResult readDirect(std::span<char> buf);
    ReconnectShared& shared_;
    os::InputSource* direct_ = nullptr;  // set before the session's run, cleared between runs
};

// The engine's output for one session, decoded: cut into whole lines for
// the conversation, which passes each on to the GUI as it completes. Where
// the GUI's writer is a sink the session's loop can poll (standard output
// on POSIX), this is one too, so no thread stands between: a write then
// waits for the GUI to take it, as the plain relay's would.
class SessionOutput final : public os::OutputSink {
public:
    // A line longer than this is passed on in pieces.
    static constexpr std::size_t MaxLine = 1024 * 1024;
    explicit SessionOutput(ReconnectShared& shared)
        : shared_(shared), sink_(dynamic_cast<os::OutputSink*>(&shared.gui)) {}
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override;
    os::SocketHandle PollHandle() const override { return sink_ ? sink_->PollHandle() : os::InvalidSocket; }
    bool BeginPolled() override { return sink_ != nullptr && sink_->BeginPolled(); }
    void EndPolled() override {
        if (sink_) sink_->EndPolled();
    }
    os::WriteSomeResult WriteSome(std::span<const char> data) override {
        (void)Write(data);
        return {data.size(), std::nullopt};
    }

private:
    ReconnectShared& shared_;
    os::OutputSink* sink_;
};

}  // namespace sorvik::client
