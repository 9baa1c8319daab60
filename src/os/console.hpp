#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <functional>
#include <thread>

#include "core/stream.hpp"
#include "os/socket.hpp"

namespace sorvik::os {

// Puts the console streams in binary mode, so bytes pass unchanged, and
// makes a write to a closed pipe fail with an error instead of killing
// the process. A standard stream the process was started without is
// opened on the null device, on POSIX and Windows alike: on POSIX no file
// or socket opened later then takes its number and gets read or written as
// that stream; on Windows the C library has a file behind that number
// again. Call once, first thing in the entry point.
void SetUpConsole();

// Starts `body` on a new thread owned by `t` (which must be empty). When
// the system gives no thread, an error naming the cause, never an
// exception.
core::Status StartThread(std::thread& t, std::function<void()> body);

// Input that an event loop can wait on without blocking and that several
// sessions can use one after the other: a session attaches, takes what is
// ready, and detaches; nothing it did not take is lost for the next.
class InputSource : public core::Reader {
public:
    // A descriptor the loop polls for reading before ReadReady; or
    // InvalidSocket when the source raises the attached wake-up itself.
    virtual SocketHandle PollHandle() const = 0;
    // Never blocks when the poll said readable (or there is no handle):
    // bytes, nothing yet (count 0, no condition), end or failure.
    virtual core::ReadResult ReadReady(std::span<char> buf) = 0;
    // Only one session is attached at a time; `wake` is raised when bytes
    // or the end arrive (sources without a poll handle).
    virtual void Attach(std::shared_ptr<WakeUp> wake) = 0;
    virtual void Detach() = 0;
};

// Reads any stream on a thread of its own into a byte queue, for loops
// that cannot poll it. The pump's thread is started here and joined by
// the destructor, which waits for a read still in progress to return: the
// stream must end (or the owner make it return) before the pump goes.
// The thread touches only the queue, the failure it records and `source`;
// it parks while the queue is full.
class ReaderPump final : public InputSource {
public:
    explicit ReaderPump(core::Reader& source, std::size_t capacity = 64 * 1024);
    ~ReaderPump() override;
    ReaderPump(const ReaderPump&) = delete;
    ReaderPump& operator=(const ReaderPump&) = delete;

    // An error when no thread could be had; the pump then reads nothing.
    const core::Status& StartError() const { return startError_; }

    SocketHandle PollHandle() const override { return InvalidSocket; }
    core::ReadResult ReadReady(std::span<char> buf) override;
    core::ReadResult Read(std::span<char> buf) override;  // blocks for bytes or the end
    void Attach(std::shared_ptr<WakeUp> wake) override;
    void Detach() override;

private:
    void run(core::Reader& source);
    core::ReadResult atEnd();

    core::ByteQueue queue_;
    std::mutex mu_;
    core::Status failure_;  // the source's, once it ended with one
    core::Status startError_;
    std::thread thread_;
};

#ifndef _WIN32
// A descriptor (standard input, or a pipe) polled by the loop that reads
// it: no thread, no copy. Read waits for it when it was left non-blocking.
class DescriptorInput final : public InputSource {
public:
    explicit DescriptorInput(int fd);
    SocketHandle PollHandle() const override { return fd_; }
    core::ReadResult ReadReady(std::span<char> buf) override;
    core::ReadResult Read(std::span<char> buf) override;
    void Attach(std::shared_ptr<WakeUp>) override {}
    void Detach() override {}

private:
    int fd_;
};
#endif

// What a write that never waits did: bytes taken (perhaps fewer than
// offered, perhaps none while the descriptor is full) or a failure.
struct WriteSomeResult {
    std::size_t count = 0;
    core::Status error;
};

// Output that an event loop can wait on for writing. While polled (between
// BeginPolled and EndPolled, on the loop's task) the descriptor is
// non-blocking and WriteSome never waits; Write still writes everything,
// waiting on the descriptor when it is full.
class OutputSink : public core::Writer {
public:
    // A descriptor the loop polls for writing; or InvalidSocket when it
    // cannot be polled (a thread must write it).
    virtual SocketHandle PollHandle() const = 0;
    // False when the descriptor cannot be made non-blocking: not polled.
    virtual bool BeginPolled() = 0;
    // The descriptor's flags as they were before BeginPolled.
    virtual void EndPolled() = 0;
    virtual WriteSomeResult WriteSome(std::span<const char> data) = 0;
    // True when Write never waits (it holds or drops what cannot go
    // yet): written directly, neither polled nor by a thread.
    virtual bool NeverWaits() const { return false; }
};

// Standard error holds at most this much that its reader has not taken;
// past it, error output is dropped and one line says how much.
inline constexpr std::size_t MaxHeldErrors = 1024 * 1024;

// The process's standard streams. Writes go straight to the descriptor,
// unbuffered, so nothing handed over is lost when the process ends.
// The writers are safe to use from several tasks; each Write is one
// system call per chunk as far as the system allows. A descriptor left
// non-blocking by the parent is waited on, never taken for an end.
//
// Standard input is one source for the whole process: on POSIX the
// session's loop polls descriptor 0 itself (no thread); on Windows one
// reader thread, owned by the process-wide pump, reads it and parks when
// the pump is full, holding nothing of any caller.
// Standard output is a sink: the session's loop polls it on POSIX; on
// Windows a thread that the loop owns writes it.
// Standard error is written by every task (the log, the engine's error
// output) and must never hold one up when its reader does not read it:
// Write only queues, within MaxHeldErrors, and one thread of the
// process writes the queue out (see ErrorOutput in console.cpp). A write
// fails once the descriptor has failed.
InputSource& Stdin();
OutputSink& Stdout();
OutputSink& Stderr();

// Writes all bytes to a descriptor (1 or 2); false on failure.
bool WriteAll(int fd, const char* data, std::size_t len);

// Ends the process at once with `status`: no destructors, no cleanup.
// Standard error's queue is written out first while its reader takes
// it (see FlushErrors); every other stream of ours is unbuffered.
[[noreturn]] void ExitNow(int status);

// Waits until standard error's queue is written out, or until its reader
// has taken nothing for `stall`: a reader that does not read costs that
// long, not forever.
void FlushErrors(std::chrono::milliseconds stall);

}  // namespace sorvik::os
