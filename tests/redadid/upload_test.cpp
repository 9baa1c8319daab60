// Local files an upload must refuse, or must not read past its limit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The file is read once, before the connection: it grows past the limit
// while the connection is made (it is the known-hosts store, and the first
// contact adds a line), and what is sent is what was read.
TEST_F(UploadTest, FileIsReadOnceBeforeTheConnection) {
    SshServer server;
    const std::string path = dir.Path("known_hosts.cfg");
    std::string before;
    {
        const std::string comment = "#" + std::string(98, '-') + "\n";
        for (int i = 0; i < 1023; ++i) before += comment;
        before += "#" + std::string(48, '-') + "\n";  // 102350 bytes; a host key line is longer than 50
        std::ofstream(path, std::ios::binary) << before;
    }
    LogCapture logs;
    core::Status st = RunSCP(optionsFor(server), path, env(path));
    EXPECT_FALSE(st) << st->message;
    ASSERT_GE(std::filesystem::file_size(path), 102400u);
    auto conns = server.Connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].input, before);
    EXPECT_EQ(conns[0].command, "scp-config known_hosts.cfg");
}

// A file whose status can be read but whose content cannot costs no login:
// the open fails before any connection, with the system's reason.
TEST_F(UploadTest, UnreadableFileIsRefusedBeforeConnecting) {
    namespace fs = std::filesystem;
    SshServer server;
    fs::permissions(dir.Path(""), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string path = dir.Path("secret.cfg");
    std::ofstream(path) << "maxVisits = 1\n";
    fs::permissions(path, fs::perms::none);
    LogCapture logs;
    core::Status st;
    {
        // Root reads any file: the check runs as nobody then.
        const bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(seteuid(65534), 0);
        }
        st = RunSCP(optionsFor(server), path, env(dir.Path("known_hosts")));
        if (root) {
            ASSERT_EQ(seteuid(0), 0);
        }
    }
    ASSERT_TRUE(st);
    EXPECT_EQ(st->message, "open " + path + ": Permission denied");
    EXPECT_EQ(logs.Text().substr(PrefixLength), "ERROR cannot open file: " + path + "\n");
    EXPECT_EQ(server.Connections().size(), 0u);
}

}  // namespace
}  // namespace sorvik::redadid
