#pragma once

// The words the system itself reads from a Windows command line
// (CommandLineToArgvW; link shell32).

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace sorvik::testsupport {

inline std::vector<std::wstring> CommandLineWords(const std::wstring& line) {
    int n = 0;
    std::vector<std::wstring> out;
    if (wchar_t** w = CommandLineToArgvW(line.c_str(), &n)) {
        out.assign(w, w + n);
        LocalFree(w);
    }
    return out;
}

}  // namespace sorvik::testsupport
#endif
