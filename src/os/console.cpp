#include "os/console.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <csignal>
#include <unistd.h>
#endif

namespace sorvik::os {
namespace {

#ifdef _WIN32
long long rawRead(int fd, char* buf, std::size_t len) {
    return _read(fd, buf, static_cast<unsigned>(len > 1u << 30 ? 1u << 30 : len));
}
long long rawWrite(int fd, const char* buf, std::size_t len) {
    return _write(fd, buf, static_cast<unsigned>(len > 1u << 30 ? 1u << 30 : len));
}
#else
long long rawRead(int fd, char* buf, std::size_t len) { return ::read(fd, buf, len); }
long long rawWrite(int fd, const char* buf, std::size_t len) { return ::write(fd, buf, len); }
#endif

std::string errnoText(int e) { return std::strerror(e); }

class FdReader final : public core::Reader {
public:
    explicit FdReader(int fd) : fd_(fd) {}
    core::ReadResult Read(std::span<char> buf) override {
        if (buf.empty()) return core::ReadResult::Bytes(0);
        for (;;) {
            long long n = rawRead(fd_, buf.data(), buf.size());
            if (n > 0) return core::ReadResult::Bytes(static_cast<std::size_t>(n));
            if (n == 0) return core::ReadResult::End();
            if (errno == EINTR) continue;
            return core::ReadResult::Failed({"read /dev/stdin: " + errnoText(errno)});
        }
    }

private:
    int fd_;
};

class FdWriter final : public core::Writer {
public:
    FdWriter(int fd, const char* name) : fd_(fd), name_(name) {}
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override {
        if (WriteAll(fd_, data.data(), data.size())) return std::nullopt;
        return core::Error{std::string("write ") + name_ + ": " + errnoText(errno)};
    }

private:
    int fd_;
    const char* name_;
};

}  // namespace

void SetUpConsole() {
#ifdef _WIN32
    // A GUI may start the program without some standard handle; the C
    // library then has no file behind that number (-2), and the next file
    // opened would not take it either: the null device stands in, as on
    // POSIX.
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) < 0) {
            int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
            if (null >= 0 && null != fd) {
                _dup2(null, fd);
                _close(null);
            }
        }
    }
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
#else
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool WriteAll(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        long long n = rawWrite(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

core::Reader& Stdin() {
    static FdReader r(0);
    return r;
}
core::Writer& Stdout() {
    static FdWriter w(1, "/dev/stdout");
    return w;
}
core::Writer& Stderr() {
    static FdWriter w(2, "/dev/stderr");
    return w;
}

void ExitNow(int status) { std::_Exit(status); }

}  // namespace sorvik::os
