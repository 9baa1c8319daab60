#include "text/encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvik::text {
namespace {

using namespace std::string_literals;

// ASCII text as UTF-16 in the given byte order.
std::string utf16(const std::string& ascii, Encoding order) {
    std::string out;
    for (char c : ascii) out += order == Encoding::Utf16LE ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

TEST(Encoding, DetectedFromTheMarkOrTheNulBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        Encoding want;
        std::size_t markSize;
    };
    const Case cases[] = {
        {"empty", "", Encoding::Utf8, 0},
        {"plain ASCII", "pw\r\n", Encoding::Utf8, 0},
        {"UTF-8 mark (Notepad's UTF-8 with BOM)", "\xEF\xBB\xBFpw\r\n", Encoding::Utf8, 3},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", Encoding::Utf8, 3},
        {"UTF-16 LE mark (Notepad's Unicode, PowerShell 5.1's >)", "\xFF\xFE" + utf16("pw\r\n", Encoding::Utf16LE),
         Encoding::Utf16LE, 2},
        {"UTF-16 BE mark", "\xFE\xFF" + utf16("pw\r\n", Encoding::Utf16BE), Encoding::Utf16BE, 2},
        {"UTF-16 LE, no mark", utf16("host key\r\n", Encoding::Utf16LE), Encoding::Utf16LE, 0},
        {"UTF-16 BE, no mark", utf16("host key\r\n", Encoding::Utf16BE), Encoding::Utf16BE, 0},
        {"UTF-16 LE of one letter", "p\0"s, Encoding::Utf16LE, 0},
        {"UTF-16 LE, no mark, half of it letters past U+00FF",
         utf16("ab", Encoding::Utf16LE) + "\xCB\x68\xCB\x68", Encoding::Utf16LE, 0},
        {"a stray NUL in UTF-8", "[127.0.0.1]:2222 ssh-ed25519 AAAA\0\nnext\n"s, Encoding::Utf8, 0},
        {"NUL bytes alone", std::string(8, '\0'), Encoding::Utf8, 0},
        {"one byte", "p", Encoding::Utf8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Detected d = DetectEncoding(c.bytes);
        EXPECT_EQ(EncodingName(d.encoding), EncodingName(c.want));
        EXPECT_EQ(d.markSize, c.markSize);
    }
}

TEST(Encoding, Utf16ToUtf8) {
    struct Case {
        const char* name;
        std::string units;  // little-endian
        bool converts;
        std::string want;
    };
    const Case cases[] = {
        {"ASCII", utf16("pw\r\n", Encoding::Utf16LE), true, "pw\r\n"},
        {"empty", "", true, ""},
        {"two-byte letters", "p\0\xE4\0"s, true, "p\xC3\xA4"},
        {"a three-byte letter", "\xCB\x68"s, true, "\xE6\xA3\x8B"},
        {"a surrogate pair", "\x34\xD8\x1E\xDD"s, true, "\xF0\x9D\x84\x9E"},
        {"a byte left over", "p\0w"s, false, ""},
        {"a high surrogate at the end", "p\0\x34\xD8"s, false, ""},
        {"a high surrogate before a letter", "\x34\xD8p\0"s, false, ""},
        {"a low surrogate alone", "\x1E\xDDp\0"s, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "left from before";
        EXPECT_EQ(Utf16ToUtf8(c.units, Encoding::Utf16LE, out), c.converts);
        EXPECT_EQ(out, c.want);
        std::string swapped;
        for (std::size_t i = 0; i + 1 < c.units.size(); i += 2) swapped += std::string{c.units[i + 1], c.units[i]};
        if (c.units.size() % 2 != 0) continue;
        EXPECT_EQ(Utf16ToUtf8(swapped, Encoding::Utf16BE, out), c.converts) << "big-endian";
        EXPECT_EQ(out, c.want);
    }
}

}  // namespace
}  // namespace sorvik::text
