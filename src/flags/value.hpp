#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorvik::flags {

// A failed conversion: the word given and why ("invalid syntax" or
// "value out of range").
struct ConvertFailure {
    std::string word;
    std::string reason;
};

// The converter's own text, e.g. `parsing "0x10": invalid syntax`.
std::string FailureText(const ConvertFailure& f);

// Reads a double-quoted literal: the quotes removed, the escapes \a \b \f
// \n \r \t \v \\ \" \xHH \ooo \uHHHH \UHHHHHHHH resolved. Anything else,
// an unescaped quote inside or a raw newline, is "invalid syntax".
std::variant<std::string, ConvertFailure> Unquote(std::string_view literal);

// A decimal integer with an optional sign, within the signed 64-bit range.
std::variant<std::int64_t, ConvertFailure> ParseInt64(std::string_view word);

// `word` between double quotes, with quotes, backslashes, control bytes and
// bytes that are not UTF-8 escaped, so a message stays one printable line.
std::string QuoteForMessage(std::string_view word);

// Length of the UTF-8 sequence starting at `s[0]`, or 1 when it is none.
std::size_t CharLength(std::string_view s);

}  // namespace sorvik::flags
