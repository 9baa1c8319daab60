#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/stream.hpp"

namespace sorvik::core {

// What an event loop is woken through (a wake-up pipe, for instance).
class WakeTarget {
public:
    virtual ~WakeTarget() = default;
    virtual void Raise() = 0;
};

// A byte queue between an event loop and one other task. The loop side
// never blocks; the other side blocks on the queue's condition. The loop
// is told of changes it waits for through its wake target, which the
// queue shares so a late caller can never touch a freed loop; the target
// may change (a queue read by several loops one after the other).
//
// The capacity is a soft bound for the loop: it pushes what it is handed,
// and stops taking more while the queue is Full, so what is held stays
// within the capacity and one push. Pushes that wait (PushBlocking) keep
// to it exactly.
class ByteQueue {
public:
    ByteQueue(std::size_t capacity, std::shared_ptr<WakeTarget> wake)
        : capacity_(capacity), wake_(std::move(wake)) {}

    // The loop to wake from now on; none: nobody is woken.
    void SetWake(std::shared_ptr<WakeTarget> wake);

    // Loop side.
    void Push(std::span<const char> data);  // dropped once abandoned
    bool Full() const;                       // at or over capacity, and someone takes
    void WantRoom();                         // raise the wake-up once half is free
    std::size_t TakeSome(std::span<char> buf);
    bool Drained() const;  // ended and empty
    bool HasBytes() const;
    bool Abandoned() const;

    // Task side.
    bool PushBlocking(std::span<const char> data);  // false once ended or abandoned
    core::ReadResult Pop(std::span<char> buf);      // blocks for data or the end
    // Pop without the wait: nothing while the queue is empty and not ended.
    std::optional<core::ReadResult> TryPop(std::span<char> buf);

    // Either side: no more bytes will come; what is held is still handed out.
    void End();
    // No one will take the bytes any more: held bytes are dropped, later
    // pushes too, and blocked producers return.
    void Abandon();

private:
    std::size_t size() const { return data_.size() - head_; }
    void compact();
    void raise();

    const std::size_t capacity_;
    std::shared_ptr<WakeTarget> wake_;  // under mu_
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::string data_;
    std::size_t head_ = 0;
    bool ended_ = false;
    bool abandoned_ = false;
    bool wantRoom_ = false;
};

}  // namespace sorvik::core
