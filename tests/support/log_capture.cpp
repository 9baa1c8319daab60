/*
 * Handles the loggers' fixed-width date prefix and redirects their output into a writer that the
 * capture owns.
 */
#include "support/log_capture.hpp"

#include "log/log.hpp"

namespace sorvik::testsupport {

bool HasDatePrefix(std::string_view line) {
    const std::string_view shape = "0000/00/00 00:00:00 ";  // '0': any digit
    // The length check comes first because the loop indexes the line up to the shape's end.
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool ok = shape[i] == '0' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

// The line feed stays with its line, and a last line without one is handled too, so text free of
// dates comes back unchanged.
std::string MarkDates(std::string_view text, std::string_view mark) {
    std::string marked;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, end - start);
        if (HasDatePrefix(line)) {
            marked += mark;
            marked += line.substr(DatePrefixLength);
        } else {
            marked += line;
        }
        start = end;
    }
    return marked;
}

std::string WithoutDate(std::string_view text) {
    if (!HasDatePrefix(text)) return "<no date> " + std::string(text);
    return std::string(text.substr(DatePrefixLength));
}

// Detaches the loggers in the destructor's body, which runs before the writer is destroyed, so
// they keep no pointer to it.
LogCapture::~LogCapture() { log::SetOutput(nullptr); }

void LogCapture::Clear() {
    // The new writer is in place before the old one goes.
    auto fresh = std::make_unique<StringWriter>();
    log::SetOutput(fresh.get());
    w_ = std::move(fresh);
}

}  // namespace sorvik::testsupport
