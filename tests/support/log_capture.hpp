#pragma once

// The loggers' output for tests, and the standard logger's date prefix.

#include <memory>
#include <string>
#include <string_view>

#include "support/memory_stream.hpp"

namespace sorvik::testsupport {

// The standard logger's "YYYY/MM/DD HH:MM:SS " before each message.
inline constexpr std::size_t DatePrefixLength = 20;
bool HasDatePrefix(std::string_view line);

// `text` with each line's date prefix replaced by `mark`.
std::string MarkDates(std::string_view text, std::string_view mark = "<date> ");
// `text` without the date prefix it starts with; a text without one comes
// back marked "<no date> ", so that it matches no expected message.
std::string WithoutDate(std::string_view text);

// Collects the loggers' lines for the life of the object.
class LogCapture {
public:
    LogCapture() { Clear(); }
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return w_->Text(); }
    // The lines without their date prefixes.
    std::string Messages() const { return MarkDates(Text(), ""); }
    // Forgets what was collected so far.
    void Clear();

private:
    std::unique_ptr<StringWriter> w_;
};

}  // namespace sorvik::testsupport
