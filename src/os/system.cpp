#include "os/system.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <userenv.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace sorvik::os {

#ifdef _WIN32
namespace {

std::string toUtf8(const wchar_t* w) {
    // A length of -1 makes the count include the closing NUL: "é" gives 3, and the final resize
    // leaves its 2 bytes.
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

std::wstring toWide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// A folder below a drive's root or a share's: the root itself ("C:\\")
// or a relative path would put the user's files where every user, or
// the current folder, has them.
bool isProfileFolder(const std::string& folder) {
    const std::filesystem::path p = std::filesystem::u8path(folder);
    return p.is_absolute() && p.has_relative_path();
}

using KnownFolderText = core::CHandle<wchar_t, &CoTaskMemFree>;
using Token = core::CHandle<void, &CloseHandle>;

// The profile folder as the system knows it, for a process started with
// USERPROFILE cleared: the known folder, else the profile of the user the
// process runs as.
std::string systemProfileFolder() {
    PWSTR raw = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &raw);
    const KnownFolderText known(raw);
    if (found == S_OK && known && isProfileFolder(toUtf8(known.get()))) return toUtf8(known.get());
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return {};
    const Token token(rawToken);
    wchar_t folder[MAX_PATH + 1];
    DWORD size = MAX_PATH + 1;
    if (!GetUserProfileDirectoryW(token.get(), folder, &size)) return {};
    const std::string utf8 = toUtf8(folder);
    return isProfileFolder(utf8) ? utf8 : std::string();
}

}  // namespace
#endif

std::optional<FileStatus> StatPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(fs::u8path(path), ec);
    if (ec || !fs::exists(st)) return std::nullopt;
    FileStatus out;
    out.isDirectory = fs::is_directory(st);
    if (fs::is_regular_file(st)) {
        out.isRegular = true;
        auto size = fs::file_size(fs::u8path(path), ec);
        // The file can vanish between the two queries; the whole result is then dropped rather
        // than reporting size 0.
        if (ec) return std::nullopt;
        out.size = static_cast<std::int64_t>(size);
    }
    return out;
}

void ReturnFreeMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

std::tm LocalTime(std::time_t t) {
    std::tm out{};
#ifdef _WIN32
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

std::optional<std::string> GetEnv(const char* name) {
#ifdef _WIN32
    const wchar_t* v = _wgetenv(toWide(name).c_str());
    if (v == nullptr) return std::nullopt;
    return toUtf8(v);
#else
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
#endif
}

CommandLine CommandLineWords(int argc, char** argv) {
    CommandLine out;
#ifdef _WIN32
    int n = 0;
    if (wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n)) {
        // Word 0 is assigned to the program name, each later one to a freshly appended string:
        // "a.exe x y" gives a.exe and {x, y}.
        for (int i = 0; i < n; ++i) (i == 0 ? out.program : out.words.emplace_back()) = toUtf8(w[i]);
        LocalFree(w);
        return out;
    }
#endif
    // Windows gets here only when the split failed.
    if (argc > 0 && argv[0] != nullptr) out.program = argv[0];
    for (int i = 1; i < argc; ++i) out.words.emplace_back(argv[i]);
    return out;
}

File OpenForReading(const std::string& path) {
#ifdef _WIN32
    return File(_wfopen(toWide(path).c_str(), L"rb"));
#else
    return File(std::fopen(path.c_str(), "rb"));
#endif
}

std::string HomeDir() {
#ifdef _WIN32
    if (auto v = GetEnv("USERPROFILE"); v && isProfileFolder(*v)) return *v;
    return systemProfileFolder();
#else
    if (auto v = GetEnv("HOME"); v && !v->empty()) return *v;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return {};
#endif
}

}  // namespace sorvik::os
