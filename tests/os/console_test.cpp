#include "os/console.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace sorvik::os {
namespace {

#ifdef _WIN32
int closeFd(int fd) { return _close(fd); }
int openNullRead() { return _open("NUL", _O_RDONLY); }
int readFd(int fd, char* c) { return _read(fd, c, 1); }
#else
int closeFd(int fd) { return close(fd); }
int openNullRead() { return open("/dev/zero", O_RDONLY); }
int readFd(int fd, char* c) { return static_cast<int>(read(fd, c, 1)); }
#endif

// Started without standard streams, the process must not hand their
// numbers to the next file or socket it opens: reading "standard input"
// would then read that socket.
TEST(SetUpConsole, MissingStandardStreamsAreTakenByTheNullDevice) {
    EXPECT_EXIT(
        {
            closeFd(0);
            closeFd(2);
            SetUpConsole();
            int fd = openNullRead();
            char c = 'x';
            bool stdinAtEnd = readFd(0, &c) == 0;
            std::_Exit(fd > 2 && stdinAtEnd ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A standard error nobody reads (a GUI that ignores it): writes return
// at once, past the pipe and the queue's bound too, and the exit waits
// for the reader only briefly.
TEST(StandardStreams, UnreadStandardErrorHoldsUpNoWriterNorTheExit) {
    EXPECT_EXIT(
        {
            int p[2];
#ifdef _WIN32
            if (_pipe(p, 4096, _O_BINARY) != 0 || _dup2(p[1], 2) != 0) std::_Exit(3);
#else
            alarm(60);  // a write that waits ends here, with another status
            if (pipe(p) != 0 || dup2(p[1], 2) != 2) std::_Exit(3);
#endif
            const std::string line = std::string(999, 'e') + "\n";
            for (int i = 0; i < 3000; ++i) {
                if (Stderr().Write(line)) std::_Exit(2);
            }
            ExitNow(0);
        },
        ::testing::ExitedWithCode(0), "");
}

#ifndef _WIN32
// A standard stream the parent left non-blocking: a full pipe is waited
// on and an empty one is no end; both see every byte.
TEST(StandardStreams, NonBlockingPipesAreWaitedOn) {
    int out[2], in[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(in, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string data(1 << 20, 'o');  // far more than the pipe holds
    std::string got;
    std::thread slowReader([&] {
        char buf[65536];
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            poll(&p, 1, -1);
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n == 0) return;
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
    });
    EXPECT_TRUE(WriteAll(out[1], data.data(), data.size()));
    close(out[1]);
    slowReader.join();
    EXPECT_EQ(got.size(), data.size());

    DescriptorInput input(in[0]);
    std::thread gui([w = in[1]] {
        for (const char* piece : {"genmove b\n", "quit\n"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the GUI thinking
            (void)!write(w, piece, std::strlen(piece));
        }
        close(w);
    });
    std::string read;
    std::vector<char> buf(4096);
    for (;;) {
        core::ReadResult r = input.Read(buf);
        read.append(buf.data(), r.count);
        if (r.HasCondition()) {
            EXPECT_TRUE(r.AtEnd());
            break;
        }
    }
    gui.join();
    close(in[0]);
    EXPECT_EQ(read, "genmove b\nquit\n");
}
#endif

}  // namespace
}  // namespace sorvik::os
