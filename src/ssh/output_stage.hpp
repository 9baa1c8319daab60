#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/byte_queue.hpp"
#include "core/error.hpp"
#include "core/stream.hpp"
#include "os/console.hpp"
#include "os/socket.hpp"

namespace sorvik::ssh {

// The stream a stage reads through (a decoder, for instance), which says
// how many bytes it holds: taken from the channel's bytes but not handed
// out yet. The loop reads it again while it holds any, without waiting
// for more of the channel: a decoder that inflated a frame larger than
// one read hands out the rest at once, not at the engine's next output.
class StageReader : public core::Reader {
public:
    virtual std::size_t Held() const = 0;
};

// What the session's loop does with one output of the command before the
// writer gets it. `make` is given the channel's bytes as a stream and
// returns the stream whose reads are written (a decoder, for instance);
// unset, the bytes go as they came. Each read asks for at most
// `bufferSize` bytes, into the stage's one buffer, and its bytes are
// written at once, also when they come with a condition; a condition then
// ends the stage (after a failure, the rest of the output is dropped).
// With `writeFailuresCount`, a failed write becomes the run's error (if
// the command ends well) and the rest is dropped; without, each later
// chunk is still written and failures are not looked at.
struct OutputStage {
    std::function<std::unique_ptr<StageReader>(core::Reader& channelOutput)> make;
    std::size_t bufferSize = 16 * 1024;
    bool writeFailuresCount = true;
};

// Writes one chunk at a time for the loop, to a writer the loop cannot
// poll. The thread is started by Start and joined by Stop (or the
// destructor); it touches only the chunk it was handed, the writer and
// its result, and raises the loop's wake-up when a chunk is done.
class WriterThread {
public:
    ~WriterThread() { Stop(); }
    core::Status Start(core::Writer& w, std::shared_ptr<os::WakeUp> wake);
    void Hand(std::span<const char> chunk);  // one at a time, after Done
    bool Done();                             // the chunk handed is written
    void WaitDone();
    core::Status TakeResult();
    void Stop();

private:
    void run(core::Writer& w);

    std::mutex mu_;
    std::condition_variable cv_;
    std::span<const char> chunk_;
    bool handed_ = false, stopping_ = false;
    core::Status result_;
    std::shared_ptr<os::WakeUp> wake_;
    std::thread thread_;
};

// One output of the channel (its data or its error output) on its way to
// a writer, moved by the session's loop alone: the loop pushes what the
// channel delivers into the queue, and Service reads it through the stage
// and writes it without waiting, to a sink it polls (standard output on
// POSIX) or through a WriterThread. When the stage needs more bytes in
// the middle of a read (a frame not yet complete), it runs `waitMore`, one
// pass of the loop that leaves this output alone.
class OutputStream {
public:
    OutputStream(core::Writer& w, OutputStage stage, std::shared_ptr<os::WakeUp> wake, std::size_t queueCapacity);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // The writer thread, where the writer cannot be polled: started at
    // once (Prepare) or by Begin.
    core::Status Prepare();
    // Before the loop's first pass; `waitMore` returns false once the run is over.
    core::Status Begin(std::function<bool()> waitMore);
    const std::shared_ptr<core::ByteQueue>& Queue() const { return queue_; }

    // Moves what can move now, up to a bound per pass. Never waits, but
    // for what `waitMore` does.
    void Service();
    bool Busy() const { return busy_; }
    // Bytes are held (in the queue or the stage) that the writer could
    // take now: the loop passes again without waiting.
    bool Holding() const;
    // The descriptor to poll for writing, while a write waits for room.
    os::SocketHandle WritablePoll() const;
    void Writable() { writable_ = true; }

    // After the loop (its queue ended): writes the rest up to the stage's
    // end, waiting for the writer, then hands the sink back (blocking) and
    // joins the thread.
    void Finish();
    // The first failed write, where failures count.
    const core::Status& WriteError() const { return writeError_; }

private:
    class QueueReader;
    bool writePending(bool wait);
    bool hasInput() const;
    void readStage();
    void noteWrite(const core::Status& st);

    core::Writer& writer_;
    OutputStage options_;
    std::shared_ptr<os::WakeUp> wake_;
    std::shared_ptr<core::ByteQueue> queue_;
    std::unique_ptr<QueueReader> source_;
    std::unique_ptr<StageReader> stage_;
    std::vector<char> buffer_;
    std::size_t at_ = 0, end_ = 0;  // the buffer's bytes still to write

    os::OutputSink* sink_ = nullptr;  // polled, while set
    WriterThread thread_;
    bool threaded_ = false, inFlight_ = false;
    bool began_ = false, writable_ = false, busy_ = false, ended_ = false, dropWrites_ = false;
    core::Status writeError_;
};

}  // namespace sorvik::ssh
