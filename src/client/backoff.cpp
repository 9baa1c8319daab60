/*
 * Computes when the next reconnect attempt starts, from its number, the end of the one before and
 * the time of the loss.
 */
#include "client/backoff.hpp"

namespace sorvik::client {

std::chrono::milliseconds Backoff::WaitBefore(int n) const {
    if (n >= 1 && static_cast<std::size_t>(n) <= firstWaits.size()) return firstWaits[static_cast<std::size_t>(n) - 1];
    return laterWait;
}

std::optional<std::chrono::steady_clock::time_point> Backoff::Next(int n, std::chrono::steady_clock::time_point lossAt,
                                                                   std::chrono::steady_clock::time_point lastEnd) const {
    const auto at = lastEnd + WaitBefore(n);
    const auto end = lossAt + window;
    if (at <= end) return at;
    // With a 20 s window, attempt 5 after an end at 16 s starts at 20 s, not 31 s.
    if (lastEnd < end) return end;  // the last one, at the end
    return std::nullopt;
}

}  // namespace sorvik::client
