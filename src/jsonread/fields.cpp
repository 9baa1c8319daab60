/*
 * Finds the table field for a JSON key and the first control character in a text, both by
 * comparing raw UTF-8 bytes without a general decoder.
 */
#include "jsonread/fields.hpp"

#include "core/ascii.hpp"

namespace sorvik::jsonread {

std::string FoldKey(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (c >= 'A' && c <= 'Z') {
            out += core::AsciiLower(key[i]);
        } else if (key.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
            out += 'k';
            // The loop's own step passes the third byte.
            i += 2;
        } else if (key.substr(i, 2) == "\xC5\xBF") {  // U+017F LATIN SMALL LETTER LONG S
            out += 's';
            i += 1;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<char32_t> FirstControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return c;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            // Here the second byte equals the code point: C2 85 is U+0085.
            if (next >= 0x80 && next <= 0x9F) return next;
        }
    }
    return std::nullopt;
}

const Field* Table::Match(std::string_view key) const {
    for (const Field& f : fields) {
        if (f.Key == key) return &f;
    }
    // Folding starts only after every exact comparison has failed, so with fields "ID" and "id" in
    // that order the key "id" gets the second, although the first folds to the same text.
    std::string folded = FoldKey(key);
    for (const Field& f : fields) {
        if (FoldKey(f.Key) == folded) return &f;
    }
    return nullptr;
}

}  // namespace sorvik::jsonread
