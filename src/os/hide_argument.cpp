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
    std::vector<bool> quotedAfter;    // for each, whether quotes are open after it
};

bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Word `index` of `line` exactly as CommandLineToArgvW splits it (its
// words are the ones the options were read from). The program name ends
// at its closing quote, or at the first blank when it does not begin
// with one; nothing in it is special. In later words, blanks outside
// quotes separate; backslashes count only before a quote mark: 2n and a
// quote give n backslashes and a quote mark, 2n+1 and a quote give n and
// a literal quote. A run of quote marks steps a counter: outside, inside,
// and a third mark gives a literal quote and leaves the quotes. So ""
// inside quotes is a literal quote that also closes them, "" outside is
// nothing, and """ outside is a literal quote.
bool findWord(const wchar_t* line, std::size_t n, std::size_t index, Span& out) {
    std::size_t i = 0;
    Span w;
    if (n > 0 && line[0] == L'"') {
        for (i = 1; i < n && line[i] != L'"'; ++i) w.source.push_back(i);
        if (i < n) ++i;
    } else {
        for (; i < n && !blank(line[i]); ++i) w.source.push_back(i);
    }
    w.quotedAfter.assign(w.source.size(), false);
    w.end = i;
    for (std::size_t k = 0;; ++k) {
        if (k == index) {
            out = std::move(w);
            return true;
        }
        while (i < n && blank(line[i])) ++i;
        if (i >= n) return false;
        w = Span{i, i, {}, {}};
        int quotes = 0;  // 0 outside, 1 inside
        auto add = [&](std::size_t at) {
            w.source.push_back(at);
            w.quotedAfter.push_back(quotes != 0);
        };
        while (i < n && (quotes != 0 || !blank(line[i]))) {
            std::size_t slashes = 0;
            while (i + slashes < n && line[i + slashes] == L'\\') ++slashes;
            if (i + slashes < n && line[i + slashes] == L'"') {
                for (std::size_t s = 0; s < slashes / 2; ++s) add(i + 2 * s);
                i += slashes;
                if (slashes % 2 == 1) {
                    add(i);
                } else {
                    ++quotes;
                }
                for (++i; i < n && line[i] == L'"'; ++i) {
                    if (++quotes == 3) {
                        quotes = 0;
                        add(i);
                    }
                }
                if (quotes == 2) quotes = 0;
            } else if (slashes > 0) {
                for (std::size_t s = 0; s < slashes; ++s) add(i + s);
                i += slashes;
            } else {
                add(i++);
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

}  // namespace

std::size_t CutFromCommandLine(wchar_t* line, std::size_t n, std::size_t index, std::size_t from) {
    Span w;
    if (!findWord(line, n, index, w)) return n;
    const std::size_t first = wideUnits(line, w, from);
    if (first >= w.source.size()) return n;
    // Right after the kept part, so a quote that opens the value goes too.
    std::size_t begin = first == 0 ? w.begin : w.source[first - 1] + 1;
    if (first > 0 && (w.quotedAfter[first - 1] || line[w.source[first - 1]] == L'\\')) {
        // A kept part inside quotes gets them closed in the cut's place,
        // or the words after it would join it. Backslashes it ends with
        // are written again after that quote, where nothing follows them:
        // as they stood, they would escape it, or (halved before a quote
        // that is cut) count double. Their sources and the first cut
        // character leave room enough.
        std::size_t slashes = 0;
        while (slashes < first && line[w.source[first - 1 - slashes]] == L'\\') ++slashes;
        const std::size_t before = first - slashes;
        begin = before == 0 ? w.begin : w.source[before - 1] + 1;
        if (before > 0 && w.quotedAfter[before - 1]) line[begin++] = L'"';
        for (std::size_t k = 0; k < slashes; ++k) line[begin++] = L'\\';
    }
    const std::size_t gone = w.end - begin;
    std::memmove(line + begin, line + w.end, (n - w.end) * sizeof(wchar_t));
    std::memset(line + n - gone, 0, gone * sizeof(wchar_t));
    return n - gone;
}

void HideArgument(int, char**, std::size_t index, std::size_t from) {
    UNICODE_STRING& cmd = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters->CommandLine;
    wchar_t* const shared = cmd.Buffer;
    if (shared != nullptr) {
        cmd.Length = static_cast<USHORT>(CutFromCommandLine(shared, cmd.Length / sizeof(wchar_t), index, from) * sizeof(wchar_t));
    }
    // Usually the same buffer; a copy of its own needs the same cut.
    if (wchar_t* own = GetCommandLineW(); own != nullptr && own != shared) CutFromCommandLine(own, wcslen(own), index, from);
}

#else

void HideArgument(int argc, char** argv, std::size_t index, std::size_t from) {
    if (argv == nullptr || index >= static_cast<std::size_t>(argc) || argv[index] == nullptr) return;
    const std::size_t n = std::strlen(argv[index]);
    if (from < n) std::memset(argv[index] + from, 0, n - from);
}

#endif

}  // namespace sorvik::os
