/*
 * Lays out the help text in two columns, options left and wrapped descriptions right. The column
 * is computed once from the longest name in both groups, then each option is appended as a left
 * part, padding and wrapped lines.
 */
#include "flags/help.hpp"

#include <algorithm>

namespace sorvik::flags {
namespace {

// Fixed: the listing does not follow the console's size.
constexpr std::size_t TotalWidth = 80;

// Both forms put the long name at the same place: "  /n, /name" and, without a short name, six
// blanks before "/name". A colon marks an option that takes a value.
std::string leftPart(const Option& o) {
    std::string s = "  ";
    if (o.Short != 0) {
        s += '/';
        s += o.Short;
    } else {
        s += "  ";
    }
    if (o.Short != 0 && !o.Long.empty()) {
        s += ", ";
    } else if (o.Short == 0) {
        s += "  ";
    }
    if (!o.Long.empty()) s += "/" + o.Long;
    if (KindOf(o) != Kind::Switch) s += ':';
    return s;
}

// Greedy wrap: each line is as long as fits in `width`, broken at the last
// blank that fits; a word longer than the width stays whole on its line.
std::vector<std::string_view> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string_view> lines;
    while (text.size() > width) {
        // The search includes the index `width` itself, so a line may fill the width exactly: "aaa
        // bbb" at width 3 gives "aaa" and "bbb". The blank at the cut is dropped.
        std::size_t cut = text.rfind(' ', width);
        if (cut == std::string_view::npos || cut == 0) {
            // No usable blank fits, so the cut moves to the next one after the long word; with
            // none left, the rest becomes the last line.
            cut = text.find(' ', width);
            if (cut == std::string_view::npos) break;
        }
        lines.push_back(text.substr(0, cut));
        text.remove_prefix(cut + 1);
    }
    lines.push_back(text);
    return lines;
}

void appendOption(std::string& out, const Option& o, std::size_t column) {
    std::string left = leftPart(o);
    std::string description = o.Description;
    if (o.Default) description += (description.empty() ? "" : " ") + ("(default: " + *o.Default + ")");
    out += left;
    if (description.empty()) {
        out += '\n';
        return;
    }
    if (left.size() < column) {
        out.append(column - left.size(), ' ');
    } else {
        out += '\n';
        out.append(column, ' ');
    }
    // The sizes are unsigned, so a column of 80 or more would wrap around to a huge width without
    // this check.
    const std::size_t width = TotalWidth > column ? TotalWidth - column : 1;
    bool first = true;
    // The lines are views into `description`, which must outlive the loop.
    for (std::string_view line : wrap(description, width)) {
        if (!first) out.append(column, ' ');
        first = false;
        out.append(line);
        out += '\n';
    }
}

}  // namespace

std::string ProgramName(std::string_view firstWord) {
    while (!firstWord.empty() && firstWord.back() == '/') firstWord.remove_suffix(1);
    // "/usr/bin/tool/" gives "tool"; a word of slashes alone gives an empty name.
    if (std::size_t slash = firstWord.rfind('/'); slash != std::string_view::npos) {
        firstWord.remove_prefix(slash + 1);
    }
    return std::string(firstWord);
}

std::string HelpListing(const std::vector<Option>& options, std::string_view program) {
    std::size_t longest = 0;
    for (const Option& o : options) longest = std::max(longest, o.Long.size());
    for (const Option& o : HelpOptions()) longest = std::max(longest, o.Long.size());
    // Six characters before the name, its slash and a colon make 8, which leaves at least two
    // blanks before the description.
    const std::size_t column = longest + 10;

    std::string out = "Usage:\n  ";
    out.append(program);
    out += " [OPTIONS]\n\nApplication Options:\n";
    for (const Option& o : options) appendOption(out, o, column);
    out += "\nHelp Options:\n";
    for (const Option& o : HelpOptions()) appendOption(out, o, column);
    return out;
}

}  // namespace sorvik::flags
