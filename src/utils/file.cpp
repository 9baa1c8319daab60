#include "utils/file.hpp"

#include "os/system.hpp"

namespace sorvik::utils {

bool FileExists(const std::string& filename) {
    auto st = os::StatPath(filename);
    return st && !st->isDirectory;
}

FileSize GetFileSize(const std::string& filename) {
    auto st = os::StatPath(filename);
    if (!st || st->isDirectory) return {0, core::Fail("file_not_found")};
    return {st->size, std::nullopt};
}

}  // namespace sorvik::utils
