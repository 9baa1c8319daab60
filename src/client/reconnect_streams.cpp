/*
 * Passes lines between the GUI, the conversation in talk and the session that runs at the time.
 * GUI bytes enter through FromGui, from the reader's thread or from a session reading the source
 * directly, and what talk has for the engine gathers in forEngine until a session takes it. Engine
 * bytes come in through SessionOutput::Write, and answers leave for the GUI by TakeForGui. mu
 * guards this shared state and writeMu the order of output; where both are held, writeMu is taken
 * first.
 */
#include "client/reconnect_streams.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sorvik::client {
namespace {

// A GUI's command is a short line; a longer one is taken as a line here.
constexpr std::size_t MaxGuiLine = 64 * 1024;
// The GUI's bytes the engine has not taken yet.
constexpr std::size_t MaxUntaken = 256 * 1024;

}  // namespace

// Must be called without mu, which it takes itself. writeMu is held from taking the text to
// writing it, so two threads cannot swap their answers; mu is let go before the write, so a slow
// GUI does not hold up the rest.
void ReconnectShared::FlushGui() {
    std::lock_guard<std::mutex> w(writeMu);
    std::string out;
    {
        std::lock_guard<std::mutex> lock(mu);
        out = talk.TakeForGui();
    }
    // As with the plain relay, a GUI that stopped reading does not end the game.
    if (!out.empty()) (void)gui.Write(out);
}

// The caller holds mu. Only the first moment of a session is kept, until the next session resets
// it: a run measures from it how long the game was back.
void ReconnectShared::NoteRestored() {
    if (!restoredAt && talk.Connected() && !talk.Restoring()) restoredAt = std::chrono::steady_clock::now();
}

// The caller holds mu. Between sessions there is no wake-up to raise, and the bytes wait in
// forEngine.
void ReconnectShared::WakeSession() {
    if (sessionWake) sessionWake->Raise();
}

core::Status GuiReader::Start() {
    if (!wake_->Ok()) return core::Fail("cannot make the wake-up pipe of the GUI's input");
    source_.Attach(wake_);
    // What came before it took over is read at once.
    wake_->Raise();
    return os::StartThread(thread_, [this] { run(); });
}

// The thread may be waiting on changed or in the poll, so both are woken. The join comes after mu
// is released, since the thread needs mu to see stopping_.
void GuiReader::Stop() {
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        stopping_ = true;
        shared_.changed.notify_all();
    }
    wake_->Raise();
    if (thread_.joinable()) thread_.join();
    source_.Detach();
}

// `sent` is true when the session passes the same bytes to the engine itself. False means a quit
// was read: the rest of the input is dropped, and only then is attemptRuns set.
bool ReconnectShared::FromGui(std::string_view bytes, bool sent, bool& attemptRuns) {
    std::lock_guard<std::mutex> lock(mu);
    guiLine.append(bytes.data(), bytes.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t nl = guiLine.find('\n', at);
        // An unfinished line stays in guiLine for the next call until it reaches the limit: of
        // 70000 bytes without a line feed, 65536 are taken as a line and 4464 stay.
        if (nl == std::string::npos && guiLine.size() - at < MaxGuiLine) break;
        const std::size_t len = nl == std::string::npos ? MaxGuiLine : nl - at;
        std::string_view line(guiLine.data() + at, len);
        at += nl == std::string::npos ? len : len + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (talk.FromGui(line, sent) == GtpConversation::FromGuiResult::Quit) {
            quit = true;
            attemptRuns = attempting;
            guiLine.clear();
            changed.notify_all();
            return false;
        }
    }
    guiLine.erase(0, at);
    forEngine += talk.TakeForEngine();
    if (!forEngine.empty()) WakeSession();
    return true;
}

// A last line without its line feed is completed first, so a final "quit" still counts. The result
// says whether a reconnect attempt is under way that the GUI no longer waits for.
bool ReconnectShared::GuiEnded(bool sent) {
    bool attemptRuns = false;
    if (!guiLine.empty() && !FromGui("\n", sent, attemptRuns)) return attemptRuns;
    std::lock_guard<std::mutex> lock(mu);
    inputEnded = true;
    WakeSession();
    changed.notify_all();
    return attempting && !talk.Connected();
}

void GuiReader::run() {
    std::vector<char> buf(16 * 1024);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared_.mu);
            // Held back while the engine takes nothing: its window is full,
            // or it is away and enough commands wait.
            shared_.changed.wait(lock, [&] {
                return stopping_ || (shared_.talk.Connected() ? shared_.forEngine.size() < MaxUntaken
                                                              : !shared_.talk.WaitingFull());
            });
            if (stopping_) return;
        }
        const unsigned ready = os::WaitReadable({source_.PollHandle(), wake_->ReadEnd()}, -1);
        // Bit 1 is the second handle, the wake-up pipe; bit 0 is the source.
        if (ready & 2u) wake_->Drain();
        {
            std::lock_guard<std::mutex> lock(shared_.mu);
            if (stopping_) return;
        }
        // A polled source is read only when the poll said so (it blocks otherwise).
        if (source_.PollHandle() != os::InvalidSocket && (ready & 1u) == 0) continue;
        core::ReadResult r = source_.ReadReady(buf);
        bool attemptRuns = false;
        if (!shared_.FromGui(std::string_view(buf.data(), r.count), false, attemptRuns)) {
            shared_.FlushGui();  // the quit's answer
            // Called after the flush and with no lock held, because endNow_ may end the process at
            // once and the answer would be lost.
            if (attemptRuns && endNow_) endNow_();
            return;
        }
        if (!r.HasCondition()) continue;
        const bool attemptRunsAtEnd = shared_.GuiEnded(false);
        shared_.FlushGui();
        if (attemptRunsAtEnd && endNow_) endNow_();
        return;
    }
}

// The caller holds mu. The end of input is told only once forEngine is empty: 10 bytes read into a
// buffer of 4 come as 4, 4 and 2, then the end. Zero bytes mean nothing to take yet.
core::ReadResult SessionInput::takeLocked(std::span<char> buf) {
    if (shared_.talk.RestoreFailure()) return core::ReadResult::End();
    shared_.forEngine += shared_.talk.TakeForEngine();
    const std::size_t n = std::min(buf.size(), shared_.forEngine.size());
    if (n > 0) {
        std::memcpy(buf.data(), shared_.forEngine.data(), n);
        shared_.forEngine.erase(0, n);
        // Room was made, so a reader held back by MaxUntaken can go on.
        shared_.changed.notify_all();
        return core::ReadResult::Bytes(n);
    }
    if (shared_.inputEnded) return core::ReadResult::End();
    return core::ReadResult::Bytes(0);
}

core::ReadResult SessionInput::ReadReady(std::span<char> buf) {
    if (direct_) return readDirect(buf);
    std::lock_guard<std::mutex> lock(shared_.mu);
    return takeLocked(buf);
}

// The first session reads the GUI's input itself: its bytes go as they
// came, and the conversation sees their lines.
core::ReadResult SessionInput::readDirect(std::span<char> buf) {
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        if (shared_.talk.RestoreFailure()) return core::ReadResult::End();
    }
    core::ReadResult r = direct_->ReadReady(buf);
    bool attemptRuns = false;
    (void)shared_.FromGui(std::string_view(buf.data(), r.count), true, attemptRuns);
    // Noted here too, so that a connection lost afterwards ends the run instead of starting an
    // outage.
    if (r.HasCondition()) (void)shared_.GuiEnded(true);
    return r;
}

core::ReadResult SessionInput::Read(std::span<char> buf) {
    if (direct_) return direct_->Read(buf);  // not used by a session's loop
    std::unique_lock<std::mutex> lock(shared_.mu);
    for (;;) {
        core::ReadResult r = takeLocked(buf);
        if (r.count > 0 || r.HasCondition()) return r;
        shared_.changed.wait(lock);
    }
}

// Called once the session's command runs: the new engine is given the
// game before anything else.
void SessionInput::Attach(std::shared_ptr<os::WakeUp> wake) {
    if (direct_) direct_->Attach(wake);
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        shared_.sessionWake = std::move(wake);
        shared_.engineStarted = true;
        if (!shared_.talk.Connected()) shared_.talk.Resume();
        shared_.NoteRestored();
        shared_.forEngine += shared_.talk.TakeForEngine();
        // Raised whatever was queued, since bytes may have come before this session had a wake-up.
        shared_.WakeSession();
        shared_.changed.notify_all();
    }
    shared_.FlushGui();
}

void SessionInput::Detach() {
    if (direct_) direct_->Detach();
    std::lock_guard<std::mutex> lock(shared_.mu);
    shared_.sessionWake.reset();
}

// A line may be spread over several calls: "= D" stays in engineLine, and "4\n\n" then gives the
// conversation "= D4" and an empty line.
core::Status SessionOutput::Write(std::span<const char> data) {
    std::lock_guard<std::mutex> w(shared_.writeMu);
    std::string out;
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        std::string& line = shared_.engineLine;
        std::size_t at = 0;
        while (at < data.size()) {
            const char* start = data.data() + at;
            const void* nl = std::memchr(start, '\n', data.size() - at);
            const std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : data.size() - at;
            line.append(start, len);
            at += len;
            if (nl) {
                ++at;
                shared_.talk.FromEngine(line);
                line.clear();
            } else if (line.size() >= MaxLine) {
                // A very long line is handed on in pieces, so engineLine stays bounded; its
                // remainder goes through FromEngine at the line feed.
                shared_.talk.FromEnginePiece(line);
                line.clear();
            }
        }
        out = shared_.talk.TakeForGui();
        shared_.NoteRestored();
        // The session may be idle on its input; woken, it reads again and gets the end of input.
        if (shared_.talk.RestoreFailure()) shared_.WakeSession();
    }
    if (!out.empty()) (void)shared_.gui.Write(out);
    return std::nullopt;
}

}  // namespace sorvik::client
