#include "os/system.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace sorvik::os {

std::optional<FileStatus> StatPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(fs::u8path(path), ec);
    if (ec || !fs::exists(st)) return std::nullopt;
    FileStatus out;
    out.isDirectory = fs::is_directory(st);
    if (fs::is_regular_file(st)) {
        auto size = fs::file_size(fs::u8path(path), ec);
        if (ec) return std::nullopt;
        out.size = static_cast<std::int64_t>(size);
    }
    return out;
}

std::tm LocalTime(std::time_t t) {
    std::tm out{};
#ifdef _WIN32
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

std::optional<std::string> GetEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::string HomeDir() {
#ifdef _WIN32
    if (auto v = GetEnv("USERPROFILE"); v && !v->empty()) return *v;
    return {};
#else
    if (auto v = GetEnv("HOME"); v && !v->empty()) return *v;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return {};
#endif
}

}  // namespace sorvik::os
