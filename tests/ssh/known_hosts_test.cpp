/*
 * Tests the reading and matching of known_hosts text in memory, without a server or a file on
 * disk. Each layout is parsed, asked about two keys, then extended by the line offered for a host
 * it does not name and parsed again, which shows that a recorded key reads back and leaves the
 * older lines working. The other tests take single steps apart: the name for a port, the matching
 * of one host field, and the order of key types for the handshake. The keys are fixed because the
 * hashed lines and the expected results are built on them.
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
// B has the type of A, so it stands for a replaced key, while C below stands for a key of another
// type.
const std::string KeyB = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAaOOJRmTMXAhtKUofctqhlG1p5ZHjP6QzPh9tAEsj/F";
const std::string KeyC =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBIESLfqE1ot54us7LCH96t5nro67LCTX/"
    "Fe0os9KF+w9+wjUMXartrxscn5oWYFgeJn4/Ni+2PJpGqXVRTx9Ix8=";

// `ssh-keygen -H` over "[127.0.0.1]:2222 KeyA", "sorvik.example KeyA" and
// "sorvik.example KeyC".
const std::string HashedA2222 = "|1|Dn2p5t+lBLCPSMIoHHppQXHcVRI=|3fUmvppN0cOeVAACDf4HifROVdI= " + KeyA;
// A hashed field holds a salt and the HMAC-SHA1 of the name under that salt, both in base64. This
// line and the next name the same host with different salts, so their fields look unrelated and
// can be matched only by hashing the name again with each line's salt.
const std::string HashedAExample = "|1|FC25UtFbV33rQkyKaTbkAVIk3ow=|6TqBSQuEllG8zDq6qyJdGdOI3ig= " + KeyA;
const std::string HashedCExample = "|1|snYHb/QBPd/idLjwVqqLIIYEi2I=|WCUMDAqLNcbmVtgtxZ5ayfFUD10= " + KeyC;

// Everything after the first blank goes to libssh as base64, so the line must end with the key and
// carry no comment. For key A the blank is at 11 and the base64 starts at 12.
KeyHandle keyOf(const std::string& line) {
    const std::size_t blank = line.find(' ');
    ssh_key raw = nullptr;
    EXPECT_EQ(ssh_pki_import_pubkey_base64(line.c_str() + blank + 1,
                                           ssh_key_type_from_name(line.substr(0, blank).c_str()), &raw),
              SSH_OK);
    return KeyHandle(raw);
}

// Turns a result into a word, so that a failed EXPECT_STREQ prints readable text. The switch has
// no default, which lets a compiler warn about an enumerator that is not listed.
const char* nameOf(HostKeyMatch m) {
    switch (m) {
    case HostKeyMatch::Unknown: return "unknown";
    case HostKeyMatch::Known: return "known";
    case HostKeyMatch::Changed: return "changed";
    case HostKeyMatch::Revoked: return "revoked";
    case HostKeyMatch::CertAuthority: return "cert-authority";
    case HostKeyMatch::Unreadable: return "unreadable";
    case HostKeyMatch::OtherEncoding: return "other encoding";
    }
    return "?";
}

// With a port other than 22 the name is bracketed and carries the port; for port 22 it is the bare
// host name, as in the next constant.
const std::string Host = "[127.0.0.1]:2222";
const std::string Port22Host = "sorvik.example";
const std::string Long(10000, 'x');
// Built from a count and a character, because a string made from the literal "\0" would be empty.
const std::string Nul(1, '\0');
const std::string Utf8Mark = "\xEF\xBB\xBF";
// Key A cut short, as a copy from a narrow terminal leaves it.
const std::string CutA = KeyA.substr(0, 40);

// ASCII text in UTF-16, with its byte-order mark or without.
std::string utf16(const std::string& ascii, bool littleEndian, bool mark) {
    // The letter "a" becomes 61 00 in little-endian order and 00 61 in big-endian order. Without a
    // mark only the zero bytes give the encoding away.
    std::string out = mark ? (littleEndian ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (char c : ascii) out += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

// One file layout, whose line for the host holds key A: what the file
// says of key A and of key B, and, for a host it does not name, that a
// recorded key reads back once (a file in UTF-16: that nothing is ever
// recorded in it).
struct Case {
    const char* layout;
    std::string text;
    std::string host = Host;
    // The defaults fit a file that holds key A for the host, so a row with just a layout and a
    // text already claims that A is known and B is a change.
    HostKeyMatch keyA = HostKeyMatch::Known;
    HostKeyMatch keyB = HostKeyMatch::Changed;
    // Must not match any pattern in the row's text: the row with "*.example" uses absent.test,
    // since absent.example would be named there.
    std::string absent = "absent.example";  // empty: every name is named
    std::size_t lineB = 0;                  // the line that decides for key B; 0: not checked
};

constexpr HostKeyMatch Unreadable = HostKeyMatch::Unreadable;
constexpr HostKeyMatch OtherEncoding = HostKeyMatch::OtherEncoding;

// Where several lines name the host, the rows fix which one decides: a @revoked line with the key
// asked about, then a plain line with that key, then a plain line with another key, then
// @cert-authority, and last a line that cannot be read. CutA keeps 28 base64 characters, or 21
// bytes; 19 of them are the type name and length fields, so 2 of the key's 32 bytes remain.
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
    {"@cert-authority for the host", "# CA\n@cert-authority *.sorvik.test," + Host + " " + KeyC + "\n", Host,
     HostKeyMatch::CertAuthority, HostKeyMatch::CertAuthority, "absent.example", 2},
    {"@cert-authority beside the key", "@cert-authority " + Host + " " + KeyC + "\n" + Host + " " + KeyA + "\n"},
    {"@cert-authority before a cut line", "@cert-authority * " + KeyC + "\n" + Host + " " + CutA + "\n", Host,
     HostKeyMatch::CertAuthority, HostKeyMatch::CertAuthority, "", 1},
    {"UTF-8 byte-order mark, as Notepad's UTF-8 with BOM", Utf8Mark + Host + " " + KeyA + "\r\n"},
    {"UTF-8 byte-order mark, hashed", Utf8Mark + HashedAExample + "\n", Port22Host},
    {"only a cut line", "other.example " + KeyB + "\n" + Host + " " + CutA + "\n", Host, Unreadable, Unreadable,
     "absent.example", 2},
    {"only a cut line, hashed", HashedAExample.substr(0, HashedAExample.size() - 20) + "\r\n", Port22Host,
     Unreadable, Unreadable, "absent.example", 1},
    {"only a key of an unknown type", Host + " ssh-future " + KeyA.substr(12) + "\n", Host, Unreadable, Unreadable,
     "absent.example", 1},
    {"only the host field", Host + "\n", Host, Unreadable, Unreadable, "absent.example", 1},
    {"only a line holding a NUL", Host + " " + KeyA + Nul + "\n", Host, Unreadable, Unreadable, "absent.example", 1},
    {"only an unknown marker", "@future " + Host + " " + KeyA + "\n", Host, Unreadable, Unreadable,
     "absent.example", 1},
    {"only a cut @revoked line", "@revoked " + Host + " " + CutA + "\n", Host, Unreadable, Unreadable,
     "absent.example", 1},
    {"a cut line beside the key", Host + " " + CutA + "\n" + Host + " " + KeyA + "\n"},
    {"a cut line beside another key", Host + " " + CutA + "\n" + Host + " " + KeyB + "\n", Host,
     HostKeyMatch::Changed, HostKeyMatch::Known},
    {"UTF-16 LE with its mark, as Notepad's Unicode", utf16(Host + " " + KeyA + "\r\n", true, true), Host,
     OtherEncoding, OtherEncoding},
    {"UTF-16 BE with its mark", utf16(Host + " " + KeyA + "\n", false, true), Host, OtherEncoding, OtherEncoding},
    {"UTF-16 LE without a mark", utf16(Host + " " + KeyA + "\n", true, false), Host, OtherEncoding, OtherEncoding},
};

TEST(KnownHosts, FileLayouts) {
    const KeyHandle a = keyOf(KeyA), b = keyOf(KeyB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const KnownHosts file(c.text);
        EXPECT_STREQ(nameOf(file.Check(c.host, a.get()).match), nameOf(c.keyA));
        EXPECT_STREQ(nameOf(file.Check(c.host, b.get()).match), nameOf(c.keyB));
        if (c.lineB != 0) {
            EXPECT_EQ(file.Check(c.host, b.get()).line, c.lineB);
        }
        // A file in UTF-16 gives this answer even for a host it does not name. Appending a UTF-8
        // line would mix two encodings in one file, so no line is offered and the checks on
        // recording are skipped.
        if (c.keyA == OtherEncoding) {
            EXPECT_STREQ(nameOf(file.Check(c.absent, a.get()).match), "other encoding");
            EXPECT_EQ(file.LineToAppend(c.absent, a.get()), "") << "nothing is appended";
            EXPECT_TRUE(file.KeyTypesFor(c.host).empty());
            continue;
        }
        if (c.absent.empty()) continue;

        // The checks below mean something only for a host the file does not name, so a failure
        // here ends the whole test, later rows included.
        ASSERT_STREQ(nameOf(file.Check(c.absent, a.get()).match), "unknown");
        // This is what the file would hold after the key was recorded: the old text unchanged,
        // with the offered line behind it.
        const std::string recorded = c.text + file.LineToAppend(c.absent, a.get());
        const KnownHosts after(recorded);
        EXPECT_STREQ(nameOf(after.Check(c.absent, a.get()).match), "known") << "the second run is quiet";
        EXPECT_STREQ(nameOf(after.Check(c.absent, b.get()).match), "changed");
        // Catches an entry glued to an unfinished last line. In "LF, last line without its end"
        // the text stops right after key A, and without a line end in between the new host name
        // would become part of that key's field.
        EXPECT_STREQ(nameOf(after.Check(c.host, a.get()).match), nameOf(c.keyA)) << "the other lines still count";
        EXPECT_STREQ(nameOf(after.Check(c.host, b.get()).match), nameOf(c.keyB));
        EXPECT_EQ(recorded.back(), '\n');
        const bool crlf = c.text.find("\r\n") != std::string::npos;
        if (crlf) {
            // Looks at the appended bytes only. recorded[i - 1] exists even at the first step,
            // because a text containing CR LF is not empty.
            for (std::size_t i = c.text.size(); i < recorded.size(); ++i)
                EXPECT_TRUE(recorded[i] != '\n' || recorded[i - 1] == '\r') << "CR LF kept";
        } else {
            EXPECT_EQ(recorded.find('\r', c.text.size()), std::string::npos);
        }
        // The last occurrence of the name starts the new entry, so the comparison runs to the end
        // of the text. It also shows that the name is written plainly, not hashed, and that no
        // comment follows the key.
        EXPECT_EQ(recorded.substr(recorded.rfind(c.absent)), c.absent + " " + KeyA + (crlf ? "\r\n" : "\n"))
            << "one line of its own";
    }
}

// Names are put in lower case and get brackets only when the port is not 22. The brackets keep the
// colons of an IPv6 address apart from the one before the port.
TEST(KnownHosts, NamesForAPort) {
    EXPECT_EQ(KnownHostsName("Sorvik.Example", 22), "sorvik.example");
    EXPECT_EQ(KnownHostsName("127.0.0.1", 2222), "[127.0.0.1]:2222");
    EXPECT_EQ(KnownHostsName("::1", 2222), "[::1]:2222");
}

// A field names a host when at least one pattern matches and no negated one does, in whatever
// order they stand. So "!a.example" alone names nobody, not even b.example, and "*,!a.example"
// leaves out a.example. A pattern must cover the whole name: "*a*b" fails on "xxaxxbxx" because of
// the "xx" after the b.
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
    // The hash ending in "J=" instead of "I=" differs only in the two spare bits of its last
    // base64 character, 9 against 8. A decoder that ignores those bits would get the same 20
    // bytes, yet the field must not match. Short or empty salts and hashes must fail to match as
    // well, even against an empty name.
    for (const Check& c : checks) EXPECT_EQ(HostFieldNames(c.field, c.name), c.named) << c.field << " " << c.name;
}

// A server may hold keys of several types, and one of a type the file lacks counts as changed, as
// the layout "only a key of another type" shows. Asking first for the types on file avoids that.
TEST(KnownHosts, KnownKeyTypesComeFirstInTheHandshake) {
    const KnownHosts file(HashedCExample + "\r\n" + HashedAExample + "\r\n@revoked * " + KeyB + "\n");
    const std::vector<std::string> types = file.KeyTypesFor(Port22Host);
    // The types come in file order, each once. The @revoked line matches this host too but adds no
    // entry for its key.
    EXPECT_EQ(types, (std::vector<std::string>{"ecdsa-sha2-nistp256", "ssh-ed25519"}));
    const std::string offered = "ecdsa-sha2-nistp384,rsa-sha2-512,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256";
    // Known types move to the front in the order of the offer, not of the file, so ssh-ed25519
    // stays ahead of ecdsa-sha2-nistp256. The rest keep their order behind them.
    EXPECT_EQ(PreferKnownKeyTypes(offered, types),
              "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,rsa-sha2-512,ssh-rsa");
    // An ssh-rsa key can also sign with rsa-sha2-512, so one recorded RSA key brings both names
    // forward.
    EXPECT_EQ(PreferKnownKeyTypes(offered, {"ssh-rsa"}),
              "rsa-sha2-512,ssh-rsa,ecdsa-sha2-nistp384,ssh-ed25519,ecdsa-sha2-nistp256");
    EXPECT_EQ(PreferKnownKeyTypes(offered, {}), offered);
    // Known types only reorder the offer and are never added to it, so an empty offer stays empty.
    EXPECT_EQ(PreferKnownKeyTypes("", types), "");
}

}  // namespace
}  // namespace sorvik::ssh
