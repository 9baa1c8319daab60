#include "os/socket.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace sorvik::os {
namespace {

#ifdef _WIN32
using Native = SOCKET;
void closeNative(Native s) { closesocket(s); }
void startSockets() {
    static WSADATA data;
    static const int started = WSAStartup(MAKEWORD(2, 2), &data);
    (void)started;
}
#else
void startSockets() {}
using Native = int;
void closeNative(Native s) { close(s); }
#endif

// The option's value, -1 when it cannot be read. Winsock writes a single
// byte for some boolean options.
int option(SocketHandle fd, int level, int name) {
    int v = 0;
    socklen_t len = sizeof v;
    if (getsockopt(static_cast<Native>(fd), level, name, reinterpret_cast<char*>(&v), &len) != 0) return -1;
    return v;
}

// A listening socket on 127.0.0.1 at a port of the system's choosing.
class Listener {
public:
    Listener() {
        startSockets();
        s_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = bind(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(s_, 1) == 0;
        socklen_t len = sizeof addr;
        getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { Close(); }
    void Close() {
        if (open_) closeNative(s_);
        open_ = false;
    }
    bool Ok() const { return ok_; }
    int Port() const { return port_; }

private:
    Native s_;
    bool ok_ = false;
    bool open_ = true;
    int port_ = 0;
};

// The options read back from a dialled socket: no Nagle delay, and the
// keep-alive and retransmission timings that end a session within minutes
// of a dead network while a peer that answers keeps an idle one up (that
// behaviour itself is the kernel's; the Windows lane checks the timer
// from outside).
TEST(DialTCP, SocketOptionsSetNoDelayAndKeepAliveTimings) {
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    DialResult d = DialTCP("127.0.0.1", listener.Port(), std::chrono::seconds(5));
    ASSERT_FALSE(d.error) << d.error->message;
    const SocketHandle fd = d.socket.Get();
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
#ifdef _WIN32
    // Windows 10 1709 on reads back in seconds what SIO_KEEPALIVE_VALS set
    // in milliseconds (TCP_KEEPALIVE and TCP_KEEPINTVL of ws2ipdef.h).
    // Wine reads none of these back (WSAENOPROTOOPT); its Linux socket's
    // keep-alive timer is checked from outside in the Windows lane.
    if (option(fd, IPPROTO_TCP, 3) != -1 || WSAGetLastError() != WSAENOPROTOOPT) {
        EXPECT_EQ(option(fd, IPPROTO_TCP, 3), 60);
        EXPECT_EQ(option(fd, IPPROTO_TCP, 17), 15);
        EXPECT_EQ(option(fd, IPPROTO_TCP, WinsockKeepAliveCount), 4);
        EXPECT_EQ(option(fd, IPPROTO_TCP, WinsockMaxRetransmitTime), 120);
    }
#else
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPCNT), 4);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 120000);
#endif
}

// A refused connect is reported as soon as the system knows, not when the
// limit runs out (the limit here is far longer than any test may take).
TEST(DialTCP, RefusedPortFailsWithTheSystemErrorBeforeTheLimit) {
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    const int port = listener.Port();
    listener.Close();
    DialResult d = DialTCP("127.0.0.1", port, std::chrono::hours(1));
    ASSERT_TRUE(d.error);
    const std::string prefix = "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: ";
    EXPECT_EQ(d.error->message.rfind(prefix, 0), 0u) << d.error->message;
    EXPECT_NE(d.error->message, prefix + "i/o timeout");
#ifndef _WIN32
    EXPECT_EQ(d.error->message, prefix + "connection refused");
#endif
}

// No child process (a GUI's helper, an editor) may inherit the connection
// or the session's wake-up pipe: close-on-exec from birth (not inheritable
// on Windows).
#ifdef _WIN32
bool inherited(std::intptr_t h) {
    DWORD flags = 0;
    return !GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags) || (flags & HANDLE_FLAG_INHERIT) != 0;
}
#else
bool inherited(std::intptr_t fd) { return (fcntl(static_cast<int>(fd), F_GETFD) & FD_CLOEXEC) == 0; }
#endif

TEST(DialTCP, SocketsAndWakeUpPipesAreCloseOnExec) {
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    DialResult d = DialTCP("127.0.0.1", listener.Port(), std::chrono::seconds(5));
    ASSERT_FALSE(d.error) << d.error->message;
    WakeUp wake;
    ASSERT_TRUE(wake.Ok());
    for (auto h : {static_cast<std::intptr_t>(d.socket.Get()), static_cast<std::intptr_t>(wake.ReadEnd())}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(inherited(h));
    }
}

}  // namespace
}  // namespace sorvik::os
