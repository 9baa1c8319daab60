#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace sorvik::utils {

// True when the path's status can be read and it is not a directory.
bool FileExists(const std::string& filename);

struct FileSize {
    std::int64_t size = 0;
    // "file_not_found" when FileExists would be false, and for what is no
    // regular file (a FIFO, a device, a socket, or a link to one), which
    // has no size to check.
    core::Status error;
};
FileSize GetFileSize(const std::string& filename);

// The whole content of a regular file of at most `maxSize` bytes, read
// once, whatever the file does meanwhile. Opening never waits (a FIFO
// opens at once and is refused), what was opened is checked again, and
// at most maxSize + 1 bytes are read: one more tells a file that grew.
struct FileContent {
    enum class Failure {
        None,
        Open,        // error: "open <path>: <reason>"
        NotRegular,  // error: "io_error"
        TooLarge,    // error: "file_too_large"; size: at least maxSize + 1
        Read,        // error: "read <path>: <reason>"
    };
    Failure failure = Failure::None;
    core::Status error;
    std::string bytes;       // empty unless None
    std::int64_t size = 0;  // bytes read, or the size seen for TooLarge
    // POSIX: the group or other users may read or write the file (as
    // opened); always false on Windows, whose ACLs are not looked at.
    bool othersMayAccess = false;
};
FileContent ReadRegularFile(const std::string& path, std::size_t maxSize);

}  // namespace sorvik::utils
