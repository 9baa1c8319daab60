#pragma once

#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace sorvik::utils {

// True when the path's status can be read and it is not a directory.
bool FileExists(const std::string& filename);

struct FileSize {
    std::int64_t size = 0;
    core::Status error;  // "file_not_found" when FileExists would be false
};
FileSize GetFileSize(const std::string& filename);

}  // namespace sorvik::utils
