#pragma once

// Making gzip members (RFC 1952), for the tests, the stand-in peers and
// the benchmarks: the client itself only inflates.

#include <string>
#include <string_view>

namespace sorvik::testsupport {

inline constexpr int DefaultLevel = -1;  // zlib's default (6)
inline constexpr int StoredLevel = 0;    // stored blocks: data bytes are the text

// One gzip member holding `text`: a 10-byte header (no name, no header
// CRC), deflate data, then CRC-32 and length.
std::string Compress(std::string_view text, int level = DefaultLevel);

}  // namespace sorvik::testsupport
