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

// Makes a new Ed25519 key on each call and returns its type and base64 without a host, so it
// differs from the key the server shows. The handles take over what libssh allocated; b64 can
// still be read in the return statement because owned is destroyed only after the result has been
// built.
std::string otherKeyLine() {
    ssh_key raw = nullptr;
    EXPECT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
    KeyHandle key(raw);
    char* b64 = nullptr;
    EXPECT_EQ(ssh_pki_export_pubkey_base64(key.get(), &b64), SSH_OK);
    CharHandle owned(b64);
    return std::string("ssh-ed25519 ") + b64;
}

// Binary mode keeps CR, LF and NUL bytes as they are, so the comparison before and after a run is
// byte for byte. A file that cannot be opened reads as an empty string.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file. The temporary stream is closed at the end of the statement, so
// ssh-keygen and Dial find the full text.
void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// ASCII text in UTF-16 LE after its byte-order mark, as Notepad's
// "Unicode" and PowerShell 5.1's `>` write it.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    // The braces pick the constructor that takes a list of characters, so "a" becomes the two
    // bytes 61 00; with parentheses the first argument would be a count.
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// Connects and RecordedOnce end in a login, the other values in a refusal worded by refusal().
// RecordedOnce is the one value under which the file may change.
enum class Want { Connects, Changed, Revoked, RecordedOnce, CertAuthority, Unreadable, OtherEncoding };

struct Case {
    const char* layout;
    // The file before the run, from the host's name, its key and another.
    std::string (*text)(const std::string& host, const std::string& key, const std::string& other);
    bool hashWithSshKeygen;
    Want want;
    int line = 0;  // the line a refusal names
};

// What a refusal says after "ssh: handshake failed: ".
std::string refusal(const Case& c, const std::string& where, const std::string& path) {
    // Only the CertAuthority and Unreadable wordings use this, so the rows for other outcomes
    // leave line at 0.
    const std::string line = ", line " + std::to_string(c.line);
    switch (c.want) {
    // Changed and Revoked stop at the opening bracket. What follows describes the key and is not
    // compared; the test looks for the later part that names the file on its own.
    case Want::Changed: return "host key for " + where + " has changed (now ";
    case Want::Revoked: return "host key for " + where + " (";
    case Want::CertAuthority:
        return ") cannot be checked: " + path + line +
               ", names the host in a @cert-authority line, and this program checks no host certificates";
    case Want::Unreadable: return ") cannot be checked: " + path + line + ", names the host but cannot be read";
    case Want::OtherEncoding:
        return "cannot check the host key of " + where + " against " + path + ": it is in UTF-16 LE, not UTF-8";
    // Connects and RecordedOnce do not get here, since the test asks for a wording only when the
    // dial must fail.
    default: return "?";
    }
}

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
    {"UTF-8 byte-order mark, the same key",
     [](auto& h, auto& k, auto&) { return "\xEF\xBB\xBF" + h + " " + k + "\r\n"; }, false, Want::Connects},
    {"UTF-8 byte-order mark, another key",
     [](auto& h, auto&, auto& o) { return "\xEF\xBB\xBF" + h + " " + o + "\r\n"; }, false, Want::Changed},
    {"absent, UTF-8 byte-order mark", [](auto&, auto&, auto& o) { return "\xEF\xBB\xBFx.example " + o + "\r\n"; },
     false, Want::RecordedOnce},
    {"UTF-16 LE, the same key", [](auto& h, auto& k, auto&) { return utf16le(h + " " + k + "\r\n"); }, false,
     Want::OtherEncoding},
    {"UTF-16 LE, absent", [](auto&, auto&, auto& o) { return utf16le("x.example " + o + "\r\n"); }, false,
     Want::OtherEncoding},
    {"a cut line alone",
     [](auto& h, auto& k, auto&) { return "x.example " + k + "\n" + h + " " + k.substr(0, 40) + "\n"; }, false,
     Want::Unreadable, 2},
    {"a key of an unknown type alone",
     [](auto& h, auto& k, auto&) { return h + " ssh-future " + k.substr(k.find(' ') + 1) + "\n"; }, false,
     Want::Unreadable, 1},
    {"a cut line beside the same key",
     [](auto& h, auto& k, auto&) { return h + " " + k.substr(0, 40) + "\n" + h + " " + k + "\n"; }, false,
     Want::Connects},
    {"hashed by ssh-keygen -H, cut",
     [](auto& h, auto& k, auto&) { return "# hashed\n" + h + " " + k + "\n"; }, true, Want::Unreadable, 2},
    {"@cert-authority for the host", [](auto&, auto&, auto& o) { return "@cert-authority [127.0.0.1]:* " + o + "\n"; },
     false, Want::CertAuthority, 1},
    {"@cert-authority beside the same key",
     [](auto& h, auto& k, auto& o) { return "@cert-authority [127.0.0.1]:* " + o + "\n" + h + " " + k + "\n"; },
     false, Want::Connects},
};

TEST(HostKeyFiles, RefuseOrConnectOrRecordOnce) {
    testsupport::TempDir dir;
    const std::string other = otherKeyLine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        SshServer server;
        // Messages give the address as host:port, while known_hosts puts the host in brackets when
        // the port is not 22; both forms are needed to build the file and to check the refusal.
        const std::string where = "127.0.0.1:" + std::to_string(server.Port());
        const std::string name = "[127.0.0.1]:" + std::to_string(server.Port());
        const std::string path = dir.Path("known_hosts");
        write(path, c.text(name, server.HostKeyLine(), other));
        if (c.hashWithSshKeygen) {
            // Looking for "|1|" proves that the names were really hashed, so a row cannot pass on
            // a plain name.
            ASSERT_EQ(std::system(("ssh-keygen -q -H -f '" + path + "' >/dev/null 2>&1").c_str()), 0);
            ASSERT_NE(contentOf(path).find("|1|"), std::string::npos);
            if (c.want == Want::Unreadable) {
                const std::string hashed = contentOf(path);
                // The last 20 bytes are the newline and 19 characters of the entry, and the
                // newline is put back. The cut comes after the hashing because ssh-keygen needs a
                // valid line to hash.
                write(path, hashed.substr(0, hashed.size() - 20) + "\n");
            }
        }
        // Taken after hashing and cutting, so it holds exactly what the client will find.
        const std::string before = contentOf(path);

        Settings s = StandInSettings(server, {}, dir);
        // Counts over both runs, which is how a second recording would show.
        int recorded = 0;
        s.keyRecorded = [&](const RecordedHostKey&) { ++recorded; };
        // The second run meets whatever the first left behind: a recorded key must now be known,
        // and a refused one must be refused again.
        for (int run = 0; run < 2; ++run) {
            DialResult d = Dial(s);
            const bool connects = c.want == Want::Connects || c.want == Want::RecordedOnce;
            ASSERT_EQ(!d.error, connects) << (d.error ? d.error->message : "connected");
            if (!connects) {
                const std::string& msg = d.error->message;
                const std::string head = "ssh: handshake failed: ";
                // Searching backwards from position 0 can match only at the start, so this tests
                // for a prefix.
                EXPECT_EQ(msg.rfind(head, 0), 0u) << msg;
                EXPECT_NE(msg.find(refusal(c, where, path)), std::string::npos) << msg;
                if (c.want == Want::Changed || c.want == Want::Revoked) {
                    const char* tail = c.want == Want::Changed ? " and does not match " : ") is marked @revoked in ";
                    EXPECT_NE(msg.find(tail + path), std::string::npos) << msg;
                }
                // The host key is checked before authentication, so a refused server must not have
                // seen a single login attempt in either run.
                for (const auto& seen : server.Connections())
                    EXPECT_TRUE(seen.authMethods.empty()) << "no password sent";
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
        // An unfinished last line is closed first, or the new entry would run into it. In the row
        // "absent, CR LF, last line without its end" this adds "\r\n" before the entry, which ends
        // in "\r\n" too. back() needs a text that is not empty, as each row provides.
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
    // A folder in the file's place cannot be read as a file even by root, whom permission bits
    // would not stop.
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
