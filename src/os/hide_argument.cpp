#include "os/hide_argument.hpp"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>
#endif

namespace sorvik::os {

#ifdef _WIN32
namespace {

struct Span {
    std::size_t begin = 0, end = 0;  // in the command line, end exclusive
    std::vector<std::size_t> source;  // for each character of the word, where it came from
};

bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Word `index` as CommandLineToArgvW splits `line`: the program name ends
// at its closing quote or the first blank; later words take 2n backslashes
// and a quote as n backslashes and a quote switch, 2n+1 and a quote as n
// and a literal quote, and "" inside quotes as a literal quote.
bool findWord(const wchar_t* line, std::size_t n, std::size_t index, Span& out) {
    std::size_t i = 0;
    Span w;
    if (n > 0 && line[0] == L'"') {
        for (i = 1; i < n && line[i] != L'"'; ++i) w.source.push_back(i);
        if (i < n) ++i;
    } else {
        for (; i < n && !blank(line[i]); ++i) w.source.push_back(i);
    }
    w.end = i;
    for (std::size_t k = 0;; ++k) {
        if (k == index) {
            out = std::move(w);
            return true;
        }
        while (i < n && blank(line[i])) ++i;
        if (i >= n) return false;
        w = Span{i, i, {}};
        bool quoted = false;
        while (i < n && (quoted || !blank(line[i]))) {
            std::size_t slashes = 0;
            while (i + slashes < n && line[i + slashes] == L'\\') ++slashes;
            if (i + slashes < n && line[i + slashes] == L'"') {
                for (std::size_t s = 0; s < slashes / 2; ++s) w.source.push_back(i + 2 * s);
                i += slashes;
                if (slashes % 2 == 1) {
                    w.source.push_back(i);
                } else if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    w.source.push_back(++i);
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else if (slashes > 0) {
                for (std::size_t s = 0; s < slashes; ++s) w.source.push_back(i + s);
                i += slashes;
            } else {
                w.source.push_back(i++);
            }
        }
        w.end = i;
    }
}

// UTF-16 units in the first `bytes` bytes of the word as UTF-8.
std::size_t wideUnits(const wchar_t* line, const Span& w, std::size_t bytes) {
    std::size_t units = 0;
    for (; units < w.source.size() && bytes > 0; ++units) {
        const unsigned c = line[w.source[units]];
        std::size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (c >= 0xD800 && c < 0xDC00) {
            len = 4;  // the pair's two units make one four-byte character
            ++units;
        }
        bytes = bytes > len ? bytes - len : 0;
    }
    return units;
}

// Cuts the word from byte `from` of its text on out of `line` (`n` units, a
// NUL after them), moving the rest up; returns the new length.
std::size_t cut(wchar_t* line, std::size_t n, std::size_t index, std::size_t from) {
    Span w;
    if (!findWord(line, n, index, w)) return n;
    const std::size_t first = wideUnits(line, w, from);
    if (first >= w.source.size()) return n;
    // Right after the kept part, so a quote that opens the value goes too.
    const std::size_t begin = first == 0 ? w.begin : w.source[first - 1] + 1;
    const std::size_t gone = w.end - begin;
    std::memmove(line + begin, line + w.end, (n - w.end) * sizeof(wchar_t));
    std::memset(line + n - gone, 0, gone * sizeof(wchar_t));
    return n - gone;
}

}  // namespace

void HideArgument(int, char**, std::size_t index, std::size_t from) {
    UNICODE_STRING& cmd = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters->CommandLine;
    wchar_t* const shared = cmd.Buffer;
    if (shared != nullptr) {
        cmd.Length = static_cast<USHORT>(cut(shared, cmd.Length / sizeof(wchar_t), index, from) * sizeof(wchar_t));
    }
    // Usually the same buffer; a copy of its own needs the same cut.
    if (wchar_t* own = GetCommandLineW(); own != nullptr && own != shared) cut(own, wcslen(own), index, from);
}

#else

void HideArgument(int argc, char** argv, std::size_t index, std::size_t from) {
    if (argv == nullptr || index >= static_cast<std::size_t>(argc) || argv[index] == nullptr) return;
    const std::size_t n = std::strlen(argv[index]);
    if (from < n) std::memset(argv[index] + from, 0, n - from);
}

#endif

}  // namespace sorvik::os
