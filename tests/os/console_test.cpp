#include "os/console.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace sorvik::os {
namespace {

// Started without standard streams, the process must not hand their
// numbers to the next file or socket it opens: reading "standard input"
// would then read that socket.
TEST(SetUpConsole, MissingStandardStreamsAreTakenByTheNullDevice) {
    EXPECT_EXIT(
        {
            close(0);
            close(2);
            SetUpConsole();
            int fd = open("/dev/zero", O_RDONLY);
            char c = 'x';
            bool stdinAtEnd = read(0, &c, 1) == 0;
            std::_Exit(fd > 2 && stdinAtEnd ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sorvik::os
