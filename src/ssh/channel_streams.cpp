// The session's channel streams: the command's input from the local
// input or the pipe, and its outputs through their streams.

#include "ssh/session.hpp"
#include "ssh/session_internal.hpp"

namespace sorvik::ssh {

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
    closeByTimer();
}

void InputPipe::CloseAfter(std::chrono::milliseconds after) {
    {
        std::lock_guard<std::mutex> lock(timerMu_);
        closeAt_ = Clock::now() + after;
    }
    wake_->Raise();  // a running loop takes the new time into its wait
}

// Not under mu_, which a write waiting for room holds: the loop must
// never wait for the task it is to make room for.
std::optional<Clock::time_point> InputPipe::closeDue() {
    std::lock_guard<std::mutex> lock(timerMu_);
    return closeAt_;
}

void InputPipe::closeByTimer() {
    {
        std::lock_guard<std::mutex> lock(timerMu_);
        closeAt_.reset();
    }
    queue_->End();
}

// The command has ended, so its input has too: a server that closes the
// channel once the input ends closes it now, while the local input may
// stay open until this program has ended.
void Session::endInputAtExit() {
    if (!(exit_.status || exit_.signal) || eofSent_ || remoteClosed_) return;
    unsent_.clear();
    inputEnded_ = true;
    (void)ssh_channel_send_eof(channel_.get());
    eofSent_ = true;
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

void Session::serviceOutputs() {
    for (auto& stream : streams_)
        if (stream) stream->Service();
}

void Session::endStreams() {
    loopOver_ = true;
    if (input_) input_->Abandon();
    for (auto& q : queues_)
        if (q) q->End();
}

void Session::finishOutputs() {
    for (auto& stream : streams_)
        if (stream) stream->Finish();
}

core::Status Session::firstWriteError() {
    for (auto& stream : streams_)
        if (stream && stream->WriteError()) return stream->WriteError();
    return std::nullopt;
}

}  // namespace sorvik::ssh
