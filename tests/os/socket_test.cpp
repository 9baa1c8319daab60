#include "os/socket.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

namespace sorvik::os {
namespace {

int option(int fd, int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, level, name, &v, &len);
    return v;
}

// A dead network must end a session within minutes, with no Nagle delay on
// the way, while a peer that answers keeps an idle one up.
TEST(DialTCP, SocketNoticesADeadPeerAndHoldsNothingBack) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

    DialResult d = DialTCP("127.0.0.1", ntohs(addr.sin_port), std::chrono::seconds(5));
    ASSERT_FALSE(d.error) << d.error->message;
    const int fd = d.socket.Get();
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPCNT), 4);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 120000);
    close(listener);
}

// No child process (a GUI's helper, an editor) may inherit the connection
// or the session's wake-up pipe: close-on-exec from birth.
TEST(DialTCP, SocketsAndWakeUpPipesAreCloseOnExec) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    DialResult d = DialTCP("127.0.0.1", ntohs(addr.sin_port), std::chrono::seconds(5));
    ASSERT_FALSE(d.error) << d.error->message;
    WakeUp wake;
    ASSERT_TRUE(wake.Ok());
    for (int fd : {d.socket.Get(), wake.ReadEnd()}) {
        SCOPED_TRACE(fd);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    close(listener);
}

}  // namespace
}  // namespace sorvik::os
