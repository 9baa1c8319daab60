#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/stream.hpp"
#include "os/socket.hpp"

namespace sorvik::ssh {

// A byte queue between the session's loop and one other task. The loop
// side never blocks; the other side blocks on the queue's condition. The
// loop is told of changes it waits for through `wake`, which the queue
// shares so a late caller can never touch a freed loop.
//
// The capacity is a soft bound for the loop: it pushes what libssh hands
// it, and stops reading the connection while the queue is Full, so what
// is held stays within the capacity and one read of the socket.
class ByteQueue {
public:
    ByteQueue(std::size_t capacity, std::shared_ptr<os::WakeUp> wake)
        : capacity_(capacity), wake_(std::move(wake)) {}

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

    const std::size_t capacity_;
    const std::shared_ptr<os::WakeUp> wake_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::string data_;
    std::size_t head_ = 0;
    bool ended_ = false;
    bool abandoned_ = false;
    bool wantRoom_ = false;
};

}  // namespace sorvik::ssh
