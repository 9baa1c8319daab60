#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sorvik::log {

// "waiting for WHAT (N s so far)"
std::string WaitingLine(std::string_view what, std::chrono::seconds waited);

struct WaitTiming {
    std::chrono::milliseconds first{5000};
    std::chrono::milliseconds every{15000};
};

// Says what a blocking step is still waiting for: once when it has waited
// `first`, then every `every` while it lasts, and nothing at all when it
// ends sooner. The notice owns one thread, started here and stopped and
// joined by Stop or the destructor; the thread touches only `say`. If no
// thread can be had, the step simply goes unannounced.
class WaitNotice {
public:
    using Say = std::function<void(std::chrono::seconds waited)>;

    // Writes WaitingLine(what, ...) with the standard logger.
    explicit WaitNotice(std::string what, WaitTiming timing = {});
    WaitNotice(Say say, WaitTiming timing);
    ~WaitNotice();
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;

    void Stop();

private:
    void watch(Say say, WaitTiming timing);

    std::mutex mu_;
    std::condition_variable cv_;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace sorvik::log
