#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace sorvik::os {

// What the file system says of a path, or nothing when its status cannot
// be read (missing, or not reachable).
struct FileStatus {
    bool isDirectory = false;
    std::int64_t size = 0;  // meaningful for regular files
};
std::optional<FileStatus> StatPath(const std::string& path);

// Local broken-down time of `t`.
std::tm LocalTime(std::time_t t);

// The user's home folder: HOME on Unix (the password database when it is
// unset), USERPROFILE on Windows; empty when none can be found.
std::string HomeDir();

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> GetEnv(const char* name);

}  // namespace sorvik::os
