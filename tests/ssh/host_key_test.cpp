// Host keys checked on real connections to the SSH stand-in, against
// known_hosts files laid out the way other tools leave them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/ssh/ssh_server.hpp"
#include "ssh/client.hpp"
#include "ssh/handles.hpp"
#include "support/memory_stream.hpp"
#include "support/temp_dir.hpp"
#include "stand_in_settings.hpp"

namespace sorvik::ssh {
namespace {

using fixtures::SshServer;

std::string otherKeyLine() {
    ssh_key raw = nullptr;
    EXPECT_EQ(ssh_pki_generate_key(SSH_KEYTYPE_ED25519, nullptr, &raw), SSH_OK);
    KeyHandle key(raw);
    char* b64 = nullptr;
    EXPECT_EQ(ssh_pki_export_pubkey_base64(key.get(), &b64), SSH_OK);
    CharHandle owned(b64);
    return std::string("ssh-ed25519 ") + b64;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

enum class Want { Connects, Changed, Revoked, RecordedOnce };

struct Case {
    const char* layout;
    // The file before the run, from the host's name, its key and another.
    std::string (*text)(const std::string& host, const std::string& key, const std::string& other);
    bool hashWithSshKeygen;
    Want want;
};

const Case cases[] = {
    {"CR LF, the same key", [](auto& h, auto& k, auto&) { return "# notes\r\n" + h + " " + k + "\r\n"; }, false,
     Want::Connects},
    {"CR LF, another key", [](auto& h, auto&, auto& o) { return "# notes\r\n" + h + " " + o + "\r\n"; }, false,
     Want::Changed},
    {"indented and tab-separated, another key",
     [](auto& h, auto&, auto& o) { return "\t " + h + "\t" + o.substr(0, 11) + "\t" + o.substr(12) + "\n"; },
     false, Want::Changed},
    {"after a line of 8192 bytes, another key",
     [](auto& h, auto&, auto& o) { return "x.example " + o + " " + std::string(8192, 'c') + "\n" + h + " " + o + "\n"; },
     false, Want::Changed},
    {"after a line holding a NUL, another key",
     [](auto& h, auto&, auto& o) { return "x.example " + o + std::string(1, '\0') + "\n" + h + " " + o + "\n"; },
     false, Want::Changed},
    {"hashed by ssh-keygen -H, the same key", [](auto& h, auto& k, auto&) { return h + " " + k + "\n"; }, true,
     Want::Connects},
    {"hashed by ssh-keygen -H, another key", [](auto& h, auto&, auto& o) { return h + " " + o + "\n"; }, true,
     Want::Changed},
    {"@revoked, the same key",
     [](auto& h, auto& k, auto&) { return h + " " + k + "\n@revoked [127.0.0.1]:* " + k + "\n"; }, false,
     Want::Revoked},
    {"absent, CR LF, last line without its end",
     [](auto&, auto&, auto& o) { return "# notes\r\nx.example " + o; }, false, Want::RecordedOnce},
    {"absent, hashed by ssh-keygen -H", [](auto&, auto&, auto& o) { return "x.example " + o + "\n"; }, true,
     Want::RecordedOnce},
};

TEST(HostKeyFiles, RefuseOrConnectOrRecordOnce) {
    testsupport::TempDir dir;
    const std::string other = otherKeyLine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        SshServer server;
        const std::string where = "127.0.0.1:" + std::to_string(server.Port());
        const std::string name = "[127.0.0.1]:" + std::to_string(server.Port());
        const std::string path = dir.Path("known_hosts");
        write(path, c.text(name, server.HostKeyLine(), other));
        if (c.hashWithSshKeygen) {
            ASSERT_EQ(std::system(("ssh-keygen -q -H -f '" + path + "' >/dev/null 2>&1").c_str()), 0);
            ASSERT_EQ(contentOf(path).rfind("|1|", 0), 0u);
        }
        const std::string before = contentOf(path);

        Settings s = StandInSettings(server, {}, dir);
        int recorded = 0;
        s.keyRecorded = [&](const RecordedHostKey&) { ++recorded; };
        for (int run = 0; run < 2; ++run) {
            DialResult d = Dial(s);
            const bool connects = c.want == Want::Connects || c.want == Want::RecordedOnce;
            ASSERT_EQ(!d.error, connects) << (d.error ? d.error->message : "connected");
            if (!connects) {
                const std::string& msg = d.error->message;
                const std::string head = "ssh: handshake failed: host key for " + where;
                EXPECT_EQ(msg.rfind(head, 0), 0u) << msg;
                const char* tail = c.want == Want::Changed
                                       ? " and does not match " : ") is marked @revoked in ";
                EXPECT_NE(msg.find(tail + path), std::string::npos) << msg;
                EXPECT_TRUE(server.Connections().back().authMethods.empty()) << "no password sent";
            } else {
                d.client->Close();
            }
        }
        const std::string after = contentOf(path);
        if (c.want != Want::RecordedOnce) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(recorded, 0);
            continue;
        }
        EXPECT_EQ(recorded, 1) << "told once, the second run is quiet";
        const bool crlf = before.find("\r\n") != std::string::npos;
        const std::string end = crlf ? "\r\n" : "\n";
        const std::string opened = before.back() == '\n' ? "" : end;
        EXPECT_EQ(after, before + opened + name + " " + server.HostKeyLine() + end);
    }
}

// A file that is there but cannot be read holds lines that cannot be
// checked: no login, rather than a first contact.
TEST(HostKeyFiles, UnreadableFileRefusesBeforeTheHandshake) {
    testsupport::TempDir dir;
    SshServer server;
    Settings s = StandInSettings(server, {}, dir);
    std::filesystem::create_directories(s.knownHostsPath);
    DialResult d = Dial(s);
    ASSERT_TRUE(d.error);
    const std::string head = "ssh: handshake failed: cannot check the host key of 127.0.0.1:" +
                             std::to_string(server.Port()) + " against " + s.knownHostsPath + ": it is a folder";
    EXPECT_EQ(d.error->message, head);
    for (const auto& c : server.Connections()) EXPECT_TRUE(c.authMethods.empty());
}

}  // namespace
}  // namespace sorvik::ssh
