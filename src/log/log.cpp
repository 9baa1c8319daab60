/*
 * Turns a message into printable text and hands it to a writer in a single Write call. Standard
 * adds the time prefix and a final newline, Plain passes the escaped message alone, and Fatal goes
 * through Standard before it ends the process. The writer is a shared atomic pointer that is not
 * owned here, so it must stay alive while a thread may still log to it.
 */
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

std::string Escaped(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(message[i]);
        const bool kept = c == '\n' || c == '\t' || (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n');
        // Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
        if ((c >= 0x20 && c != 0x7F) || kept) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        static constexpr char Hex[] = "0123456789abcdef";
        out += "\\x";
        // The high four bits come first: 0x1b gives Hex[1] and Hex[11], which are '1' and 'b'.
        out.push_back(Hex[c >> 4]);
        out.push_back(Hex[c & 0x0F]);
    }
    return out;
}

std::string StandardLine(std::string_view message, long long unixSeconds) {
    std::tm tm = os::LocalTime(static_cast<std::time_t>(unixSeconds));
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line(prefix);
    line.append(Escaped(message));
    // Escaping keeps line feeds, so testing the raw message is enough.
    if (message.empty() || message.back() != '\n') line.push_back('\n');
    return line;
}

void Standard(std::string_view message) { emit(StandardLine(message, static_cast<long long>(std::time(nullptr)))); }

void Plain(std::string_view message) { emit(Escaped(message)); }

void Fatal(std::string_view message) {
    Standard(message);
    os::ExitNow(1);
}

void SetOutput(core::Writer* w) { output.store(w); }

}  // namespace sorvik::log
