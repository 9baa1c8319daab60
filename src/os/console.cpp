#include "os/console.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <unistd.h>
#endif

#include <algorithm>
#include <system_error>

#if defined(__GNUC__) && !defined(_WIN32)
// Defined only by test programs that make thread starts fail on purpose.
extern "C" __attribute__((weak)) bool sorvik_test_refuse_thread();
#endif

namespace sorvik::os {
namespace {

#ifdef _WIN32
long long rawRead(int fd, char* buf, std::size_t len) {
    // The length is capped at 1 GiB because _read takes an unsigned count but returns an int. The
    // caller sees a short read.
    return _read(fd, buf, static_cast<unsigned>(len > 1u << 30 ? 1u << 30 : len));
}
long long rawWrite(int fd, const char* buf, std::size_t len) {
    // Capped like the read; WriteAll loops over what is left.
    return _write(fd, buf, static_cast<unsigned>(len > 1u << 30 ? 1u << 30 : len));
}
#else
long long rawWrite(int fd, const char* buf, std::size_t len) { return ::write(fd, buf, len); }
#endif

std::string errnoText(int e) { return std::strerror(e); }

#ifndef _WIN32
// POSIX lets the two codes differ, so both are tested.
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// A descriptor left non-blocking by the parent: wait until it is ready.
void waitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    // A signal only restarts the wait. Other poll errors end it, and the caller's next read or
    // write then reports what is wrong.
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

DescriptorInput::DescriptorInput(int fd) : fd_(fd) {}

core::ReadResult DescriptorInput::ReadReady(std::span<char> buf) {
    // A read into an empty buffer returns 0, which would be taken below for the end of input.
    if (buf.empty()) return core::ReadResult::Bytes(0);
    for (;;) {
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n > 0) return core::ReadResult::Bytes(static_cast<std::size_t>(n));
        if (n == 0) return core::ReadResult::End();
        if (errno == EINTR) continue;
        if (wouldBlock(errno)) return core::ReadResult::Bytes(0);
        return core::ReadResult::Failure({"read /dev/stdin: " + errnoText(errno)});
    }
}

core::ReadResult DescriptorInput::Read(std::span<char> buf) {
    for (;;) {
        core::ReadResult r = ReadReady(buf);
        // Only "nothing yet" with room in the buffer leads to a wait. An empty buffer must return
        // here, or the loop would never end.
        if (r.count > 0 || r.HasCondition() || buf.empty()) return r;
        waitFor(fd_, POLLIN);
    }
}

namespace {
#endif

#ifdef _WIN32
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
            return core::ReadResult::Failure({"read /dev/stdin: " + errnoText(errno)});
        }
    }

private:
    int fd_;
};

#endif

class FdWriter final : public OutputSink {
public:
    FdWriter(int fd, const char* name) : fd_(fd), name_(name) {}
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override {
        if (WriteAll(fd_, data.data(), data.size())) return std::nullopt;
        // errno still holds the cause of the failed write, so no other call may come between.
        return failure(errno);
    }
#ifdef _WIN32
    SocketHandle PollHandle() const override { return InvalidSocket; }
    bool BeginPolled() override { return false; }
    void EndPolled() override {}
    // Writes everything, blocking if needed, and reports the full size even when it fails; the
    // error field tells the two apart.
    WriteSomeResult WriteSome(std::span<const char> data) override { return {data.size(), Write(data)}; }
#else
    SocketHandle PollHandle() const override { return fd_; }
    bool BeginPolled() override {
        flags_ = ::fcntl(fd_, F_GETFL);
        if (flags_ == -1) return false;
        // A descriptor that is already non-blocking needs no change. Otherwise the flag is added
        // to the existing ones so that the rest are kept.
        return (flags_ & O_NONBLOCK) != 0 || ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK) == 0;
    }
    void EndPolled() override {
        // The flag belongs to the open file, which other processes such as the parent shell may
        // share, so it is taken off again if BeginPolled put it on.
        if (flags_ != -1 && (flags_ & O_NONBLOCK) == 0) (void)::fcntl(fd_, F_SETFL, flags_);
        flags_ = -1;
    }
    WriteSomeResult WriteSome(std::span<const char> data) override {
        for (;;) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n >= 0) return {static_cast<std::size_t>(n), std::nullopt};
            if (errno == EINTR) continue;
            // Count 0 without an error tells the loop to poll again.
            if (wouldBlock(errno)) return {};
            return {0, failure(errno)};
        }
    }
#endif

private:
    core::Error failure(int e) const { return core::Error{std::string("write ") + name_ + ": " + errnoText(e)}; }

    int fd_;
    const char* name_;
    int flags_ = -1;  // as found by BeginPolled
};

// Standard error for every task: Write queues the bytes and returns; the
// writer thread, started at the first write and never joined (it may sit
// in a write nobody reads until the process ends), alone writes the
// descriptor. Past MaxHeldErrors, bytes are dropped until the queue is
// out, then one WARNING line tells how many. The object is never
// destroyed, so the thread can never outlive it.
class ErrorOutput final : public OutputSink {
public:
    ErrorOutput() : fd_(2, "/dev/stderr") {}
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override;
    SocketHandle PollHandle() const override { return InvalidSocket; }
    bool BeginPolled() override { return false; }
    void EndPolled() override {}
    WriteSomeResult WriteSome(std::span<const char> data) override { return {data.size(), Write(data)}; }
    bool NeverWaits() const override { return true; }
    void Flush(std::chrono::milliseconds stall);

private:
    void run();
    std::string takeLocked();

    FdWriter fd_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string held_;            // queued, not yet taken by the thread
    std::size_t inWrite_ = 0;     // taken, being written
    std::size_t dropped_ = 0;     // since the last WARNING line
    std::uint64_t written_ = 0;   // bytes out so far, for Flush
    core::Status failure_;
    bool started_ = false, noThread_ = false;
    std::thread thread_;
};

core::Status ErrorOutput::Write(std::span<const char> data) {
    std::unique_lock<std::mutex> lock(mu_);
    if (failure_) return failure_;
    if (!started_) {
        started_ = true;
        noThread_ = StartThread(thread_, [this] { run(); }).has_value();
    }
    if (noThread_) {
        // No thread to be had: written here, as a plain descriptor would be.
        lock.unlock();
        return fd_.Write(data);
    }
    if (dropped_ > 0 || held_.size() + inWrite_ + data.size() > MaxHeldErrors) {
        dropped_ += data.size();
        return std::nullopt;
    }
    held_.append(data.data(), data.size());
    cv_.notify_all();
    return std::nullopt;
}

// What the thread writes next: the queue, then the line for what was
// dropped after it.
std::string ErrorOutput::takeLocked() {
    std::string out;
    out.swap(held_);
    if (out.empty() && dropped_ > 0) {
        out = "WARNING standard error was not read: " + std::to_string(dropped_) + " bytes of error output dropped\n";
        dropped_ = 0;
    }
    return out;
}

void ErrorOutput::run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return !held_.empty() || dropped_ > 0; });
        const std::string out = takeLocked();
        inWrite_ = out.size();
        // In pieces, so that Flush sees a slow reader take them.
        for (std::size_t at = 0; at < out.size() && !failure_;) {
            const std::size_t n = std::min<std::size_t>(out.size() - at, 16 * 1024);
            lock.unlock();
            core::Status st = fd_.Write(std::span<const char>(out.data() + at, n));
            lock.lock();
            if (st) failure_ = std::move(st);
            at += n;
            inWrite_ -= n;
            written_ += n;
            cv_.notify_all();
        }
        inWrite_ = 0;
        if (failure_) {
            held_.clear();
            dropped_ = 0;
        }
        cv_.notify_all();
    }
}

void ErrorOutput::Flush(std::chrono::milliseconds stall) {
    std::unique_lock<std::mutex> lock(mu_);
    const auto empty = [&] { return failure_ || (held_.empty() && inWrite_ == 0 && dropped_ == 0); };
    while (!empty()) {
        const std::uint64_t before = written_;
        cv_.wait_for(lock, stall, [&] { return empty() || written_ != before; });
        if (!empty() && written_ == before) return;  // its reader takes nothing
    }
}

ErrorOutput& errorOutput() {
    static ErrorOutput* e = new ErrorOutput;
    return *e;
}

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
            // When the new descriptor already has the wanted number it must stay open; closing it
            // would undo the repair.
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
        // EBADF means that nothing is open under this number. Going upward from 0 matters, because
        // open returns the lowest free number and so fills the gap itself.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
    // With the signal ignored, a write to a closed pipe returns EPIPE and becomes an ordinary
    // write error.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool WriteAll(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        long long n = rawWrite(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
#ifndef _WIN32
            if (wouldBlock(errno)) {
                waitFor(fd, POLLOUT);
                continue;
            }
#endif
            // errno is left as the failed write set it, for the caller's message.
            return false;
        }
        // A write may take only part: after 3 of 10 bytes, the loop goes on with the remaining 7.
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

core::Status StartThread(std::thread& t, std::function<void()> body) {
    try {
#if defined(__GNUC__) && !defined(_WIN32)
        // An undefined weak function has a null address, so the call is made only when a test
        // program supplies it.
        if (sorvik_test_refuse_thread != nullptr && sorvik_test_refuse_thread())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
#endif
        t = std::thread(std::move(body));
        return std::nullopt;
    } catch (const std::system_error& e) {
        return core::Error{std::string("cannot start a thread: ") + e.code().message()};
    } catch (const std::bad_alloc&) {
        return core::Error{"cannot start a thread: out of memory"};
    }
}

ReaderPump::ReaderPump(core::Reader& source, std::size_t capacity) : queue_(capacity, nullptr) {
    // Started in the body, when the queue, the mutex and the failure field are already built,
    // since run uses them at once. source is held by reference and must outlive the thread.
    startError_ = StartThread(thread_, [this, &source] { run(source); });
    if (startError_) {
        failure_ = startError_;
        // Without a thread nothing would ever fill the queue. Ending it makes Read return the
        // start error instead of blocking forever.
        queue_.End();
    }
}

ReaderPump::~ReaderPump() {
    queue_.Abandon();  // a push that waits for room returns
    // Not joinable when the thread could not be started.
    if (thread_.joinable()) thread_.join();
}

void ReaderPump::run(core::Reader& source) {
    std::vector<char> buf(16 * 1024);
    for (;;) {
        core::ReadResult r = source.Read(buf);
        // Bytes that came together with an end or a failure are queued first, so they are
        // delivered before it. False means the pump is being destroyed.
        if (!queue_.PushBlocking(std::span<const char>(buf.data(), r.count))) return;
        if (r.HasCondition()) {
            if (r.Failed()) {
                // The failure is stored before the queue ends, so a reader that sees the end finds
                // it in atEnd and does not take it for a normal one.
                std::lock_guard<std::mutex> lock(mu_);
                failure_ = r.error;
            }
            queue_.End();
            return;
        }
    }
}

core::ReadResult ReaderPump::atEnd() {
    std::lock_guard<std::mutex> lock(mu_);
    return failure_ ? core::ReadResult::Failure(*failure_) : core::ReadResult::End();
}

core::ReadResult ReaderPump::ReadReady(std::span<char> buf) {
    std::optional<core::ReadResult> r = queue_.TryPop(buf);
    if (!r) return core::ReadResult::Bytes(0);
    // The queue knows only a plain end; atEnd turns it into the source's failure if there was one.
    return r->AtEnd() ? atEnd() : *r;
}

core::ReadResult ReaderPump::Read(std::span<char> buf) {
    core::ReadResult r = queue_.Pop(buf);
    return r.AtEnd() ? atEnd() : r;
}

void ReaderPump::Attach(std::shared_ptr<WakeUp> wake) {
    queue_.SetWake(wake);
    // Bytes or an end queued before this session attached would not raise the new wake-up.
    // Checking after SetWake also covers what arrives in between.
    if (wake && (queue_.HasBytes() || queue_.Drained())) wake->Raise();
}

void ReaderPump::Detach() { queue_.SetWake(nullptr); }

InputSource& Stdin() {
#ifdef _WIN32
    // Process-wide and never destroyed: its thread may stay parked in a
    // console read until the process ends, holding only this pump.
    static FdReader* fd0 = new FdReader(0);
    static ReaderPump* pump = new ReaderPump(*fd0);
    return *pump;
#else
    static DescriptorInput source(0);
    return source;
#endif
}
OutputSink& Stdout() {
    static FdWriter w(1, "/dev/stdout");
    return w;
}
OutputSink& Stderr() { return errorOutput(); }

void FlushErrors(std::chrono::milliseconds stall) { errorOutput().Flush(stall); }

// A reader of standard error takes what it is given within moments; one
// that took nothing for this long is not reading it.
constexpr std::chrono::milliseconds ExitFlushStall{250};

void ExitNow(int status) {
    FlushErrors(ExitFlushStall);
    std::_Exit(status);
}

}  // namespace sorvik::os
