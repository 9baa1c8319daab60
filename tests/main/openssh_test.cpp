// sorvik from the command line through a stock OpenSSH sshd on loopback,
// discovery through the HTTPS stand-in: the one-shot command, a game with
// compressed output, the algorithms a hardened server insists on, and the
// upload before a game, through Debian 12's sshd and OpenSSH 10's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/https/https_server.hpp"
#include "fixtures/openssh/openssh_server.hpp"
#include "program_runner.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;
using fixtures::OpenSshOptions;
using fixtures::OpenSshServer;
using testing::Game;
using testing::GnuGo;
using testing::Launch;
using testing::Outcome;

// A server setting and the key exchange its log then names.
struct KexCase {
    const char* name;
    std::vector<std::string> config;
    std::string agreed;
};

class AgainstOpenSsh : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = OpenSshServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        home = testing::FreshHome();
        documents = std::make_unique<fixtures::HTTPSServer>(fixtures::SharedPKI().IssueLocal({"bucket.localhost"}));
    }
    void TearDown() override {
        server.reset();
        if (!home.empty()) fs::remove_all(home);
    }

    // Starts sshd and points the discovery documents at it.
    ::testing::AssertionResult startServer(OpenSshOptions options = {}) {
        server = std::make_unique<OpenSshServer>(std::move(options));
        if (!server->Error().empty()) return ::testing::AssertionFailure() << server->Error();
        fixtures::ServeDiscovery(*documents, *server);
        return ::testing::AssertionSuccess();
    }

    // `password` empty: the user's own.
    Outcome run(std::vector<std::string> extra, const std::string& input = "", bool closeInput = true,
                const std::string& password = "") {
        Launch l;
        l.words = {"-w", documents->URL("/world.json"), "-p", "colab", "-u", server->User(), "--password",
                   password.empty() ? server->Password() : password};
        l.words.insert(l.words.end(), extra.begin(), extra.end());
        l.input = input;
        l.closeInput = closeInput;
        l.env = {{"SSL_CERT_FILE", fixtures::SharedPKI().CAFile()}, {"HOME", home.string()}, {"HTTPS_PROXY", ""},
                 {"https_proxy", ""}, {"HTTP_PROXY", ""}, {"http_proxy", ""}};
        Outcome r = testing::RunProgram(l);
        EXPECT_EQ(r.err.find(server->Password()), std::string::npos);
        return r;
    }

    // One query through the server `c` sets up; its log names `c.agreed`.
    void expectAgreed(const KexCase& c, bool openssh10) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startServer({.config = c.config, .openssh10 = openssh10}));
        Outcome r = run({"--cmd", "query-server"});
        EXPECT_EQ(r.status, 0) << r.err << server->Log();
        EXPECT_EQ(r.out, "server: ok\ngpu: none\n");
        EXPECT_TRUE(server->WaitForLog(c.agreed)) << server->Log();
    }

    fs::path home;
    std::unique_ptr<fixtures::HTTPSServer> documents;
    std::unique_ptr<OpenSshServer> server;
};

TEST_F(AgainstOpenSsh, QueryServer) {
    ASSERT_TRUE(startServer());
    Outcome r = run({"--cmd", "query-server"});
    EXPECT_EQ(r.status, 0) << r.err << server->Log();
    EXPECT_EQ(r.out, "server: ok\ngpu: none\n");
}

TEST_F(AgainstOpenSsh, GameWithCompressedOutput) {
    ASSERT_TRUE(startServer());
    const std::string want = testing::GnuGoAnswers(GnuGo, Game);
    ASSERT_NE(want.find("= GNU Go"), std::string::npos) << want;
    Outcome r = run({}, Game, /*closeInput=*/false);
    EXPECT_EQ(r.status, 0) << r.err << server->Log();
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(server->Commands(), std::vector<std::string>{"--compress --refresh-interval 30 --transmit-move-num 20"});
}

// Each method alone on the server: sorvik offers it (after what it prefers)
// and the server's log shows it was the one agreed on.
TEST_F(AgainstOpenSsh, AlgorithmsAHardenedServerInsistsOn) {
    struct Case {
        std::string config, agreed;
    };
    const Case cases[] = {
        {"KexAlgorithms diffie-hellman-group14-sha256", "kex: algorithm: diffie-hellman-group14-sha256"},
        {"KexAlgorithms diffie-hellman-group16-sha512", "kex: algorithm: diffie-hellman-group16-sha512"},
        {"Ciphers aes256-gcm@openssh.com", "kex: client->server cipher: aes256-gcm@openssh.com"},
        {"KexAlgorithms diffie-hellman-group18-sha512", "kex: algorithm: diffie-hellman-group18-sha512"},
        {"KexAlgorithms diffie-hellman-group-exchange-sha256", "kex: algorithm: diffie-hellman-group-exchange-sha256"},
        // A MAC is agreed on only beside a cipher without one of its own.
        {"Ciphers aes128-ctr\nMACs hmac-sha2-512-etm@openssh.com",
         "kex: client->server cipher: aes128-ctr MAC: hmac-sha2-512-etm@openssh.com"},
        {"Ciphers aes128-ctr\nMACs hmac-sha2-512", "kex: client->server cipher: aes128-ctr MAC: hmac-sha2-512 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        ASSERT_TRUE(startServer({.config = {c.config}}));
        Outcome r = run({"--cmd", "query-server"});
        EXPECT_EQ(r.status, 0) << r.err << server->Log();
        EXPECT_EQ(r.out, "server: ok\ngpu: none\n");
        EXPECT_TRUE(server->WaitForLog(c.agreed)) << server->Log();
    }
}

// The post-quantum hybrids, agreed on with what sshd offers by default and
// with what hardening guides leave it: Debian 12's OpenSSH 9.2 (sntrup761
// only) and OpenSSH 10 (mlkem768 first).
TEST_F(AgainstOpenSsh, PostQuantumKeyExchangeWithDebian12) {
    const KexCase cases[] = {
        {"its default set", {}, "kex: algorithm: sntrup761x25519-sha512 "},
        {"sntrup761x25519 alone", {"KexAlgorithms sntrup761x25519-sha512"}, "kex: algorithm: sntrup761x25519-sha512 "},
        {"sntrup761x25519 alone, by its older name",
         {"KexAlgorithms sntrup761x25519-sha512@openssh.com"},
         "kex: algorithm: sntrup761x25519-sha512@openssh.com"},
    };
    for (const KexCase& c : cases) expectAgreed(c, false);
}

TEST_F(AgainstOpenSsh, PostQuantumKeyExchangeWithOpenSsh10) {
    if (OpenSshServer::OpenSsh10Root().empty())
        GTEST_SKIP() << "no OpenSSH 10 at hand (tests/fixtures/openssh/openssh10.sh, run by scripts/test.sh)";
    const KexCase cases[] = {
        {"its default set", {}, "kex: algorithm: mlkem768x25519-sha256"},
        {"the hardening guides' line alone",
         {"KexAlgorithms mlkem768x25519-sha256,sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com"},
         "kex: algorithm: mlkem768x25519-sha256"},
        {"sntrup761x25519 alone",
         {"KexAlgorithms sntrup761x25519-sha512"},
         "kex: algorithm: sntrup761x25519-sha512 "},
    };
    for (const KexCase& c : cases) expectAgreed(c, true);
}

// A common hardened form: no password method, the password asked for by
// PAM through keyboard-interactive.
TEST_F(AgainstOpenSsh, PasswordThroughPamKeyboardInteractive) {
    ASSERT_TRUE(startServer({.config = {"UsePAM yes", "PasswordAuthentication no", "KbdInteractiveAuthentication yes"}}));
    Outcome r = run({"--cmd", "query-server"});
    EXPECT_EQ(r.status, 0) << r.err << server->Log();
    EXPECT_EQ(r.out, "server: ok\ngpu: none\n");
    EXPECT_TRUE(server->WaitForLog("Accepted keyboard-interactive/pam for " + server->User())) << server->Log();

    Outcome refused = run({"--cmd", "query-server"}, "", true, "wrong");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("ssh: unable to authenticate, attempted methods [none keyboard-interactive], no "
                               "supported methods remain"),
              std::string::npos)
        << refused.err;
}

// Both methods offered (PAM behind each): a refused password is tried once
// more through keyboard-interactive, and no more.
TEST_F(AgainstOpenSsh, RefusedPasswordTriedOnceThroughKeyboardInteractive) {
    ASSERT_TRUE(startServer({.config = {"UsePAM yes", "PasswordAuthentication yes", "KbdInteractiveAuthentication yes"}}));
    Outcome refused = run({"--cmd", "query-server"}, "", true, "wrong");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("ssh: unable to authenticate, attempted methods [none password keyboard-interactive], "
                               "no supported methods remain"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(server->WaitForLog("Failed keyboard-interactive/pam for " + server->User())) << server->Log();
}

// A server with several host keys shows the one of the type already
// stored, even where another type is preferred: here the ed25519 key that
// ssh-keyscan wrote, in a CR LF file, beside sshd's ECDSA key.
TEST_F(AgainstOpenSsh, StoredKeyTypeIsTheOneAskedFor) {
    const fs::path ecdsa = home / "ecdsa_host_key";
    ASSERT_EQ(std::system(("ssh-keygen -q -t ecdsa -N '' -f '" + ecdsa.string() + "'").c_str()), 0);
    ASSERT_TRUE(startServer({.config = {"HostKey " + ecdsa.string()}}));
    fs::create_directories(home / ".ssh");
    const fs::path knownHosts = home / ".ssh" / "known_hosts";
    const std::string scan = "ssh-keyscan -t ed25519 -p " + std::to_string(server->Port()) +
                             " 127.0.0.1 2>/dev/null | sed 's/$/\r/' > '" + knownHosts.string() + "'";
    ASSERT_EQ(std::system(scan.c_str()), 0);
    std::ifstream in(knownHosts, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(before.find(" ssh-ed25519 "), std::string::npos) << before;

    Outcome r = run({"--cmd", "query-server"});
    EXPECT_EQ(r.status, 0) << r.err << server->Log();
    EXPECT_EQ(r.err.find("first contact"), std::string::npos) << r.err;
    std::ifstream again(knownHosts, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
}

// OpenSSH's sshd opens a session's window only when the command starts, so
// the file's bytes, written before the "exec", must wait for it.
TEST_F(AgainstOpenSsh, UploadThenGame) {
    ASSERT_TRUE(startServer());
    const fs::path dir = home / "dir";
    fs::create_directories(dir);
    const std::string config = "maxVisits = 400\nnumSearchThreads = 2\n";
    std::ofstream(dir / "analysis.cfg") << config;
    const std::string want = testing::GnuGoAnswers(GnuGo, Game);

    Outcome r = run({"--kata-local-config=" + (dir / "analysis.cfg").string(), "--kata-name", "katago"}, Game,
                    /*closeInput=*/false);
    EXPECT_EQ(r.status, 0) << r.err << server->Log();
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(server->Uploaded("analysis.cfg"), config);
    EXPECT_EQ(server->Commands(),
              std::vector<std::string>{"--name katago --custom-config analysis.cfg --compress --refresh-interval 30 "
                                       "--transmit-move-num 20"});
}

}  // namespace
}  // namespace sorvik
