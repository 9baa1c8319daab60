// sorvik.exe started with quoted command lines, read back from its process
// block as Process Explorer reads it: the password is gone, every other
// word is as the system splits it (CommandLineToArgvW, wine's own here).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_line_words.hpp"

namespace {

using sorvik::testsupport::CommandLineWords;

// The build's path, as wine names it.
std::wstring program() {
    std::string path = SORVIK_EXE;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    std::wstring out(path.begin(), path.end());
    for (wchar_t& c : out)
        if (c == L'/') c = L'\\';
    return out;
}

struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

struct Listener {
    SOCKET s = INVALID_SOCKET;
    ~Listener() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

// What another process sees: the command line up to its length, and the
// whole buffer behind it.
struct SeenLine {
    std::wstring line, block;
};

bool readBack(HANDLE process, SeenLine& seen) {
    PROCESS_BASIC_INFORMATION info{};
    ULONG got = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, &got) != 0) return false;
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS params{};
    if (!ReadProcessMemory(process, info.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(process, peb.ProcessParameters, &params, sizeof params, nullptr))
        return false;
    const UNICODE_STRING& cmd = params.CommandLine;
    seen.block.assign(cmd.MaximumLength / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process, cmd.Buffer, seen.block.data(), seen.block.size() * sizeof(wchar_t), nullptr))
        return false;
    seen.line = seen.block.substr(0, cmd.Length / sizeof(wchar_t));
    return true;
}

// Starts sorvik.exe with `tail` after its name and a world URL that
// accepts the connection but never answers; once the connection comes,
// the options are read and the password wiped, and the line is read back.
::testing::AssertionResult runAndReadBack(const std::wstring& tail, std::wstring& line, SeenLine& seen) {
    Listener l;
    l.s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (l.s == INVALID_SOCKET || bind(l.s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(l.s, 1) != 0 || getsockname(l.s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return ::testing::AssertionFailure() << "no listener";
    const std::wstring world = L"https://127.0.0.1:" + std::to_wstring(ntohs(addr.sin_port)) + L"/world.json";
    line = L"\"" + program() + L"\" -w " + world + L" " + tail;

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle null;
    null.h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = null.h;
    PROCESS_INFORMATION pi{};
    std::wstring mutableLine = line;
    if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return ::testing::AssertionFailure() << "cannot start sorvik.exe (error " << GetLastError() << ")";
    Handle process, thread;
    process.h = pi.hProcess;
    thread.h = pi.hThread;

    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(l.s, &ready);
    timeval limit{60, 0};
    const bool connected = select(0, &ready, nullptr, nullptr, &limit) == 1;
    const bool read = connected && readBack(process.h, seen);
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, 10000);
    if (!connected) return ::testing::AssertionFailure() << "sorvik.exe never asked for the world document";
    if (!read) return ::testing::AssertionFailure() << "cannot read the process block";
    return ::testing::AssertionSuccess();
}

class PasswordWipe : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA d;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
        // The world request goes straight to the listener.
        SetEnvironmentVariableW(L"HTTPS_PROXY", nullptr);
        SetEnvironmentVariableW(L"https_proxy", nullptr);
        SetEnvironmentVariableW(L"ALL_PROXY", nullptr);
        SetEnvironmentVariableW(L"all_proxy", nullptr);
    }
    void TearDown() override { WSACleanup(); }
};

// The words the system reads from each line, and the same words with the
// password's value taken out, as the wipe must leave them.
TEST_F(PasswordWipe, ProcessBlockKeepsEveryWordButThePassword) {
    struct Case {
        const char* name;
        std::wstring tail;
        std::vector<std::wstring> words;  // after the program and "-w URL"
        std::vector<std::wstring> after;  // the same, wiped
        std::vector<std::wstring> secret;  // none of these may remain
    };
    const std::vector<std::wstring> base = {L"-p", L"colab", L"-u", L"me"};
    auto with = [&](std::vector<std::wstring> tail) {
        std::vector<std::wstring> w = base;
        w.insert(w.end(), tail.begin(), tail.end());
        return w;
    };
    const Case cases[] = {
        {"\"\" inside quotes closes them, before the options", L"\"x\"\"y z\"\"\" -p colab -u me --password secret",
         {L"x\"y", L"z\"", L"-p", L"colab", L"-u", L"me", L"--password", L"secret"},
         {L"x\"y", L"z\"", L"-p", L"colab", L"-u", L"me", L"--password"}, {L"secret"}},
        {"\"\" inside the password's quotes", L"-p colab -u me --password \"abc\"\"def ghi\"",
         with({L"--password", L"abc\"def", L"ghi"}), with({L"--password", L"ghi"}), {L"abc", L"def"}},
        {"\"\" outside quotes is nothing", L"-p colab -u me --password Kq\"\"Zv\"\"\"Wy",
         with({L"--password", L"KqZv\"Wy"}), with({L"--password"}), {L"Kq", L"Zv", L"Wy"}},
        {"2n backslashes before a quote", L"-p colab -u me --password \"se\\\\\\\\\"cr et last",
         with({L"--password", L"se\\\\cr", L"et", L"last"}), with({L"--password", L"et", L"last"}), {L"se", L"cr"}},
        {"2n+1 backslashes before a quote", L"-p colab -u me --password \"se\\\\\\\"cr et\" last",
         with({L"--password", L"se\\\"cr et", L"last"}), with({L"--password", L"last"}), {L"se", L"cr"}},
        {"backslashes before no quote, and a trailing one", L"-p colab -u me --password a\\\\b\\ \"end\\\\\"",
         with({L"--password", L"a\\\\b\\", L"end\\"}), with({L"--password", L"end\\"}), {L"a\\\\b"}},
        {"attached value in quotes", L"\"--password=s3 cr\" -p colab -u me",
         {L"--password=s3 cr", L"-p", L"colab", L"-u", L"me"}, {L"--password=", L"-p", L"colab", L"-u", L"me"},
         {L"s3"}},
        {"slash style, attached, quotes opened inside", L"-p colab /password:\"Q7 x9\"z -u me",
         {L"-p", L"colab", L"/password:Q7 x9z", L"-u", L"me"}, {L"-p", L"colab", L"/password:", L"-u", L"me"},
         {L"Q7", L"x9"}},
        {"blanks and tabs, non-ASCII words and password", L"-p \"棋 盤\"\t-u  jöueur  --password \"pässwörd 秘密\"  é",
         {L"-p", L"棋 盤", L"-u", L"jöueur", L"--password", L"pässwörd 秘密", L"é"},
         {L"-p", L"棋 盤", L"-u", L"jöueur", L"--password", L"é"}, {L"pässwörd", L"秘密"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring line;
        SeenLine seen;
        // The system's own split of the line, program and world first.
        const std::vector<std::wstring> before = CommandLineWords(L"\"" + program() + L"\" -w URL " + c.tail);
        ASSERT_EQ(std::vector<std::wstring>(before.begin() + 3, before.end()), c.words);
        ASSERT_TRUE(runAndReadBack(c.tail, line, seen));
        std::vector<std::wstring> got = CommandLineWords(seen.line);
        ASSERT_GE(got.size(), 3u) << seen.line.size();
        EXPECT_EQ(got[0], program());
        EXPECT_EQ(std::vector<std::wstring>(got.begin() + 3, got.end()), c.after);
        for (const std::wstring& s : c.secret) EXPECT_EQ(seen.block.find(s), std::wstring::npos);
        // The block keeps its size: the password's length can still be told.
        EXPECT_GE(seen.block.size(), line.size());
    }
}

}  // namespace
