/*
 * A background thread sleeps on a condition variable until the next notice is due or Stop sets
 * stopped_. On each timeout it calls the callback with the time waited so far, and once the flag
 * is set it returns. The mutex guards stopped_ alone.
 */
#include "log/wait_notice.hpp"

#include <system_error>

#include "log/log.hpp"

namespace sorvik::log {

std::string WaitingLine(std::string_view what, std::chrono::seconds waited) {
    return "waiting for " + std::string(what) + " (" + std::to_string(waited.count()) + " s so far)";
}

WaitNotice::WaitNotice(std::string what, WaitTiming timing)
    : WaitNotice([what = std::move(what)](std::chrono::seconds waited) { Standard(WaitingLine(what, waited)); },
                 timing) {}

WaitNotice::WaitNotice(Say say, WaitTiming timing) {
    try {
        thread_ = std::thread(&WaitNotice::watch, this, std::move(say), timing);
    } catch (const std::system_error&) {
        // No thread: the wait is not announced, the step itself goes on.
    }
}

WaitNotice::~WaitNotice() { Stop(); }

void WaitNotice::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void WaitNotice::watch(Say say, WaitTiming timing) {
    const auto start = std::chrono::steady_clock::now();
    auto next = start + timing.first;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        if (cv_.wait_until(lock, next, [this] { return stopped_; })) return;
        const auto waited = std::chrono::round<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        // say runs unlocked, so Stop can set the flag meanwhile; its join still waits for say to
        // return.
        lock.unlock();
        say(waited);
        lock.lock();
        // Counts from the planned time, not from now, so a slow say adds no drift: the defaults
        // fall due at 5, 20 and 35 s.
        next += timing.every;
    }
}

}  // namespace sorvik::log
