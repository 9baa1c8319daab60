/*
 * Checks how the way a remote command ended and an error from copying its output become one
 * status, and which signal names have a number. A copy error shows only behind status zero,
 * because a nonzero status or a signal outranks it. An end with neither status nor signal is the
 * one result here of kind ConnectionLost.
 */
#include "ssh/exit_status.hpp"

#include <gtest/gtest.h>

namespace sorvik::ssh {
namespace {

TEST(ExitResult, CopyErrorCountsOnlyForStatusZero) {
    core::Status copy = core::Fail("write /dev/stdout: broken pipe");
    EXPECT_EQ(ExitResult({0u, std::nullopt}, copy), copy);
    EXPECT_EQ(ExitResult({3u, std::nullopt}, copy)->message, "Process exited with status 3");
    // 139 is 128 plus 11, the number the table below expects for SEGV.
    EXPECT_EQ(ExitResult({std::nullopt, ExitSignal{"SEGV", ""}}, copy)->message,
              "Process exited with status 139 from signal SEGV");
}

TEST(ExitResult, OnlyAnEndWithoutStatusOrSignalIsALoss) {
    const core::Status lost = ExitResult({}, std::nullopt);
    EXPECT_TRUE(core::Is(lost, core::ErrorKind::ConnectionLost));
    EXPECT_EQ(lost->message, "wait: remote command exited without exit status or exit signal");
    // The same text made elsewhere is no loss: the kind decides.
    EXPECT_FALSE(core::Is(core::Fail(lost->message), core::ErrorKind::ConnectionLost));
    EXPECT_FALSE(core::Is(ExitResult({255u, std::nullopt}, std::nullopt), core::ErrorKind::ConnectionLost));
    EXPECT_FALSE(core::Is(ExitResult({std::nullopt, ExitSignal{"HUP", ""}}, std::nullopt),
                          core::ErrorKind::ConnectionLost));
}

// Names come without the SIG prefix, so SIGKILL gives 0, just as USR1 and the empty name do.
TEST(SignalNumber, Table) {
    const std::pair<const char*, int> cases[] = {{"HUP", 1}, {"INT", 2}, {"QUIT", 3}, {"ILL", 4}, {"ABRT", 6},
                                                 {"FPE", 8}, {"KILL", 9}, {"SEGV", 11}, {"PIPE", 13}, {"ALRM", 14},
                                                 {"TERM", 15}, {"USR1", 0}, {"SIGKILL", 0}, {"", 0}};
    for (const auto& [name, want] : cases) EXPECT_EQ(SignalNumber(name), want) << name;
}

}  // namespace
}  // namespace sorvik::ssh
