#include "flags/value.hpp"

#include <cstdio>
#include <limits>

#include "text/encoding.hpp"

namespace sorvik::flags {
namespace {

ConvertFailure failure(std::string_view word, const char* reason) { return {std::string(word), reason}; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Resolves one escape starting after the backslash at `s[i]`; advances `i`
// past it. False when it is no escape we accept.
bool readEscape(std::string_view s, std::size_t& i, std::string& out) {
    if (i >= s.size()) return false;
    char c = s[i++];
    switch (c) {
        case 'a': out += '\a'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'v': out += '\v'; return true;
        case '\\': out += '\\'; return true;
        case '"': out += '"'; return true;
        default: break;
    }
    if (c >= '0' && c <= '7') {
        // Exactly three octal digits, one byte.
        if (i + 2 > s.size()) return false;
        int v = c - '0';
        for (int k = 0; k < 2; ++k) {
            char d = s[i++];
            if (d < '0' || d > '7') return false;
            v = v * 8 + (d - '0');
        }
        if (v > 255) return false;
        out += static_cast<char>(v);
        return true;
    }
    int digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
    if (digits == 0 || i + digits > s.size()) return false;
    std::uint32_t v = 0;
    for (int k = 0; k < digits; ++k) {
        int d = hexDigit(s[i++]);
        if (d < 0) return false;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    if (c == 'x') {
        out += static_cast<char>(v);
        return true;
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    text::AppendUtf8(out, v);
    return true;
}

}  // namespace

std::string FailureText(const ConvertFailure& f) { return "parsing " + QuoteForMessage(f.word) + ": " + f.reason; }

std::variant<std::string, ConvertFailure> Unquote(std::string_view literal) {
    // The length check is needed because a lone quote would pass as both the opening and the
    // closing one.
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') {
        return failure(literal, "invalid syntax");
    }
    std::string_view inner = literal.substr(1, literal.size() - 2);
    std::string out;
    out.reserve(inner.size());
    std::size_t i = 0;
    while (i < inner.size()) {
        char c = inner[i++];
        if (c == '"' || c == '\n') return failure(literal, "invalid syntax");
        if (c != '\\') {
            out += c;
            continue;
        }
        // An escaped closing quote fails here: in "abc\" the inner text ends in a backslash with
        // nothing after it.
        if (!readEscape(inner, i, out)) return failure(literal, "invalid syntax");
    }
    return out;
}

std::variant<std::int64_t, ConvertFailure> ParseInt64(std::string_view word) {
    std::string_view digits = word;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return failure(word, "invalid syntax");
    // All digits are checked before the range, so a long number with a stray letter is invalid
    // syntax and not out of range.
    for (char c : digits) {
        if (c < '0' || c > '9') return failure(word, "invalid syntax");
    }
    // Accumulate the magnitude as unsigned: the lowest value's magnitude is
    // one more than the highest value.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t v = 0;
    for (char c : digits) {
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tests v * 10 + d > limit without overflowing. With the positive limit
        // 9223372036854775807 and v at 922337203685477580, a 7 passes and an 8 fails, since (limit
        // - 8) / 10 is one less than v.
        if (v > (limit - d) / 10) return failure(word, "value out of range");
        v = v * 10 + d;
    }
    if (negative) {
        // This magnitude does not fit int64_t as a positive number, so it cannot go through the
        // cast and negation below.
        if (v == std::uint64_t{1} << 63) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(v);
    }
    return static_cast<std::int64_t>(v);
}

std::size_t CharLength(std::string_view s) {
    if (s.empty()) return 0;
    auto b = static_cast<unsigned char>(s[0]);
    std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 1;
    // Bytes from 0xF5 up matched the three-byte case above, but they never start a character.
    if (b >= 0xF5) n = 1;
    // A sequence cut short counts as 1, never 0, so a loop stepping by the result always moves on.
    if (n == 1 || n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

std::string QuoteForMessage(std::string_view word) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < word.size()) {
        auto b = static_cast<unsigned char>(word[i]);
        if (b >= 0x80) {
            std::size_t n = CharLength(word.substr(i));
            if (n > 1) {
                out.append(word.substr(i, n));
                i += n;
                continue;
            }
        }
        // Reached for ASCII and for bytes that form no character. Each continue in the switch goes
        // to the outer loop, past the printable check.
        ++i;
        switch (b) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    out += '"';
    return out;
}

}  // namespace sorvik::flags
