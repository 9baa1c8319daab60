#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/handle.hpp"

namespace sorvik::os {

// What the file system says of a path, or nothing when its status cannot
// be read (missing, or not reachable).
struct FileStatus {
    bool isDirectory = false;
    bool isRegular = false;  // a regular file (symbolic links followed)
    std::int64_t size = 0;   // meaningful for regular files
};
std::optional<FileStatus> StatPath(const std::string& path);

// Local broken-down time of `t`.
std::tm LocalTime(std::time_t t);

// The user's home folder: HOME on Unix (the password database when it is
// unset or empty), USERPROFILE on Windows (when it is unset, empty or no
// folder below a root, the profile folder the system names for the user);
// empty when none can be found.
std::string HomeDir();

// The value of an environment variable, or nothing when it is unset.
// Texts are UTF-8 on every system.
std::optional<std::string> GetEnv(const char* name);

// The process's command-line words after the program's own name, and the
// program's name, in UTF-8 (on Windows taken from the wide command line,
// since argv holds the local code page there).
struct CommandLine {
    std::string program;
    std::vector<std::string> words;
};
CommandLine CommandLineWords(int argc, char** argv);

// Hands the pages of freed heap memory back to the system, which glibc
// keeps for later allocations otherwise. Called after a phase that
// allocated much and freed it all (the TLS set-up of a download). Does
// nothing where the allocator has no such call.
void ReturnFreeMemory();

// A file opened for reading bytes, by a UTF-8 path; closed with the
// object. Null with errno set when it cannot be opened.
inline void CloseFile(std::FILE* f) { std::fclose(f); }
using File = core::CHandle<std::FILE, &CloseFile>;
File OpenForReading(const std::string& path);

}  // namespace sorvik::os
