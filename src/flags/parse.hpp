#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/stream.hpp"
#include "flags/option.hpp"

namespace sorvik::flags {

struct ParseResult {
    // Words that are neither options nor their values, and every word after
    // "--", in command-line order.
    std::vector<std::string> Remaining;
    // The first failure; its text is the message shown. For a help request
    // the text is the whole help listing.
    core::Status Error;
    bool HelpRequested = false;
};

// Parses `words` (the command line without the program's own name) into
// the targets of `options`. Dash style (--name, --name=value, -x, -xvalue,
// -x=value, letter groups) and slash style (/name, /name:value, /x) both
// work. Options given more than once keep the last value; the first error
// ends the parse. After a clean parse, defaults fill the options not given
// and the required ones are checked.
//
// The parser writes its own message: the help listing and a newline to
// `out`, any other error and a newline to `err`.
ParseResult Parse(const std::vector<Option>& options, std::string_view program, std::span<const std::string> words,
                  core::Writer& out, core::Writer& err);

}  // namespace sorvik::flags
