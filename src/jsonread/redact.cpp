/*
 * Copies the text from left to right and takes each quoted string as one unit, so a quote, colon
 * or brace inside a string is not read as structure. A string that equals the key is checked for a
 * following colon and string, and only then is that value swapped for the mask. Input before i has
 * been dealt with, so each branch moves i past just what it wrote or replaced.
 */
#include "jsonread/redact.hpp"

#include "core/ascii.hpp"

namespace sorvik::jsonread {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the JSON string that opens at `open` (one past its closing
// quote), or npos when it does not close.
std::size_t stringEnd(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        // The character after a backslash is skipped unseen, so an escaped quote does not close
        // the string.
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

bool keyMatches(std::string_view quoted, std::string_view key) {
    return quoted.size() == key.size() + 2 && core::AsciiEqualFold(quoted.substr(1, key.size()), key);
}

}  // namespace

std::string RedactStringMembers(std::string_view text, std::string_view key) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t end = stringEnd(text, i);
        if (end == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, end - i));
        const bool isKey = keyMatches(text.substr(i, end - i), key);
        i = end;
        if (!isKey) continue;
        // j looks ahead while i stays, so a failed check leaves the blanks and the colon for the
        // main loop to copy.
        std::size_t j = i;
        while (j < text.size() && isBlank(text[j])) ++j;
        if (j >= text.size() || text[j] != ':') continue;
        ++j;
        while (j < text.size() && isBlank(text[j])) ++j;
        if (j >= text.size() || text[j] != '"') continue;
        std::size_t valueEnd = stringEnd(text, j);
        out.append(text.substr(i, j - i));
        out.append("\"***\"");
        if (valueEnd == std::string_view::npos) return out;  // an unclosed secret is dropped whole
        i = valueEnd;
    }
    return out;
}

}  // namespace sorvik::jsonread
