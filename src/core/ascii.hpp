#pragma once

// ASCII case for protocol texts (header names, JSON keys, error texts):
// only A-Z and a-z change, whatever the locale; other bytes stay.

#include <cstddef>
#include <string_view>

namespace sorvik::core {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal when each byte is, ASCII letters compared without their case.
constexpr bool AsciiEqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

}  // namespace sorvik::core
