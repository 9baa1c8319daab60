#include "log/log.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "os/console.hpp"
#include "os/system.hpp"

namespace sorvik::log {
namespace {

std::atomic<core::Writer*> output{nullptr};

void emit(std::string_view line) {
    core::Writer* w = output.load();
    if (w == nullptr) w = &os::Stderr();
    (void)w->Write(std::span<const char>(line.data(), line.size()));
}

}  // namespace

std::string StandardLine(std::string_view message, long long unixSeconds) {
    std::tm tm = os::LocalTime(static_cast<std::time_t>(unixSeconds));
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line(prefix);
    line.append(message);
    if (message.empty() || message.back() != '\n') line.push_back('\n');
    return line;
}

void Printf(std::string_view message) { emit(StandardLine(message, static_cast<long long>(std::time(nullptr)))); }

void Plain(std::string_view message) { emit(message); }

void Fatal(std::string_view message) {
    Printf(message);
    os::ExitNow(1);
}

void SetOutput(core::Writer* w) { output.store(w); }

}  // namespace sorvik::log
