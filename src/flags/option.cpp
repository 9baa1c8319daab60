/*
 * Derives an option's kind from its target, builds its display name and holds the built-in help
 * entries.
 */
#include "flags/option.hpp"

namespace sorvik::flags {

Kind KindOf(const Option& option) {
    // The cases follow the order of the alternatives in Target, so the two must change together.
    switch (option.Value.index()) {
        case 0: return Kind::Switch;
        case 1: return Kind::Text;
        case 2: return Kind::OptionalText;
        default: return Kind::Int64;
    }
}

std::string DisplayName(const Option& option) {
    std::string name;
    if (option.Short != 0) {
        name += '/';
        name += option.Short;
    }
    // The comma appears only between two names: "/p, /platform", but "/x" or "/password" alone.
    if (option.Short != 0 && !option.Long.empty()) name += ", ";
    if (!option.Long.empty()) name += "/" + option.Long;
    return name;
}

const std::vector<Option>& HelpOptions() {
    // Help options never store a value: the parse stops at them.
    static const std::vector<Option> help = {
        {.Short = '?', .Long = "", .Description = "Show this help message", .Value = static_cast<bool*>(nullptr)},
        {.Short = 'h', .Long = "help", .Description = "Show this help message", .Value = static_cast<bool*>(nullptr)},
    };
    return help;
}

}  // namespace sorvik::flags
