#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/byte_queue.hpp"
#include "core/error.hpp"

namespace sorvik::os {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle InvalidSocket = ~static_cast<SocketHandle>(0);
// Winsock's IPPROTO_TCP options TCP_KEEPCNT and TCP_MAXRT (ws2ipdef.h).
inline constexpr int WinsockKeepAliveCount = 16;
inline constexpr int WinsockMaxRetransmitTime = 5;
#else
using SocketHandle = int;
inline constexpr SocketHandle InvalidSocket = -1;
#endif

// A connected TCP socket, closed with the object unless released.
class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(SocketHandle s) : s_(s) {}
    ~TcpSocket();
    TcpSocket(TcpSocket&& o) noexcept : s_(o.Release()) {}
    TcpSocket& operator=(TcpSocket&& o) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    SocketHandle Get() const { return s_; }
    SocketHandle Release() {
        SocketHandle s = s_;
        s_ = InvalidSocket;
        return s;
    }

private:
    SocketHandle s_ = InvalidSocket;
};

struct DialResult {
    TcpSocket socket;
    core::Status error;
};

// Connects to host:port, trying each resolved address until one answers
// or `limit` has passed in all. The socket comes back blocking, with TCP
// keep-alive and no Nagle delay: a first probe after 60 s of silence, 4
// probes 15 s apart, and data unacknowledged for 120 s ends it. Errors
// read "dial tcp HOST:PORT: CAUSE".
DialResult DialTCP(const std::string& host, std::int64_t port, std::chrono::milliseconds limit);

// The same over numeric addresses given in order (what a resolver would
// return), for callers that already know them; `address` names the
// target in errors.
DialResult DialAddresses(const std::string& address, const std::vector<std::string>& ips, std::uint16_t port,
                         std::chrono::milliseconds limit);

// A wake-up signal another task can raise; close-on-exec, never inherited to end a poll on ReadEnd(): a
// pipe on POSIX, a loopback socket pair on Windows (where only sockets
// can be polled). Raise and Drain never block.
class WakeUp final : public core::WakeTarget {
public:
    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    bool Ok() const { return read_ != InvalidSocket; }
    SocketHandle ReadEnd() const { return read_; }
    void Raise() override;
    void Drain();

private:
    SocketHandle read_ = InvalidSocket;
    SocketHandle write_ = InvalidSocket;
};

// Waits until one of up to eight `handles` is readable (or has ended) or
// `timeoutMs` has passed (-1: no end); InvalidSocket entries are skipped.
// Bit i of the result stands for handles[i]; 0 after the time or a
// failed wait. On Windows only sockets can be waited on.
unsigned WaitReadable(std::initializer_list<SocketHandle> handles, int timeoutMs);

}  // namespace sorvik::os
