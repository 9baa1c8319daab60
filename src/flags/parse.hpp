#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/stream.hpp"
#include "flags/option.hpp"

namespace sorvik::flags {

// Where a secret option's value stood: the word's index in the words given
// to Parse and the byte offset of the value in it (0 for a value given as
// a word of its own, past "--password=" or "/password:" when attached).
struct SecretSpan {
    std::size_t Word = 0;
    std::size_t Offset = 0;
    bool operator==(const SecretSpan&) const = default;
};

struct ParseResult {
    // Words that are neither options nor their values, and every word after
    // "--", in command-line order.
    std::vector<std::string> Remaining;
    // The first failure; its text is the message shown. For a help request
    // the text is the whole help listing.
    core::Status Error;
    bool HelpRequested = false;
    // Every value a secret option took, also those a later one replaced,
    // so the caller can wipe them from the process's visible command line.
    std::vector<SecretSpan> Secrets;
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
