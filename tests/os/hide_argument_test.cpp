#include "os/hide_argument.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvik::os {
namespace {

// Windows wipes the process's own command line, not argv: only the Unix
// argument block can be laid out by a test.
#ifndef _WIN32

// Words laid out as the kernel lays out argv: one block, each word ended
// by a NUL, as /proc/<pid>/cmdline shows it.
struct Argv {
    explicit Argv(const std::vector<std::string>& words) {
        for (const std::string& w : words) block += w + '\0';
        std::size_t at = 0;
        for (const std::string& w : words) {
            pointers.push_back(block.data() + at);
            at += w.size() + 1;
        }
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(pointers.size() - 1); }
    std::string block;
    std::vector<char*> pointers;
};

// A literal with its NULs, less the one the compiler adds.
template <std::size_t N>
std::string block(const char (&text)[N]) {
    return std::string(text, N - 1);
}

TEST(HideArgument, WipesTheValueAndNothingElse) {
    struct Case {
        const char* name;
        std::size_t index, from;
        std::string want;
    };
    const std::vector<std::string> words = {"sorvik", "--password", "s3cr=t", "/password:xyz", "-u", "me"};
    const Case cases[] = {
        {"separate word", 2, 0, block("sorvik\0--password\0\0\0\0\0\0\0\0/password:xyz\0-u\0me\0")},
        {"attached value", 3, 10, block("sorvik\0--password\0s3cr=t\0/password:\0\0\0\0-u\0me\0")},
        {"nothing past the end of the word", 4, 2, block("sorvik\0--password\0s3cr=t\0/password:xyz\0-u\0me\0")},
        {"no such word", 6, 0, block("sorvik\0--password\0s3cr=t\0/password:xyz\0-u\0me\0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Argv a(words);
        HideArgument(a.argc(), a.pointers.data(), c.index, c.from);
        EXPECT_EQ(a.block, c.want);
    }
}

#endif

}  // namespace
}  // namespace sorvik::os
