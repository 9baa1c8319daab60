// with-profile FOLDER PROGRAM [ARGS...]
//
// Runs PROGRAM with USERPROFILE set to FOLDER (empty: set and empty;
// ":unset": removed, as a GUI that cleans the environment starts it), on
// the same standard handles, and exits with its status. Wine sets
// USERPROFILE itself from its prefix, so a test cannot pass another one
// through the environment.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

// One word of a command line, quoted the way CommandLineToArgvW reads it.
std::wstring quoted(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3) {
        std::fprintf(stderr, "usage: with-profile FOLDER PROGRAM [ARGS...]\n");
        return 2;
    }
    const std::wstring folder = argv[1];
    SetEnvironmentVariableW(L"USERPROFILE", folder == L":unset" ? nullptr : folder.c_str());
    std::wstring line;
    for (int i = 2; i < argc; ++i) line += (i > 2 ? L" " : L"") + quoted(argv[i]);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "with-profile: cannot start the program (error %lu)\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(status);
}
