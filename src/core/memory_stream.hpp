#pragma once

#include <algorithm>
#include <mutex>
#include <string>

#include "core/stream.hpp"

namespace sorvik::core {

// An output stream that keeps what is written, for callers that want the
// bytes in memory. Safe to write from one task while another reads Text().
class StringWriter final : public Writer {
public:
    using Writer::Write;
    Status Write(std::span<const char> data) override {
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
class StringReader final : public Reader {
public:
    explicit StringReader(std::string text) : text_(std::move(text)) {}
    ReadResult Read(std::span<char> buf) override {
        std::size_t n = std::min(buf.size(), text_.size() - at_);
        std::copy_n(text_.data() + at_, n, buf.data());
        at_ += n;
        return at_ == text_.size() ? ReadResult::End(n) : ReadResult::Bytes(n);
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

}  // namespace sorvik::core
