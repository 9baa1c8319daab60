#include "os/console.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>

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

}  // namespace
}  // namespace sorvik::os
