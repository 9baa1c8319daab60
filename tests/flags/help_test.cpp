/*
 * Checks two text functions against exact results: ProgramName, which takes the last part of a
 * path, and HelpListing, which lays out a usage text in two columns. The listing test chooses its
 * options so that one table covers the name forms, a default, wrapping and an overlong word.
 */
#include "flags/help.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvik::flags {
namespace {

TEST(ProgramName, ForwardSlashesOnly) {
    struct Case {
        const char* word;
        const char* want;
    };
    // A backslash is an ordinary character here, so "C:/tools\sorvik.exe" is cut only at the slash
    // and gives "tools\sorvik.exe". Trailing slashes are dropped before the cut.
    const Case cases[] = {
        {"sorvik", "sorvik"},
        {"/usr/local/bin/sorvik", "sorvik"},
        {"./build/sorvik", "sorvik"},
        {"bin/sorvik//", "sorvik"},
        {"C:\\Program Files\\sorvik.exe", "C:\\Program Files\\sorvik.exe"},
        {"C:/tools\\sorvik.exe", "tools\\sorvik.exe"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(ProgramName(c.word), c.want);
    }
}

TEST(HelpListing, ColumnsAndWrapping) {
    bool on = false;
    std::string text;
    std::int64_t n = 0;
    // Longer than the width of 52, so it cannot fit: it gets a line to itself and is not broken.
    const std::string longWord(60, 'x');
    const std::vector<Option> options = {
        {.Short = 'a', .Long = "alpha", .Description = "Short and long", .Value = &text},
        {.Short = 'b', .Description = "Short only switch", .Value = &on},
        {.Long = "a-rather-long-name", .Description = "", .Value = &n, .Default = "-1"},
        {.Long = "wrap",
         .Description = "one two three four five six seven eight nine ten eleven twelve " + longWord + " end",
         .Value = &text},
    };
    // Longest long name 18, so descriptions start at column 28 and wrap at 52.
    const std::string pad(28, ' ');
    // The wrapped text breaks after "ten" because that line has 48 characters and " eleven" would
    // make it 55. The colon follows options that take a value and is absent from the switch.
    const std::string want =
        "Usage:\n"
        "  tool [OPTIONS]\n"
        "\n"
        "Application Options:\n"
        "  /a, /alpha:               Short and long\n"
        "  /b                        Short only switch\n"
        "      /a-rather-long-name:  (default: -1)\n"
        "      /wrap:                one two three four five six seven eight nine ten\n" +
        pad + "eleven twelve\n" + pad + longWord + "\n" + pad + "end\n" +
        "\n"
        "Help Options:\n"
        "  /?                        Show this help message\n"
        "  /h, /help                 Show this help message\n";
    EXPECT_EQ(HelpListing(options, "tool"), want);
}

}  // namespace
}  // namespace sorvik::flags
