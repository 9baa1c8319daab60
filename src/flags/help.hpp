#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flags/option.hpp"

namespace sorvik::flags {

// The name the help listing shows for the program: the first command-line
// word with trailing '/' dropped and everything up to its last '/' removed.
// A backslash does not cut it.
std::string ProgramName(std::string_view firstWord);

// The whole help listing, ending in a newline: usage line, then the groups
// "Application Options" (the table, in order) and "Help Options".
// Descriptions start at column 27 for a longest long name of 17 (always
// that name's length plus 10) and wrap within 80 columns.
std::string HelpListing(const std::vector<Option>& options, std::string_view program);

}  // namespace sorvik::flags
