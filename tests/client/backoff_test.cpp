#include "client/backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sorvik::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Attempts that each fail at once: when they begin, from the loss.
std::vector<long long> startsWithin(std::chrono::milliseconds window, std::chrono::milliseconds attemptTakes) {
    Backoff b;
    b.window = window;
    const Clock::time_point loss{};
    Clock::time_point end = loss;
    std::vector<long long> out;
    for (int n = 1;; ++n) {
        auto at = b.Next(n, loss, end);
        if (!at) return out;
        out.push_back(std::chrono::duration_cast<std::chrono::seconds>(*at - loss).count());
        end = *at + attemptTakes;
    }
}

TEST(Backoff, OneTwoFourEightThenEveryFifteenWithinTheWindow) {
    EXPECT_EQ(startsWithin(1min, 0ms), (std::vector<long long>{1, 3, 7, 15, 30, 45, 60}));
    // The wait that would skip past the end is cut: the last attempt is at the end.
    EXPECT_EQ(startsWithin(50s, 0ms), (std::vector<long long>{1, 3, 7, 15, 30, 45, 50}));
    EXPECT_EQ(startsWithin(2s, 0ms), (std::vector<long long>{1, 2}));
    EXPECT_EQ(startsWithin(500ms, 0ms), (std::vector<long long>{0}));
    // A slow attempt (a dial that times out) pushes the next one back.
    EXPECT_EQ(startsWithin(2min, 30s), (std::vector<long long>{1, 33, 67, 105}));
    // One that ran to the window's end leaves none after it.
    EXPECT_EQ(startsWithin(1min, 59s), (std::vector<long long>{1}));
    EXPECT_EQ(startsWithin(0ms, 0ms), (std::vector<long long>{}));
}

}  // namespace
}  // namespace sorvik::client
