#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace sorvik::client {

// When reconnecting tries again: the first waits one after the other
// (1, 2, 4, 8 s), then every `laterWait`, each counted from the end of
// the attempt before (the loss, for the first). An attempt that would
// begin past `window` after the loss begins at the window's end instead,
// if the attempt before ended earlier; none begins after it.
struct Backoff {
    std::vector<std::chrono::milliseconds> firstWaits{std::chrono::seconds(1), std::chrono::seconds(2),
                                                      std::chrono::seconds(4), std::chrono::seconds(8)};
    std::chrono::milliseconds laterWait{std::chrono::seconds(15)};
    std::chrono::milliseconds window{0};

    // The wait before attempt `n` (from 1).
    std::chrono::milliseconds WaitBefore(int n) const;
    // When attempt `n` begins, the one before having ended at `lastEnd`;
    // nothing once the window's end has passed.
    std::optional<std::chrono::steady_clock::time_point> Next(int n, std::chrono::steady_clock::time_point lossAt,
                                                              std::chrono::steady_clock::time_point lastEnd) const;
};

}  // namespace sorvik::client
