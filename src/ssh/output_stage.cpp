#include "ssh/output_stage.hpp"

#include <algorithm>

namespace sorvik::ssh {

// At most this many reads of a stage per pass, so that a large frame
// handed out 4096 bytes at a time does not keep the loop from the
// connection and the input; the loop then passes again at once (Holding).
constexpr int ReadsPerPass = 64;

core::Status WriterThread::Start(core::Writer& w, std::shared_ptr<os::WakeUp> wake) {
    wake_ = std::move(wake);
    return os::StartThread(thread_, [this, &w] { run(w); });
}

void WriterThread::run(core::Writer& w) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return handed_ || stopping_; });
        if (!handed_) return;
        const std::span<const char> chunk = chunk_;
        lock.unlock();
        core::Status st = w.Write(chunk);
        lock.lock();
        result_ = std::move(st);
        handed_ = false;
        cv_.notify_all();
        if (wake_) wake_->Raise();
    }
}

void WriterThread::Hand(std::span<const char> chunk) {
    std::lock_guard<std::mutex> lock(mu_);
    chunk_ = chunk;
    handed_ = true;
    result_.reset();
    cv_.notify_all();
}

bool WriterThread::Done() {
    std::lock_guard<std::mutex> lock(mu_);
    return !handed_;
}

void WriterThread::WaitDone() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !handed_; });
}

core::Status WriterThread::TakeResult() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(result_);
}

// A chunk in progress is written first: its writer's end makes it return.
void WriterThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// The channel's bytes as the stage reads them: what the queue holds, and
// when it holds nothing in the middle of a read, passes of the loop until
// it does (or the run is over and the queue ended).
class OutputStream::QueueReader final : public core::Reader {
public:
    explicit QueueReader(core::ByteQueue& q) : q_(q) {}
    core::ReadResult Read(std::span<char> buf) override {
        for (;;) {
            if (std::optional<core::ReadResult> r = q_.TryPop(buf)) return *r;
            if (!waitMore || !waitMore()) return q_.Pop(buf);
        }
    }
    std::function<bool()> waitMore;

private:
    core::ByteQueue& q_;
};

OutputStream::OutputStream(core::Writer& w, OutputStage stage, std::shared_ptr<os::WakeUp> wake,
                           std::size_t queueCapacity)
    : writer_(w),
      options_(std::move(stage)),
      wake_(std::move(wake)),
      queue_(std::make_shared<core::ByteQueue>(queueCapacity, wake_)),
      source_(std::make_unique<QueueReader>(*queue_)),
      buffer_(std::max<std::size_t>(options_.bufferSize, 1)) {
    if (options_.make) stage_ = options_.make(*source_);
}

OutputStream::~OutputStream() {
    queue_->Abandon();
    thread_.Stop();
    if (sink_ != nullptr) sink_->EndPolled();
}

core::Status OutputStream::Prepare() {
    if (threaded_ || sink_ != nullptr) return std::nullopt;
    auto* sink = dynamic_cast<os::OutputSink*>(&writer_);
    if (sink != nullptr && (sink->PollHandle() != os::InvalidSocket || sink->NeverWaits())) return std::nullopt;
    if (core::Status st = thread_.Start(writer_, wake_)) return st;
    threaded_ = true;
    return std::nullopt;
}

core::Status OutputStream::Begin(std::function<bool()> waitMore) {
    source_->waitMore = std::move(waitMore);
    began_ = true;
    if (threaded_) return std::nullopt;
    auto* sink = dynamic_cast<os::OutputSink*>(&writer_);
    if (sink != nullptr && sink->PollHandle() != os::InvalidSocket && sink->BeginPolled()) {
        sink_ = sink;
        return std::nullopt;
    }
    return Prepare();
}

os::SocketHandle OutputStream::WritablePoll() const {
    return sink_ != nullptr && end_ > at_ && !writable_ ? sink_->PollHandle() : os::InvalidSocket;
}

void OutputStream::noteWrite(const core::Status& st) {
    if (!st || !options_.writeFailuresCount) return;
    if (!writeError_) writeError_ = st;
    dropWrites_ = true;
}

// The buffer's bytes to the writer; true once they are all out. Without
// `wait`, stops where the writer would make it wait.
bool OutputStream::writePending(bool wait) {
    while (at_ < end_) {
        if (dropWrites_) {
            at_ = end_;
        } else if (threaded_) {
            if (!inFlight_) {
                thread_.Hand(std::span<const char>(buffer_.data() + at_, end_ - at_));
                inFlight_ = true;
            }
            if (wait) thread_.WaitDone();
            if (!thread_.Done()) return false;
            inFlight_ = false;
            noteWrite(thread_.TakeResult());
            at_ = end_;
        } else if (sink_ != nullptr && !wait) {
            os::WriteSomeResult r = sink_->WriteSome(std::span<const char>(buffer_.data() + at_, end_ - at_));
            if (r.error) {
                noteWrite(r.error);
                at_ = end_;
            } else if (r.count == 0) {
                writable_ = false;  // polled for room
                return false;
            } else {
                at_ += r.count;
            }
        } else {
            noteWrite(writer_.Write(std::span<const char>(buffer_.data() + at_, end_ - at_)));
            at_ = end_;
        }
    }
    at_ = end_ = 0;
    return true;
}

// One read of the stage into the buffer; a condition ends the stage.
void OutputStream::readStage() {
    busy_ = true;
    core::Reader& from = stage_ ? *stage_ : static_cast<core::Reader&>(*source_);
    const core::ReadResult r = from.Read(buffer_);
    busy_ = false;
    end_ = std::min(r.count, buffer_.size());
    if (!r.HasCondition()) return;
    ended_ = true;
    // From the stage's end on, nobody takes the output: dropped.
    if (r.Failed()) queue_->Abandon();
}

// The queue's bytes, its end, or what the stage still holds of earlier ones.
bool OutputStream::hasInput() const {
    return queue_->HasBytes() || queue_->Drained() || (stage_ && stage_->Held() > 0);
}

bool OutputStream::Holding() const {
    return began_ && !busy_ && !ended_ && at_ == end_ && hasInput();
}

void OutputStream::Service() {
    if (!began_ || busy_) return;
    for (int reads = 0;; ++reads) {
        if (!writePending(false)) return;
        if (ended_ || !hasInput() || reads == ReadsPerPass) return;
        readStage();
    }
}

// Also when the loop never began: what came while the "exec" waited for
// its reply is written too.
void OutputStream::Finish() {
    if (!busy_) {
        source_->waitMore = nullptr;
        if (sink_ != nullptr) {
            sink_->EndPolled();
            sink_ = nullptr;
        }
        for (;;) {
            writePending(true);
            if (ended_) break;
            readStage();
        }
        writePending(true);
    }
    began_ = false;
    thread_.Stop();
}

}  // namespace sorvik::ssh
