#pragma once

#include <string>
#include <string_view>

namespace sorvik::jsonread {

// `text` with the value of every string member named `key` (ASCII letter
// case ignored) replaced by "***", for showing a document that may hold a
// secret. Works on text that is not valid JSON too: it looks only for
// "key" followed by a colon and a string.
std::string RedactStringMembers(std::string_view text, std::string_view key);

}  // namespace sorvik::jsonread
