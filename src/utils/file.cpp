/*
 * Answers questions about a path and reads whole files into memory. FileExists and GetFileSize ask
 * for the path's status and open nothing, while ReadRegularFile opens first and then judges what
 * it holds open. Its two platform branches both leave the bytes read in `held` and the file's size
 * in `seen`, and the shared ending turns these into a refusal or the content.
 */
#include "utils/file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>

#include "os/system.hpp"

#ifdef _WIN32
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvik::utils {
namespace {

FileContent failed(FileContent::Failure f, std::string text) {
    FileContent c;
    c.failure = f;
    c.error = core::Error{std::move(text)};
    return c;
}

#ifndef _WIN32
// Closes the file on each way out of ReadRegularFile; -1 means that open gave nothing to close.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};
#endif

}  // namespace

bool FileExists(const std::string& filename) {
    // A FIFO or a device counts as existing here, though GetFileSize refuses it.
    auto st = os::StatPath(filename);
    return st && !st->isDirectory;
}

FileSize GetFileSize(const std::string& filename) {
    auto st = os::StatPath(filename);
    if (!st || !st->isRegular) return {0, core::Fail("file_not_found")};
    return {st->size, std::nullopt};
}

FileContent ReadRegularFile(const std::string& path, std::size_t maxSize) {
    std::string bytes;
    std::size_t held = 0;
    // One byte past the bound: a file that grew after its size was checked.
    const std::size_t want = maxSize + 1;
    bytes.resize(want);
#ifdef _WIN32
    // No FIFO on this side; a device name (NUL, CON) opens and is refused
    // below.
    os::File file = os::OpenForReading(path);
    if (!file) {
        // Windows will not open a folder at all; it is no regular file either.
        const int err = errno;
        if (std::optional<os::FileStatus> fs = os::StatPath(path); fs && fs->isDirectory)
            return failed(FileContent::Failure::NotRegular, "io_error");
        return failed(FileContent::Failure::Open, "open " + path + ": " + std::strerror(err));
    }
    struct _stat64 st;
    if (_fstat64(_fileno(file.get()), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return failed(FileContent::Failure::NotRegular, "io_error");
    while (held < want) {
        const std::size_t n = std::fread(bytes.data() + held, 1, want - held, file.get());
        held += n;
        if (n == 0) {
            // A count of 0 means the end or a failure, and only ferror tells which.
            if (std::ferror(file.get())) return failed(FileContent::Failure::Read, "read " + path + ": " + std::strerror(errno));
            break;
        }
    }
    const std::int64_t seen = static_cast<std::int64_t>(st.st_size);
#else
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    Descriptor d;
    do d.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (d.fd < 0 && errno == EINTR);
    if (d.fd < 0) return failed(FileContent::Failure::Open, "open " + path + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) return failed(FileContent::Failure::NotRegular, "io_error");
    // A read may return less than asked, so only 0 means the end. With maxSize 10, a file of 10
    // bytes ends on that 0; a longer one fills all 11.
    while (held < want) {
        const ssize_t n = ::read(d.fd, bytes.data() + held, want - held);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(FileContent::Failure::Read, "read " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        held += static_cast<std::size_t>(n);
    }
    std::int64_t seen = 0;
    if (struct stat now; ::fstat(d.fd, &now) == 0) seen = static_cast<std::int64_t>(now.st_size);
#endif
    if (held > maxSize) {
        FileContent c = failed(FileContent::Failure::TooLarge, "file_too_large");
        // With maxSize 10 and a file of 500 bytes, `held` is 11 and `seen` 500, so 500 is
        // reported. Had the file shrunk to 4 meanwhile, 11 would still exceed the bound.
        c.size = std::max(seen, static_cast<std::int64_t>(held));
        return c;
    }
    bytes.resize(held);
    FileContent c;
    c.size = static_cast<std::int64_t>(held);
    c.bytes = std::move(bytes);
#ifndef _WIN32
    // Mode 0640 gives true; 0600 and 0711 give false, as execute bits are not looked at.
    c.othersMayAccess = (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0;
#endif
    return c;
}

}  // namespace sorvik::utils
