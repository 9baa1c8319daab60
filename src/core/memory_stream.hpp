#pragma once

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

}  // namespace sorvik::core
