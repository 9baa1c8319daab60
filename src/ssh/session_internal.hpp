#pragma once

// What the session's files share: its bounds and small helpers.

#include <libssh/libssh.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ssh/session.hpp"

namespace sorvik::ssh {

using Clock = std::chrono::steady_clock;

// Bytes queued between the channel and each stream: enough that a fast
// writer rarely finds the queue empty (64 KiB cost a quarter of the bulk
// speed in stalls), small beside the 2 MiB window libssh grants. While a
// queue is full the loop stops reading the connection, so the server is
// held back by TCP and the SSH window instead of by our memory.
inline constexpr std::size_t QueueCapacity = 256 * 1024;
inline constexpr std::size_t ChunkSize = 16 * 1024;
// Before "exec", a server that opened a window at once may open more; it
// is waited for while it keeps coming, at most this long without one.
inline constexpr auto PreExecWindowWait = std::chrono::milliseconds(1000);
inline constexpr int PreExecPollMs = 5;
// The closing of the channel, once the session is over, goes out within this.
inline constexpr int CloseFlushMs = 1000;

inline int msUntil(Clock::time_point t, Clock::time_point now) {
    if (t <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    return static_cast<int>(std::min<long long>(ms, 24 * 3600 * 1000));
}

inline std::string libsshError(ssh_session s) {
    const char* e = ssh_get_error(s);
    return e != nullptr && *e != '\0' ? e : "unknown libssh failure";
}

// What the loop added to libssh's event, and its clocks. Taken down on
// every way out: the session's poll handle goes back to libssh's own
// context, and the session is left blocking, as the next user expects.
struct Session::LoopState {
    ssh_session session = nullptr;
    EventHandle event;
    bool sessionIn = false;
    os::SocketHandle wake = os::InvalidSocket, input = os::InvalidSocket;
    os::SocketHandle writing[2] = {os::InvalidSocket, os::InvalidSocket};  // outputs polled for room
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
            for (os::SocketHandle fd : writing)
                if (fd != os::InvalidSocket) ssh_event_remove_fd(event.get(), static_cast<socket_t>(fd));
            if (input != os::InvalidSocket) ssh_event_remove_fd(event.get(), static_cast<socket_t>(input));
            if (wake != os::InvalidSocket) ssh_event_remove_fd(event.get(), static_cast<socket_t>(wake));
            if (sessionIn) ssh_event_remove_session(event.get(), session);
        }
        ssh_set_blocking(session, 1);
    }
};

}  // namespace sorvik::ssh
