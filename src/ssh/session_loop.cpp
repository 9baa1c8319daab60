// The session's event loop: one thread (Run's loop thread) polls the connection, the
// wake-up, the local input and the outputs' descriptors, and moves every
// stream itself, one pass at a time.

#include <libssh/server.h>

#include <new>
#include <thread>

#include "ssh/session.hpp"
#include "ssh/session_internal.hpp"

#ifndef _WIN32
#include <poll.h>
#endif

namespace sorvik::ssh {
namespace {

int onWake(socket_t, int, void* wake) {
    static_cast<os::WakeUp*>(wake)->Drain();
    return 0;
}

}  // namespace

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
    for (auto& stream : streams_) {
        if (!stream) continue;
        if (core::Status st = stream->Begin([this] { return waitMore(); })) return core::Fail("ssh: " + st->message);
    }

    l.inputFd = source_ != nullptr ? source_->PollHandle() : os::InvalidSocket;
    l.started = Clock::now();
    l.lastHeard = l.started;
    l.nextNotice = l.started + connection_->timing.noticeFirst;
    return std::nullopt;
}

// The loop runs on a thread of its own, started here and joined before
// Run goes on; the caller's task only waits. Measured: the kernel moved a
// loop on the process's main thread between CPUs some 100 to 9000 times
// per 10000 round trips (and each move cost the round trip), a loop on a
// thread of its own 7 to 60 times. While it runs, that thread alone
// touches the session, its streams and libssh; without a thread to be
// had, the loop runs on the caller's task.
void Session::runLoop() {
    const auto loop = [this] {
        while (!loopOver_)
            if (stepGuarded()) endStreams();
    };
    std::thread t;
    if (os::StartThread(t, loop)) {
        loop();
        return;
    }
    t.join();
}

// An output's stage in the middle of a read: one pass of the loop (which
// leaves that output alone); false once the run is over.
bool Session::waitMore() {
    if (loopOver_) return false;
    if (stepGuarded()) {
        endStreams();
        return false;
    }
    return true;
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

// A full queue: stop taking from the connection until its reader has
// made room, so the bytes wait in the socket, not here. False on failure.
bool Session::followQueues(LoopState& l, bool& stalled) {
    stalled = false;
    for (auto& q : queues_) {
        if (q && q->Full()) {
            q->WantRoom();
            stalled = true;
        }
    }
    if (stalled != l.sessionIn) return true;
    if (stalled) {
        ssh_event_remove_session(l.event.get(), l.session);
        l.sessionIn = false;
    } else if (ssh_event_add_session(l.event.get(), l.session) == SSH_OK) {
        l.sessionIn = true;
    } else {
        loopError_ = core::Fail("ssh: cannot wait for the connection: " + libsshError(l.session));
        return false;
    }
    return true;
}

// The input's descriptor is polled only while its bytes can go out; an
// output's only while a write waits for room. False on failure.
bool Session::followDescriptors(LoopState& l) {
    const bool wantInput = l.inputFd != os::InvalidSocket && !inputEnded_ && !inputReadable_ && !eofSent_ &&
                           unsent_.empty() && !remoteClosed_ && ssh_channel_window_size(channel_.get()) > 0;
    if (wantInput != (l.input != os::InvalidSocket)) {
        if (wantInput) {
            if (ssh_event_add_fd(l.event.get(), static_cast<socket_t>(l.inputFd), POLLIN, onInputReady, this) !=
                SSH_OK) {
                loopError_ = core::Fail("ssh: cannot wait for the local input");
                return false;
            }
            l.input = l.inputFd;
        } else {
            ssh_event_remove_fd(l.event.get(), static_cast<socket_t>(l.input));
            l.input = os::InvalidSocket;
        }
    }
    for (int i = 0; i < 2; ++i) {
        const os::SocketHandle want = streams_[i] ? streams_[i]->WritablePoll() : os::InvalidSocket;
        if (want == l.writing[i]) continue;
        if (l.writing[i] != os::InvalidSocket) ssh_event_remove_fd(l.event.get(), static_cast<socket_t>(l.writing[i]));
        l.writing[i] = os::InvalidSocket;
        if (want == os::InvalidSocket) continue;
        if (ssh_event_add_fd(l.event.get(), static_cast<socket_t>(want), POLLOUT, onWritable, streams_[i].get()) !=
            SSH_OK) {
            loopError_ = core::Fail("ssh: cannot wait for the local output");
            return false;
        }
        l.writing[i] = want;
    }
    return true;
}

// Silence from the server: keep-alives, then giving up. The time the
// loop itself did not read (a full queue) does not count.
Session::Clocks Session::keepAliveClock(LoopState& l, bool stalled, Clock::time_point now, int& timeout) {
    const SessionTiming& timing = connection_->timing;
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
                failedConnection_ = true;
                return Clocks::RunOver;
            }
            // libssh keeps the answer to the last request until the
            // next call, which then only collects it: collect first.
            if (l.heardSinceKeepAlive) (void)ssh_send_keepalive(l.session);
            l.heardSinceKeepAlive = false;
            (void)ssh_send_keepalive(l.session);
            ++l.keepAlivesSent;
            return Clocks::PassAgain;
        }
        const int ms = msUntil(due, now);
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    return Clocks::Wait;
}

// The loop's timers: the exit grace, keep-alives, the wait notice and the
// input pipe's close. `timeout` becomes the wait until the next one is
// due (-1: none).
Session::Clocks Session::checkClocks(LoopState& l, bool stalled, int& timeout) {
    const SessionTiming& timing = connection_->timing;
    const Clock::time_point now = Clock::now();
    auto until = [&](Clock::time_point t) {
        const int ms = msUntil(t, now);
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };

    // A server that reported the end and the end of the output (EOF),
    // then said nothing more for a while, has ended, closed channel or
    // not. An exit report alone ends nothing: sshd reports the exit as
    // the command's process ends, while a child still holding the output
    // may go on writing; like ssh, the run then waits for the EOF or the
    // close (keep-alives below still end a dead connection).
    if ((exit_.status || exit_.signal) && remoteEof_ && !stalled) {
        const Clock::time_point endAt = lastData_ + timing.exitCloseGrace;
        if (now >= endAt) return Clocks::RunOver;
        until(endAt);
    }

    const Clocks silence = keepAliveClock(l, stalled, now, timeout);
    if (silence != Clocks::Wait) return silence;

    if (timing.deadline) {
        if (const std::optional<Clock::time_point> end = timing.deadline()) {
            if (now >= *end) {
                if (timing.failing) timing.failing("ssh: the run at " + timing.address + " ran out of time");
                failedConnection_ = true;
                return Clocks::RunOver;
            }
            until(*end);
        }
    }

    if (!gotOutput_ && timing.waiting) {
        if (now >= l.nextNotice) {
            timing.waiting("the first output of the remote command from " + timing.address,
                           std::chrono::round<std::chrono::seconds>(now - l.started));
            l.nextNotice += timing.noticeEvery;
        }
        until(l.nextNotice);
    }

    if (stdinPipe_) {
        if (std::optional<Clock::time_point> at = stdinPipe_->closeDue()) {
            if (now >= *at) {
                stdinPipe_->closeByTimer();
                return Clocks::PassAgain;
            } else {
                until(*at);
            }
        }
    }
    return Clocks::Wait;
}

// libssh puts a session whose stream it cannot read on (a MAC or
// decryption failure, a packet over its size limit, a message out of
// place) in an error state but leaves the socket open and the session
// "connected": nothing more would ever come, so the run ends here and
// says why, once.
bool Session::transportBroken() {
    ssh_session s = connection_->handle.get();
    if ((ssh_get_status(s) & SSH_CLOSED_ERROR) == 0) return false;
    if (!failedConnection_ && connection_->timing.failing)
        connection_->timing.failing("ssh: connection to " + connection_->timing.address + " broken: " +
                                    libsshError(s));
    failedConnection_ = true;
    return true;
}

// One pass of the loop: forward input, move the outputs, follow the
// queues and descriptors, check the clocks, then one wait for the
// connection, the input, an output's room or a wake-up.
bool Session::step() {
    LoopState& l = *loop_;
    endInputAtExit();
    pumpInput(true);
    serviceOutputs();
    bool stalled = false;
    if (!followQueues(l, stalled) || !followDescriptors(l)) return true;

    if (remoteClosed_) return true;
    if (!ssh_is_connected(l.session)) return true;  // lost: no status, unless one came
    if (transportBroken()) return true;
    int timeout = -1;
    const Clocks clocks = checkClocks(l, stalled, timeout);
    if (clocks != Clocks::Wait) return clocks == Clocks::RunOver;

    if (ssh_event_dopoll(l.event.get(), timeout) == SSH_ERROR) {
        // An interrupted poll is no failure; a broken connection is.
        if (!ssh_is_connected(l.session) || ++l.failures > 100) return true;
    } else {
        l.failures = 0;
    }
    return false;
}

}  // namespace sorvik::ssh
