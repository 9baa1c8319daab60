#pragma once

// Streams held in memory, for tests, fuzz targets and benchmarks.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/stream.hpp"

namespace sorvik::testsupport {

// An output stream that keeps what is written. Safe to write from one
// task while another reads Text().
class StringWriter final : public core::Writer {
public:
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override {
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(data.data(), data.size());
        return std::nullopt;
    }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mu_);
        return text_;
    }

private:
    mutable std::mutex mu_;
    std::string text_;
};

// An input stream over a text held in memory: its bytes, then
// end-of-stream together with the last of them.
class StringReader final : public core::Reader {
public:
    explicit StringReader(std::string text) : text_(std::move(text)) {}
    core::ReadResult Read(std::span<char> buf) override {
        std::size_t n = std::min(buf.size(), text_.size() - at_);
        std::copy_n(text_.data() + at_, n, buf.data());
        at_ += n;
        return at_ == text_.size() ? core::ReadResult::End(n) : core::ReadResult::Bytes(n);
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// An output stream whose every write fails with `message`.
class FailingWriter final : public core::Writer {
public:
    explicit FailingWriter(std::string message = "write: broken pipe") : message_(std::move(message)) {}
    using core::Writer::Write;
    core::Status Write(std::span<const char>) override { return core::Fail(message_); }

private:
    std::string message_;
};

// One scripted read: its bytes, then what the read reports with the last
// of them (the result's count is replaced by the bytes delivered). A
// Condition::Failure given alone fails with "boom".
struct Chunk {
    Chunk(std::string b, core::Condition c = core::Condition::None) : bytes(std::move(b)) {
        if (c == core::Condition::EndOfStream) ending = core::ReadResult::End();
        if (c == core::Condition::Failure) ending = core::ReadResult::Failure(core::Error{"boom"});
    }
    Chunk(std::string b, core::ReadResult r) : bytes(std::move(b)), ending(std::move(r)) {}

    std::string bytes;
    core::ReadResult ending;
};

// Hands out the chunks in order, then end-of-stream. A chunk larger than
// the caller's request is delivered over several reads, its ending with
// the last piece.
class ScriptedReader final : public core::Reader {
public:
    explicit ScriptedReader(std::vector<Chunk> chunks) : chunks_(std::move(chunks)) {}

    core::ReadResult Read(std::span<char> buf) override {
        ++calls;
        maxAsk = std::max(maxAsk, buf.size());
        if (next_ == chunks_.size()) {
            ++pastEnd;
            return core::ReadResult::End();
        }
        const Chunk& c = chunks_[next_];
        const std::size_t n = std::min(buf.size(), c.bytes.size() - offset_);
        std::memcpy(buf.data(), c.bytes.data() + offset_, n);
        offset_ += n;
        if (offset_ < c.bytes.size()) return core::ReadResult::Bytes(n);
        ++next_;
        offset_ = 0;
        core::ReadResult r = c.ending;
        r.count = n;
        return r;
    }

    int calls = 0;
    int pastEnd = 0;  // reads after the script's last chunk
    std::size_t maxAsk = 0;

private:
    std::vector<Chunk> chunks_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;
};

}  // namespace sorvik::testsupport
