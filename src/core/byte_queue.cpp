/*
 * Passes bytes between an event loop and a blocking task through one string, guarded by a mutex,
 * with an index marking how much of its front was taken. The task sleeps on the condition
 * variable, while the loop is woken through the wake target, so changes that matter to both sides
 * signal both. Signals go out after the lock is released, and wake-ups mostly on transitions:
 * empty to filled, crowded to half free, open to ended.
 */
#include "core/byte_queue.hpp"

#include <algorithm>
#include <cstring>

namespace sorvik::core {

// The taken front is dropped once it is a capacity long, so the string
// stays within about twice the capacity plus one push.
void ByteQueue::compact() {
    // An empty queue resets at no cost; otherwise the erase, which moves the remaining bytes,
    // waits until a whole capacity was taken, so small reads do not each pay for a move.
    if (head_ == data_.size()) {
        data_.clear();
        head_ = 0;
    } else if (head_ >= capacity_) {
        data_.erase(0, head_);
        head_ = 0;
    }
}

void ByteQueue::SetWake(std::shared_ptr<WakeTarget> wake) {
    std::lock_guard<std::mutex> lock(mu_);
    wake_ = std::move(wake);
}

// Outside the lock: the target may take a lock of its own.
void ByteQueue::raise() {
    // The copied pointer keeps the target alive during the call, even if SetWake replaces it
    // meanwhile.
    std::shared_ptr<WakeTarget> wake;
    {
        std::lock_guard<std::mutex> lock(mu_);
        wake = wake_;
    }
    if (wake) wake->Raise();
}

void ByteQueue::Push(std::span<const char> data) {
    if (data.empty()) return;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (abandoned_ || ended_) return;
        wasEmpty = size() == 0;
        data_.append(data.data(), data.size());
    }
    // A task blocks only on an empty queue.
    if (wasEmpty) cv_.notify_all();
}

bool ByteQueue::Full() const {
    std::lock_guard<std::mutex> lock(mu_);
    return !abandoned_ && size() >= capacity_;
}

void ByteQueue::WantRoom() {
    bool tell;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // With a capacity of 8, 4 or fewer held bytes raise at once; otherwise the wish is stored
        // and TryPop raises when it gets there. Checking and storing under one lock means no pop
        // can slip in between and lose the wake-up.
        tell = abandoned_ || size() <= capacity_ / 2;
        wantRoom_ = !tell;
    }
    if (tell) raise();
}

std::size_t ByteQueue::TakeSome(std::span<char> buf) {
    std::size_t n;
    {
        std::lock_guard<std::mutex> lock(mu_);
        n = std::min(buf.size(), size());
        std::memcpy(buf.data(), data_.data() + head_, n);
        head_ += n;
        compact();
    }
    if (n > 0) cv_.notify_all();
    return n;
}

bool ByteQueue::Drained() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_ && size() == 0;
}

bool ByteQueue::HasBytes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return size() > 0;
}

bool ByteQueue::Abandoned() const {
    std::lock_guard<std::mutex> lock(mu_);
    return abandoned_;
}

bool ByteQueue::PushBlocking(std::span<const char> data) {
    while (!data.empty()) {
        bool wasEmpty;
        std::size_t n;
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [&] { return abandoned_ || ended_ || size() < capacity_; });
            if (abandoned_ || ended_) return false;
            wasEmpty = size() == 0;
            // With a capacity of 8 and 5 bytes held, a push of 10 adds 3 now and waits for room to
            // add the rest.
            n = std::min(data.size(), capacity_ - size());
            data_.append(data.data(), n);
        }
        data = data.subspan(n);
        // Bytes added to a queue that already holds some raise nothing, so the loop must not count
        // on a further wake-up for bytes it left behind.
        if (wasEmpty) raise();
    }
    return true;
}

core::ReadResult ByteQueue::Pop(std::span<char> buf) {
    {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return size() > 0 || ended_ || buf.empty(); });
    }
    // The lock was released after the wait, so another taker may have emptied the queue; the
    // result is then zero bytes without an end.
    std::optional<core::ReadResult> r = TryPop(buf);
    return r ? *r : core::ReadResult::Bytes(0);
}

std::optional<core::ReadResult> ByteQueue::TryPop(std::span<char> buf) {
    bool tell = false;
    std::size_t n;
    {
        std::lock_guard<std::mutex> lock(mu_);
        n = std::min(buf.size(), size());
        if (n == 0) {
            if (buf.empty()) return core::ReadResult::Bytes(0);
            // The end is reported only on an empty queue, so held bytes always come out first.
            if (ended_) return core::ReadResult::End();
            return std::nullopt;
        }
        std::memcpy(buf.data(), data_.data() + head_, n);
        head_ += n;
        compact();
        if (wantRoom_ && size() <= capacity_ / 2) {
            wantRoom_ = false;
            tell = true;
        }
    }
    cv_.notify_all();  // a producer may wait for room
    if (tell) raise();
    return core::ReadResult::Bytes(n);
}

void ByteQueue::End() {
    bool tell;
    {
        std::lock_guard<std::mutex> lock(mu_);
        tell = !ended_;
        ended_ = true;
    }
    cv_.notify_all();
    if (tell) raise();
}

void ByteQueue::Abandon() {
    bool tell;
    {
        std::lock_guard<std::mutex> lock(mu_);
        tell = !abandoned_;
        abandoned_ = true;
        // Ending as well lets a task blocked in Pop return with the end of the stream.
        ended_ = true;
        // Gives the memory back, not only the bytes.
        std::string().swap(data_);
        head_ = 0;
    }
    cv_.notify_all();
    if (tell) raise();
}

}  // namespace sorvik::core
