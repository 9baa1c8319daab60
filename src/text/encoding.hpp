#pragma once

// The encoding of a text file as editors on Windows save it: UTF-8 with
// or without a byte-order mark, UTF-16 in either byte order (Notepad's
// "Unicode", PowerShell 5.1's `>`), and UTF-16 to UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvik::text {

enum class Encoding { Utf8, Utf16LE, Utf16BE };

struct Detected {
    Encoding encoding = Encoding::Utf8;
    std::size_t markSize = 0;  // bytes of the byte-order mark at the start; 0: none
};

// From the byte-order mark at the start (EF BB BF, FF FE, FE FF). Without
// one, UTF-16 when at least half of the first 64 two-byte units hold a
// NUL on the same side and a non-NUL on the other, as text in Latin
// letters does in UTF-16; a stray NUL elsewhere leaves it UTF-8.
Detected DetectEncoding(std::string_view bytes);

// "UTF-8", "UTF-16 LE", "UTF-16 BE".
std::string_view EncodingName(Encoding encoding);

// Writes the UTF-16 code units of `units` (no byte-order mark), in the
// byte order `order`, to `out` as UTF-8. False, with `out` overwritten
// and empty, when a byte is left over or a surrogate is unpaired. `out`
// is reserved once at its largest, so its bytes are never moved: a
// secret leaves no copy behind.
bool Utf16ToUtf8(std::string_view units, Encoding order, std::string& out);

}  // namespace sorvik::text
