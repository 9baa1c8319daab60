#include "os/socket.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/ascii.hpp"
#include "core/handle.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace sorvik::os {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
void closeSocket(SocketHandle s) { ::closesocket(static_cast<SOCKET>(s)); }
int lastSocketError() { return WSAGetLastError(); }
std::string socketErrorText(int e) {
    char buf[256] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(e), 0,
                   buf, sizeof buf, nullptr);
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    return s;
}
bool setNonBlocking(SocketHandle s, bool on) {
    u_long mode = on ? 1 : 0;
    return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &mode) == 0;
}
bool connectInProgress(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
// The wait for a connect to finish. WSAPoll before Windows 10 2004 never
// reports a refused connect; select() reports it in the except set.
int waitConnected(SocketHandle s, int ms) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(static_cast<SOCKET>(s), &writable);
    FD_SET(static_cast<SOCKET>(s), &failed);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(0, nullptr, &writable, &failed, &tv);
}
void ensureWinsock() {
    static bool done = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    (void)done;
}
#else
void closeSocket(SocketHandle s) { ::close(s); }
int lastSocketError() { return errno; }
std::string socketErrorText(int e) {
    std::string s = std::strerror(e);
    // Lower-case first letter, as in "connect: connection refused".
    if (!s.empty()) s[0] = core::AsciiLower(s[0]);
    return s;
}
bool setNonBlocking(SocketHandle s, bool on) {
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0;
}
bool connectInProgress(int e) { return e == EINPROGRESS || e == EINTR; }
int waitConnected(SocketHandle s, int ms) {
    pollfd p{s, POLLOUT, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}
void ensureWinsock() {}
#endif

void setOption(SocketHandle s, int level, int name, int value) {
    (void)setsockopt(static_cast<decltype(socket(0, 0, 0))>(s), level, name, reinterpret_cast<const char*>(&value),
                     sizeof value);
}

// Keep-alive probes after a minute of silence keep an idle session's NAT
// mappings alive and notice a dead peer within about two minutes (60 s,
// then 4 probes 15 s apart); data the peer has not acknowledged for two
// minutes ends the connection too, instead of the system's quarter of an
// hour of retries. A peer that answers keeps even a silent session up for
// as long as the user plays. No data is ever held back (no Nagle delay).
void tuneSocket(SocketHandle s) {
    setOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
#ifdef _WIN32
    // Winsock sets the idle time and interval in one call, in milliseconds;
    // the probe count (Windows 10 1703 on) and the retransmission limit
    // (in seconds) are options whose numbers older headers lack.
    tcp_keepalive values{1, 60000, 15000};
    DWORD returned = 0;
    (void)WSAIoctl(static_cast<SOCKET>(s), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                   nullptr, nullptr);
    setOption(s, IPPROTO_TCP, WinsockKeepAliveCount, 4);
    setOption(s, IPPROTO_TCP, WinsockMaxRetransmitTime, 120);
#else
#ifdef TCP_KEEPIDLE
    setOption(s, IPPROTO_TCP, TCP_KEEPIDLE, 60);
    setOption(s, IPPROTO_TCP, TCP_KEEPINTVL, 15);
#endif
#ifdef TCP_KEEPCNT
    setOption(s, IPPROTO_TCP, TCP_KEEPCNT, 4);
#endif
#ifdef TCP_USER_TIMEOUT
    setOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT, 120000);
#endif
#endif
}

// A socket that no child process inherits, made so atomically where the
// system allows.
SocketHandle newSocket(int family, int type, int protocol) {
#ifdef _WIN32
    return static_cast<SocketHandle>(
        WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
#else
    return static_cast<SocketHandle>(socket(family, type | SOCK_CLOEXEC, protocol));
#endif
}

// One connection attempt to one address, bounded by `deadline`; 0 or the
// socket error.
int connectOne(const addrinfo* ai, Clock::time_point deadline, TcpSocket& out) {
    TcpSocket s(newSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
    if (s.Get() == InvalidSocket) return lastSocketError();
    if (!setNonBlocking(s.Get(), true)) return lastSocketError();
    if (::connect(static_cast<decltype(socket(0, 0, 0))>(s.Get()), ai->ai_addr,
                  static_cast<decltype(ai->ai_addrlen)>(ai->ai_addrlen)) != 0) {
        int e = lastSocketError();
        if (!connectInProgress(e)) return e;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        int r = waitConnected(s.Get(), static_cast<int>(left));
        if (r == 0) return ETIMEDOUT;
        if (r < 0) return lastSocketError();
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(static_cast<decltype(socket(0, 0, 0))>(s.Get()), SOL_SOCKET, SO_ERROR,
                       reinterpret_cast<char*>(&err), &len) != 0)
            return lastSocketError();
        if (err != 0) return err;
    }
    if (!setNonBlocking(s.Get(), false)) return lastSocketError();
    tuneSocket(s.Get());
    out = std::move(s);
    return 0;
}

using AddrInfoList = core::CHandle<addrinfo, &freeaddrinfo>;

// Tries the addresses in order. Each gets an equal share of what is left
// of `limit`, so a dead first address (a broken IPv6 route) leaves time
// for the others; the last one gets all that remains.
DialResult dialEach(const std::string& address, const std::vector<const addrinfo*>& addrs,
                    std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    int lastErr = 0;
    DialResult out;
    for (std::size_t i = 0; i < addrs.size(); ++i) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            lastErr = ETIMEDOUT;
            break;
        }
        const auto share = (deadline - now) / static_cast<long>(addrs.size() - i);
        lastErr = connectOne(addrs[i], now + share, out.socket);
        if (lastErr == 0) return out;
    }
    auto fail = [&](const std::string& cause) {
        return DialResult{TcpSocket{}, core::Error{"dial tcp " + address + ": connect: " + cause}};
    };
    if (lastErr == ETIMEDOUT) return fail("i/o timeout");
    return fail(socketErrorText(lastErr));
}

}  // namespace

TcpSocket::~TcpSocket() {
    if (s_ != InvalidSocket) closeSocket(s_);
}

TcpSocket& TcpSocket::operator=(TcpSocket&& o) noexcept {
    if (this != &o) {
        if (s_ != InvalidSocket) closeSocket(s_);
        s_ = o.Release();
    }
    return *this;
}

DialResult DialTCP(const std::string& host, std::int64_t port, std::chrono::milliseconds limit) {
    ensureWinsock();
    const std::string address = host + ":" + std::to_string(port);
    auto fail = [&](const std::string& op, const std::string& cause) {
        return DialResult{TcpSocket{}, core::Error{"dial tcp " + address + ": " + op + cause}};
    };
    if (port < 0 || port > 65535) return fail("", "invalid port " + std::to_string(port));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (gai != 0) {
#ifdef _WIN32
        return fail("lookup " + host + ": ", socketErrorText(gai));
#else
        return fail("lookup " + host + ": ", gai_strerror(gai));
#endif
    }
    AddrInfoList owned(list);
    std::vector<const addrinfo*> addrs;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) addrs.push_back(ai);
    return dialEach(address, addrs, limit);
}

DialResult DialAddresses(const std::string& address, const std::vector<std::string>& ips, std::uint16_t port,
                         std::chrono::milliseconds limit) {
    ensureWinsock();
    std::vector<AddrInfoList> owned;
    std::vector<const addrinfo*> addrs;
    const std::string service = std::to_string(port);
    for (const std::string& ip : ips) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* list = nullptr;
        if (getaddrinfo(ip.c_str(), service.c_str(), &hints, &list) != 0) continue;
        owned.emplace_back(list);
        addrs.push_back(list);
    }
    return dialEach(address, addrs, limit);
}

#ifdef _WIN32
WakeUp::WakeUp() {
    ensureWinsock();
    SOCKET l = static_cast<SOCKET>(newSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (l == INVALID_SOCKET) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    SOCKET w = INVALID_SOCKET, r = INVALID_SOCKET;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(l, SOMAXCONN) == 0 &&
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        w = static_cast<SOCKET>(newSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in own{};
        int ownLen = sizeof own;
        if (w != INVALID_SOCKET && connect(w, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(w, reinterpret_cast<sockaddr*>(&own), &ownLen) == 0) {
            // Any local process may connect to the listener while it is
            // open; only our own socket, known by its address and port, is
            // taken. Ours is queued already, so the others ahead of it are
            // few; each is closed.
            for (int tries = 0; tries < 64 && r == INVALID_SOCKET; ++tries) {
                sockaddr_in peer{};
                int peerLen = sizeof peer;
                SOCKET c = accept(l, reinterpret_cast<sockaddr*>(&peer), &peerLen);
                if (c == INVALID_SOCKET) break;
                if (peerLen == ownLen && peer.sin_family == own.sin_family && peer.sin_port == own.sin_port &&
                    peer.sin_addr.s_addr == own.sin_addr.s_addr) {
                    r = c;
                } else {
                    closesocket(c);
                }
            }
        }
    }
    closesocket(l);
    if (r != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(r), HANDLE_FLAG_INHERIT, 0);
    if (r == INVALID_SOCKET) {
        if (w != INVALID_SOCKET) closesocket(w);
        return;
    }
    setNonBlocking(r, true);
    setNonBlocking(w, true);
    read_ = r;
    write_ = w;
}
void WakeUp::Raise() {
    char b = 1;
    (void)send(static_cast<SOCKET>(write_), &b, 1, 0);
}
void WakeUp::Drain() {
    char buf[256];
    while (recv(static_cast<SOCKET>(read_), buf, sizeof buf, 0) > 0) {
    }
}
#else
WakeUp::WakeUp() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
}
void WakeUp::Raise() {
    char b = 1;
    // A full pipe already holds a pending wake-up.
    ssize_t r;
    do r = ::write(write_, &b, 1);
    while (r < 0 && errno == EINTR);
}
void WakeUp::Drain() {
    char buf[256];
    while (::read(read_, buf, sizeof buf) > 0) {
    }
}
#endif

WakeUp::~WakeUp() {
    if (read_ != InvalidSocket) closeSocket(read_);
    if (write_ != InvalidSocket) closeSocket(write_);
}

unsigned WaitReadable(std::initializer_list<SocketHandle> handles, int timeoutMs) {
#ifdef _WIN32
    ensureWinsock();
    WSAPOLLFD fds[8];
#else
    pollfd fds[8];
#endif
    int index[8];
    unsigned n = 0;
    int i = 0;
    for (SocketHandle h : handles) {
        if (h != InvalidSocket && n < 8) {
#ifdef _WIN32
            fds[n] = WSAPOLLFD{static_cast<SOCKET>(h), POLLRDNORM, 0};
#else
            fds[n] = pollfd{h, POLLIN, 0};
#endif
            index[n++] = i;
        }
        ++i;
    }
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int ms = timeoutMs;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            ms = left > 0 ? static_cast<int>(left) : 0;
        }
#ifdef _WIN32
        const int r = WSAPoll(fds, n, ms);
#else
        const int r = ::poll(fds, n, ms);
        if (r < 0 && errno == EINTR) continue;
#endif
        if (r <= 0) return 0;
        unsigned ready = 0;
        for (unsigned k = 0; k < n; ++k)
            if (fds[k].revents != 0) ready |= 1u << index[k];
        return ready;
    }
}

}  // namespace sorvik::os
