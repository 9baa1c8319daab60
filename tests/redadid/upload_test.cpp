// Local files an upload must refuse, or must not read past its limit.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fixtures/ssh/ssh_server.hpp"
#include "redadid/ssh.hpp"
#include "support/log_capture.hpp"
#include "support/memory_stream.hpp"
#include "support/temp_dir.hpp"

namespace sorvik::redadid {
namespace {

using fixtures::SshServer;
using testsupport::LogCapture;
using testsupport::TempDir;

constexpr std::size_t PrefixLength = 20;  // "YYYY/MM/DD HH:MM:SS "

std::string lastLine(const std::string& text) {
    const std::size_t from = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    const std::string line = from == std::string::npos ? text : text.substr(from + 1);
    return line.size() >= PrefixLength ? line.substr(PrefixLength) : line;
}

class UploadTest : public ::testing::Test {
protected:
    model::SSHOptions optionsFor(const SshServer& server) {
        return {"127.0.0.1", server.Port(), "player", "correct horse"};
    }
    RemoteEnv env(const std::string& knownHosts) {
        RemoteEnv e;
        e.input = &noInput;
        e.output = &out;
        e.errors = &err;
        e.knownHostsPath = knownHosts;
        return e;
    }

    TempDir dir;
    testsupport::StringReader noInput{""};
    testsupport::StringWriter out, err;
};

// Without a regular file there is no size to check: a FIFO would hang the
// open, /dev/zero would never end.
TEST_F(UploadTest, OnlyARegularFileIsSent) {
    namespace fs = std::filesystem;
    SshServer server;
    ASSERT_EQ(mkfifo(dir.Path("fifo.cfg").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.Path("zero.cfg"));
    fs::create_symlink("/dev/null", dir.Path("null.cfg"));
    for (const char* name : {"fifo.cfg", "zero.cfg", "null.cfg"}) {
        SCOPED_TRACE(name);
        LogCapture logs;
        core::Status st = RunSCP(optionsFor(server), dir.Path(name), env(dir.Path("known_hosts")));
        ASSERT_TRUE(st);
        EXPECT_EQ(st->message, "io_error");
        EXPECT_EQ(logs.Text().substr(PrefixLength), "ERROR cannot get file size: " + dir.Path(name) + "\n");
    }
    EXPECT_EQ(server.Connections().size(), 0u);
}

// The file passes the size check, then grows while the connection is made
// (it is the known-hosts store, and the first contact adds a line): the
// upload reads one byte past the limit, sends nothing and names the size.
TEST_F(UploadTest, FileThatGrowsAfterTheSizeCheck) {
    SshServer server;
    const std::string path = dir.Path("known_hosts.cfg");
    {
        std::ofstream f(path, std::ios::binary);
        const std::string comment = "#" + std::string(98, '-') + "\n";
        for (int i = 0; i < 1023; ++i) f << comment;
        f << "#" << std::string(48, '-') << "\n";  // 102350 bytes; a host key line is longer than 50
    }
    LogCapture logs;
    core::Status st = RunSCP(optionsFor(server), path, env(path));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->message, "file_too_large");
    const auto size = std::filesystem::file_size(path);
    ASSERT_GE(size, 102400u);
    EXPECT_EQ(lastLine(logs.Text()), "ERROR config file: " + path + " is too large: " + std::to_string(size) + "\n");
    auto conns = server.Connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_TRUE(conns[0].authenticated);
    EXPECT_EQ(conns[0].input, "");
    EXPECT_EQ(conns[0].command, "");
}

}  // namespace
}  // namespace sorvik::redadid
