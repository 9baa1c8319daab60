/*
 * Checks that a wait notice stays silent for short steps, then calls back with the whole seconds
 * waited so far, and stops for good after Stop.
 */
#include "log/wait_notice.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace sorvik::log {
namespace {

using namespace std::chrono_literals;

TEST(WaitNotice, SaysNothingForAQuickStep) {
    int said = 0;
    {
        WaitNotice notice([&](std::chrono::seconds) { ++said; }, WaitTiming{5000ms, 15000ms});
    }
    EXPECT_EQ(said, 0);
}

TEST(WaitNotice, SaysOnceAfterTheFirstWaitThenEveryInterval) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::chrono::seconds> said;
    WaitNotice notice(
        [&](std::chrono::seconds waited) {
            std::lock_guard<std::mutex> lock(mu);
            said.push_back(waited);
            cv.notify_all();
        },
        WaitTiming{1000ms, 1000ms});
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return said.size() >= 2; }));
    // The callback locks mu too, so holding it across Stop could block a callback that Stop may be
    // waiting for.
    lock.unlock();
    notice.Stop();
    // From here said is read without the mutex, which relies on no callback running after Stop.
    const std::size_t after = said.size();
    EXPECT_EQ(said[0], 1s);
    EXPECT_EQ(said[1], 2s);
    notice.Stop();
    EXPECT_EQ(said.size(), after);
}

TEST(WaitNotice, LineNamesWhatAndHowLong) {
    EXPECT_EQ(WaitingLine("a TCP connection to 127.0.0.1:2222", 20s),
              "waiting for a TCP connection to 127.0.0.1:2222 (20 s so far)");
}

}  // namespace
}  // namespace sorvik::log
