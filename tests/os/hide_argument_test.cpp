#include "os/hide_argument.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "support/command_line_words.hpp"
#endif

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

#else

using testsupport::CommandLineWords;

std::size_t utf8Length(const std::wstring& w) {
    return static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr));
}

// Random lines of blanks, tabs, quotes, backslashes and non-ASCII text:
// what is left after the cut splits, by the system's own splitter, into
// the same words, the cut word gone or shortened to its kept part.
TEST(HideArgument, CutLeavesTheWordsTheSystemReads) {
    const std::wstring pieces[] = {L"a", L"b", L" ", L"\t", L"\"", L"\"\"", L"\\", L"\\\\\"", L"\u00e9", L"\u68cb",
                                   L"\U0001F600"};
    std::mt19937 random(17);
    int cuts = 0;
    for (int round = 0; round < 20000; ++round) {
        std::wstring line;
        for (int k = 1 + static_cast<int>(random() % 16); k > 0; --k) line += pieces[random() % std::size(pieces)];
        const std::vector<std::wstring> words = CommandLineWords(line);
        if (words.size() < 2) continue;
        const std::size_t index = 1 + random() % (words.size() - 1);
        std::vector<std::wstring> want = words;
        // Kept: the first `keep` characters (a pair counts as one).
        std::size_t keep = words[index].empty() ? 0 : random() % words[index].size();
        if (keep > 0 && words[index][keep - 1] >= 0xD800 && words[index][keep - 1] < 0xDC00) ++keep;
        const std::size_t from = utf8Length(words[index].substr(0, keep));
        if (keep == 0 && !words[index].empty()) want.erase(want.begin() + static_cast<std::ptrdiff_t>(index));
        else want[index].resize(keep);
        std::wstring buf = line + L'\0';
        const std::size_t n = CutFromCommandLine(buf.data(), line.size(), index, from);
        ::testing::Message shown;
        for (wchar_t c : line) shown << (c == L'"' ? "\"" : c == L'\\' ? "\\" : c == L' ' ? "_" : c == L'\t' ? "T" : c < 0x80 ? std::string(1, static_cast<char>(c)) : "U");
        SCOPED_TRACE(::testing::Message() << "word " << index << " from byte " << from << " of " << shown);
        EXPECT_EQ(CommandLineWords(buf.substr(0, n)), want);
        EXPECT_EQ(buf.find_first_not_of(L'\0', n), std::wstring::npos) << "the freed tail is zeroed";
        ++cuts;
    }
    EXPECT_GT(cuts, 5000);
}

#endif

}  // namespace
}  // namespace sorvik::os
