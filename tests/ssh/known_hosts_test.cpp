/*
 * Checks how known_hosts text is judged, extended and used to order key types, working on strings
 * in memory so that neither a file nor a server is needed. Layouts from a table are parsed one by
 * one and asked about two keys of the same type. Where a layout leaves a host unnamed, it is then
 * grown by the line made for that host and parsed again, so the writer is tested against the
 * reader. Smaller tests pin the pieces this rests on: the spelling of a name with its port, the
 * matching of one host field, and the order of key types in the handshake.
 */
#include "ssh/known_hosts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ssh/handles.hpp"
#include "ssh/host_key.hpp"

namespace sorvik::ssh {
namespace {

// Keys made with `ssh-keygen -t ed25519` (A, B) and `-t ecdsa` (C).
const std::string KeyA = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIABoRLORLpbl5vkkza53OYxFXPOkvPDziQWS4/SEegC1";
const std::string KeyB = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAaOOJRmTMXAhtKUofctqhlG1p5ZHjP6QzPh9tAEsj/F";
const std::string KeyC =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBIESLfqE1ot54us7LCH96t5nro67LCTX/"
    "Fe0os9KF+w9+wjUMXartrxscn5oWYFgeJn4/Ni+2PJpGqXVRTx9Ix8=";

// `ssh-keygen -H` over "[127.0.0.1]:2222 KeyA", "sorvik.example KeyA" and
// "sorvik.example KeyC".
const std::string HashedA2222 = "|1|Dn2p5t+lBLCPSMIoHHppQXHcVRI=|3fUmvppN0cOeVAACDf4HifROVdI= " + KeyA;
const std::string HashedAExample = "|1|FC25UtFbV33rQkyKaTbkAVIk3ow=|6TqBSQuEllG8zDq6qyJdGdOI3ig= " + KeyA;
const std::string HashedCExample = "|1|snYHb/QBPd/idLjwVqqLIIYEi2I=|WCUMDAqLNcbmVtgtxZ5ayfFUD10= " + KeyC;

// Splits at the first blank: the word before it picks the key type and the rest is taken as the
// base64 body, so a line with a host name in front would not import. A failed import marks the
// test as failed but does not stop the caller.
KeyHandle keyOf(const std::string& line) {
    const std::size_t blank = line.find(' ');
    ssh_key raw = nullptr;
    EXPECT_EQ(ssh_pki_import_pubkey_base64(line.c_str() + blank + 1,
                                           ssh_key_type_from_name(line.substr(0, blank).c_str()), &raw),
              SSH_OK);
    return KeyHandle(raw);
}

// Words instead of enum values make a failed comparison readable. Without a default label, a
// compiler that checks switches can point out an enumerator added later.
const char* nameOf(HostKeyMatch m) {
    switch (m) {
    case HostKeyMatch::Unknown: return "unknown";
    case HostKeyMatch::Known: return "known";
    case HostKeyMatch::Changed: return "changed";
    case HostKeyMatch::Revoked: return "revoked";
    }
    return "?";
}

// Both names already have the form KnownHostsName gives: brackets and port for 2222, a bare
// lower-case name for port 22. Check takes that form, not host and port apart.
const std::string Host = "[127.0.0.1]:2222";
const std::string Port22Host = "sorvik.example";
const std::string Long(10000, 'x');
// Built by count, because appending the literal "\0" would stop at its terminator and add nothing.
const std::string Nul(1, '\0');

// One file layout, whose line for the host holds key A: what the file
// says of key A and of key B, and, for a host it does not name, that a
// recorded key reads back once.
struct Case {
    const char* layout;
    std::string text;
    std::string host = Host;
    HostKeyMatch keyA = HostKeyMatch::Known;
    HostKeyMatch keyB = HostKeyMatch::Changed;
    // Must be out of reach of the row's patterns: the row with *.example uses absent.test, since
    // absent.example would already be named there.
    std::string absent = "absent.example";  // empty: every name is named
};

const Case cases[] = {
    {"plain, LF", Host + " " + KeyA + "\n"},
    {"as libssh and earlier runs wrote it", "[127.0.0.1]:2221 " + KeyB + "\n" + Host + " " + KeyA + "\n"},
    {"CR LF, as Notepad saves", "# from Notepad\r\nother.example " + KeyB + "\r\n" + Host + " " + KeyA + "\r\n"},
    {"CR LF, last line without its end", "other.example " + KeyB + "\r\n" + Host + " " + KeyA},
    {"LF, last line without its end", "other.example " + KeyB + "\n" + Host + " " + KeyA},
    {"indented, blanks and tabs", " \t " + Host + "\t \t" + KeyA.substr(0, 11) + "\t" + KeyA.substr(12) + " \t\n"},
    {"comment after the key", Host + " " + KeyA + " alice@laptop\n"},
    {"blank lines and comments", "\n   \n\t\n# " + Host + " " + KeyB + "\n  # x\n" + Host + " " + KeyA + "\n\n"},
    {"after a line of 10000 bytes", "other.example " + KeyB + " " + Long + "\n" + Host + " " + KeyA + "\n"},
    {"after a line of 10000 bytes, CR LF", Long + "\r\n" + Host + " " + KeyA + "\r\n"},
    {"after a line holding a NUL", Host + " " + KeyB + Nul + "\n" + Host + " " + KeyA + "\n"},
    {"after a bad key", Host + " ssh-ed25519 AAAAnotakey\n" + Host + " ssh-nokey AAAA\n" + Host + " " + KeyA + "\n"},
    {"after an unknown marker", "@future " + Host + " " + KeyB + "\n" + Host + " " + KeyA + "\n"},
    {"in a comma list", "other.example,10.1.2.3," + Host + " " + KeyA + "\n"},
    {"by a pattern with ? and *", "[127.0.0.?]:22*,*.example " + KeyA + "\n", Host, HostKeyMatch::Known,
     HostKeyMatch::Changed, "absent.test"},
    {"by * after a negation of another", "!other.example,* " + KeyA + "\n", Host, HostKeyMatch::Known,
     HostKeyMatch::Changed, ""},
    {"negated on a line of another key", "[127.0.0.1]:*,!" + Host + " " + KeyB + "\n" + Host + " " + KeyA + "\n"},
    {"hashed by ssh-keygen -H", HashedA2222 + "\n"},
    {"hashed, CR LF", "other.example " + KeyB + "\r\n" + HashedA2222 + "\r\n"},
    {"port 22 as a bare name, hashed", HashedAExample + "\n", Port22Host},
    {"port 22 as a bare name", "SORVIK.Example " + KeyA + "\n", Port22Host},
    {"beside a key of another type", Host + " " + KeyC + "\n" + Host + " " + KeyA + "\n"},
    {"beside a hashed key of another type", HashedCExample + "\n" + HashedAExample + "\n", Port22Host},
    {"only a key of another type", Host + " " + KeyC + "\n", Host, HostKeyMatch::Changed},
    {"@revoked key B beside key A", "@revoked [127.0.0.1]:* " + KeyB + "\n" + Host + " " + KeyA + "\n", Host,
     HostKeyMatch::Known, HostKeyMatch::Revoked, "absent.example"},
    {"@revoked key A, tab-separated", Host + " " + KeyA + "\r\n@revoked\t" + Host + "\t" + KeyA + "\r\n", Host,
     HostKeyMatch::Revoked},
    {"@revoked for another host", "@revoked other.example " + KeyA + "\n" + Host + " " + KeyA + "\n"},
    {"@cert-authority for the host", "@cert-authority *.sorvik.test," + Host + " " + KeyC + "\n", Host,
     HostKeyMatch::Changed},
    {"@cert-authority beside the key", "@cert-authority " + Host + " " + KeyC + "\n" + Host + " " + KeyA + "\n"},
};

TEST(KnownHosts, FileLayouts) {
    const KeyHandle a = keyOf(KeyA), b = keyOf(KeyB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const KnownHosts file(c.text);
        EXPECT_STREQ(nameOf(file.Check(c.host, a.get()).match), nameOf(c.keyA));
        EXPECT_STREQ(nameOf(file.Check(c.host, b.get()).match), nameOf(c.keyB));
        if (c.absent.empty()) continue;

        // Asserted, because the appended line proves something only if the host was unknown
        // before.
        ASSERT_STREQ(nameOf(file.Check(c.absent, a.get()).match), "unknown");
        // Joined as an append to the file would join it: where the text lacks a final line end,
        // the returned piece has to begin with one, or the new entry would run into the last line.
        const std::string recorded = c.text + file.LineToAppend(c.absent, a.get());
        const KnownHosts after(recorded);
        EXPECT_STREQ(nameOf(after.Check(c.absent, a.get()).match), "known") << "the second run is quiet";
        EXPECT_STREQ(nameOf(after.Check(c.absent, b.get()).match), "changed");
        EXPECT_STREQ(nameOf(after.Check(c.host, a.get()).match), nameOf(c.keyA)) << "the other lines still count";
        EXPECT_STREQ(nameOf(after.Check(c.host, b.get()).match), nameOf(c.keyB));
        EXPECT_EQ(recorded.back(), '\n');
        const bool crlf = c.text.find("\r\n") != std::string::npos;
        if (crlf) {
            // Starts at the old end, so only added bytes are judged. i - 1 cannot wrap, as text
            // holding CR LF has at least two bytes.
            for (std::size_t i = c.text.size(); i < recorded.size(); ++i)
                EXPECT_TRUE(recorded[i] != '\n' || recorded[i - 1] == '\r') << "CR LF kept";
        } else {
            EXPECT_EQ(recorded.find('\r', c.text.size()), std::string::npos);
        }
        EXPECT_EQ(recorded.substr(recorded.rfind(c.absent)), c.absent + " " + KeyA + (crlf ? "\r\n" : "\n"))
            << "one line of its own";
    }
}

TEST(KnownHosts, NamesForAPort) {
    EXPECT_EQ(KnownHostsName("Sorvik.Example", 22), "sorvik.example");
    EXPECT_EQ(KnownHostsName("127.0.0.1", 2222), "[127.0.0.1]:2222");
    EXPECT_EQ(KnownHostsName("::1", 2222), "[::1]:2222");
}

TEST(KnownHosts, HostFields) {
    struct Check {
        const char* field;
        const char* name;
        bool named;
    } const checks[] = {
        {"a.example", "a.example", true},
        {"A.EXAMPLE", "a.example", true},
        {"a.example", "b.example", false},
        {"*", "anything", true},
        {"*.example", "example", false},
        {"a?.example", "ab.example", true},
        {"a?.example", "a.example", false},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b", "xxaxxbxx", false},
        {"!a.example", "a.example", false},
        {"!a.example", "b.example", false},
        {"*,!a.example", "a.example", false},
        {"!a.example,*", "b.example", true},
        {"[127.0.0.1]:2222", "127.0.0.1", false},
        {"127.0.0.1", "[127.0.0.1]:2222", false},
        {"|1|Dn2p5t+lBLCPSMIoHHppQXHcVRI=|3fUmvppN0cOeVAACDf4HifROVdI=", "[127.0.0.1]:2222", true},
        {"|1|Dn2p5t+lBLCPSMIoHHppQXHcVRI=|3fUmvppN0cOeVAACDf4HifROVdI=", "[127.0.0.1]:2223", false},
        {"|1|Dn2p5t+lBLCPSMIoHHppQXHcVRI=|3fUmvppN0cOeVAACDf4HifROVdJ=", "[127.0.0.1]:2222", false},
        {"|1|Dn2p5t+lBLCPSMIo|3fUmvppN0cOeVAACDf4HifROVdI=", "[127.0.0.1]:2222", false},
        {"|1|||", "", false},
        {"|1|", "", false},
    };
    for (const Check& c : checks) EXPECT_EQ(HostFieldNames(c.field, c.name), c.named) << c.field << " " << c.name;
}

TEST(KnownHosts, KnownKeyTypesComeFirstInTheHandshake) {
    // The @revoked * line names the host as well, yet ssh-ed25519 is listed once, and the ecdsa
    // type stays first as in the text.
    const KnownHosts file(HashedCExample + "\r\n" + HashedAExample + "\r\n@revoked * " + KeyB + "\n");
    const std::vector<std::string> types = file.KeyTypesFor(Port22Host);
    EXPECT_EQ(types, (std::vector<std::string>{"ecdsa-sha2-nistp256", "ssh-ed25519"}));
    const std::string offered = "ecdsa-sha2-nistp384,rsa-sha2-512,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256";
    // Known types move to the front in the order of the offer, not of the list passed in:
    // ecdsa-sha2-nistp256 leads that list but follows ssh-ed25519 here.
    EXPECT_EQ(PreferKnownKeyTypes(offered, types),
              "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,rsa-sha2-512,ssh-rsa");
    // An RSA key can also sign with rsa-sha2-512, so a recorded ssh-rsa pulls both names forward;
    // moving ssh-rsa alone would put the SHA-1 signature first.
    EXPECT_EQ(PreferKnownKeyTypes(offered, {"ssh-rsa"}),
              "rsa-sha2-512,ssh-rsa,ecdsa-sha2-nistp384,ssh-ed25519,ecdsa-sha2-nistp256");
    EXPECT_EQ(PreferKnownKeyTypes(offered, {}), offered);
    EXPECT_EQ(PreferKnownKeyTypes("", types), "");
}

}  // namespace
}  // namespace sorvik::ssh
