#include "text/encoding.hpp"

#include <algorithm>
#include <cstdint>

namespace sorvik::text {
namespace {

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LEMark = "\xFF\xFE";
constexpr std::string_view Utf16BEMark = "\xFE\xFF";
// Units looked at without a mark: a line or two of text.
constexpr std::size_t UnitsToGuessFrom = 64;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::uint32_t unitAt(std::string_view s, std::size_t i, Encoding order) {
    const auto lo = static_cast<unsigned char>(s[order == Encoding::Utf16LE ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(s[order == Encoding::Utf16LE ? i + 1 : i]);
    return static_cast<std::uint32_t>(hi) << 8 | lo;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

Detected DetectEncoding(std::string_view bytes) {
    if (startsWith(bytes, Utf8Mark)) return {Encoding::Utf8, Utf8Mark.size()};
    if (startsWith(bytes, Utf16LEMark)) return {Encoding::Utf16LE, Utf16LEMark.size()};
    if (startsWith(bytes, Utf16BEMark)) return {Encoding::Utf16BE, Utf16BEMark.size()};
    const std::size_t units = std::min(bytes.size() / 2, UnitsToGuessFrom);
    std::size_t lowFirst = 0, highFirst = 0;
    for (std::size_t u = 0; u < units; ++u) {
        const bool nul0 = bytes[2 * u] == '\0', nul1 = bytes[2 * u + 1] == '\0';
        if (nul1 && !nul0) ++lowFirst;
        if (nul0 && !nul1) ++highFirst;
    }
    if (units > 0 && 2 * lowFirst >= units && lowFirst > highFirst) return {Encoding::Utf16LE, 0};
    if (units > 0 && 2 * highFirst >= units && highFirst > lowFirst) return {Encoding::Utf16BE, 0};
    return {};
}

std::string_view EncodingName(Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8: return "UTF-8";
    case Encoding::Utf16LE: return "UTF-16 LE";
    case Encoding::Utf16BE: return "UTF-16 BE";
    }
    return "?";
}

bool Utf16ToUtf8(std::string_view units, Encoding order, std::string& out) {
    std::fill(out.begin(), out.end(), '\0');
    out.clear();
    auto fail = [&out] {
        std::fill(out.begin(), out.end(), '\0');
        out.clear();
        return false;
    };
    if (units.size() % 2 != 0 || order == Encoding::Utf8) return fail();
    // A unit makes at most 3 bytes, a surrogate pair (two units) 4.
    out.reserve(units.size() / 2 * 3);
    for (std::size_t i = 0; i < units.size(); i += 2) {
        std::uint32_t cp = unitAt(units, i, order);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 2 >= units.size()) return fail();
            const std::uint32_t low = unitAt(units, i + 2, order);
            if (low < 0xDC00 || low > 0xDFFF) return fail();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        appendUtf8(out, cp);
    }
    return true;
}

}  // namespace sorvik::text
