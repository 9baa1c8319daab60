#pragma once

#include <filesystem>
#include <random>
#include <string>

#include "core/memory_stream.hpp"
#include "log/log.hpp"

namespace sorvik::ssh::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("sorvik-ssh-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Collects the loggers' lines for the life of the object.
class LogCapture {
public:
    LogCapture() { log::SetOutput(&w_); }
    ~LogCapture() { log::SetOutput(nullptr); }
    std::string Text() const { return w_.Text(); }

private:
    core::StringWriter w_;
};

}  // namespace sorvik::ssh::testing
