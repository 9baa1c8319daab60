/*
 * Checks header names and values byte by byte and gives valid names a uniform letter case.
 */
#include "http/headers.hpp"

#include <cstring>

#include "core/ascii.hpp"

namespace sorvik::http {
namespace {

bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero, so a zero byte must be ruled out first.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

bool IsHeaderName(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (!isTokenChar(c)) return false;
    }
    return true;
}

bool IsHeaderValue(std::string_view value) {
    for (unsigned char c : value) {
        // Refuses CR and LF; bytes from 0x80 up pass, and so does an empty value.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

std::string CanonicalHeaderName(std::string_view name) {
    if (!IsHeaderName(name)) return std::string(name);
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        // Capitalizes the first letter and each one after a dash: content-TYPE becomes
        // Content-Type.
        c = upper ? core::AsciiUpper(c) : core::AsciiLower(c);
        upper = c == '-';
    }
    return out;
}

}  // namespace sorvik::http
