#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace sorvik::core {

// What a read reports beside its bytes. End-of-stream is a condition of
// its own, never an error.
enum class Condition { None, EndOfStream, Failure };

// A read delivers `count` bytes at the start of the caller's buffer and a
// condition; both may come together, and a read may deliver neither.
// Made with Bytes, End or Failure; asked with HasCondition, AtEnd, Failed.
struct ReadResult {
    std::size_t count = 0;
    Condition cond = Condition::None;
    Error error{};  // the failure, when cond is Condition::Failure

    static ReadResult Bytes(std::size_t n) { return {n, Condition::None, {}}; }
    static ReadResult End(std::size_t n = 0) { return {n, Condition::EndOfStream, {}}; }
    static ReadResult Failure(Error e, std::size_t n = 0) { return {n, Condition::Failure, std::move(e)}; }

    bool HasCondition() const { return cond != Condition::None; }
    bool AtEnd() const { return cond == Condition::EndOfStream; }
    bool Failed() const { return cond == Condition::Failure; }
};

class Reader {
public:
    virtual ~Reader() = default;
    virtual ReadResult Read(std::span<char> buf) = 0;
};

class Writer {
public:
    virtual ~Writer() = default;
    // Writes all of `data` or fails.
    virtual Status Write(std::span<const char> data) = 0;

    Status Write(const std::string& s) { return Write(std::span<const char>(s.data(), s.size())); }
};

}  // namespace sorvik::core
