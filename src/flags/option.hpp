#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sorvik::flags {

// What an option takes. A switch takes no value; the others take one word.
enum class Kind { Switch, Text, OptionalText, Int64 };

// Where a parsed value goes. The pointer's type is the option's kind, so a
// descriptor can never disagree with its field.
using Target = std::variant<bool*, std::string*, std::optional<std::string>*, std::int64_t*>;

// One row of an option table: it drives both the parse and the help listing.
struct Option {
    char Short = 0;    // 0: no short letter
    std::string Long{};  // empty: no long name
    std::string Description{};
    Target Value{};
    bool Required = false;
    // The long name of another option whose presence makes this one not
    // required (a value that can come from elsewhere); empty: none.
    std::string WaivedBy{};
    // Applied after a clean parse when the option was not given, and shown
    // in the help listing as " (default: X)".
    std::optional<std::string> Default{};
    // The value is never echoed in a message (a password may look like an
    // option word, or be a bad literal).
    bool Secret = false;
    // The value is kept as it stands: a first double quote starts no
    // quoted literal (a Windows path, whose backslashes are no escapes,
    // that a GUI passed on inside its quotes).
    bool Verbatim = false;
};

Kind KindOf(const Option& option);

// How messages and the help listing name an option, whatever style the
// user typed: "/p, /platform", "/password", "/x".
std::string DisplayName(const Option& option);

// The help options every table gets: "/?" and "/h, /help". Their letters
// and long name are taken before the table's own.
const std::vector<Option>& HelpOptions();

}  // namespace sorvik::flags
