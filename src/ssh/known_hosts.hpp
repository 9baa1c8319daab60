#pragma once

// A reader of OpenSSH's known_hosts format (sshd(8), "SSH_KNOWN_HOSTS FILE
// FORMAT"): the lines naming a host, and what they say of a key.
//
// Ours rather than libssh's: libssh 0.10's reader takes a CR LF, indented
// or tab-separated line, and every line after one of 8192 bytes or one
// holding a NUL, for "no such host", and ignores @revoked; a file's
// formatting would then turn a changed key into a first contact. Here a
// line that cannot be read is skipped and every other line still counts;
// one that names the host is evidence against a first contact. A UTF-8
// byte-order mark is skipped; a file in UTF-16 is read not at all.
// libssh parses and compares the keys.

#include <libssh/libssh.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/encoding.hpp"

namespace sorvik::ssh {

// The name a host goes by in the file: "host" on port 22, "[host]:port"
// on any other, lower-cased as OpenSSH looks it up.
std::string KnownHostsName(const std::string& host, long long port);

// What the file says of the key a host presented.
enum class HostKeyMatch {
    Unknown,        // no line names the host
    Known,          // a plain line of the host holds this key
    Changed,        // plain lines name the host, none with this key
    Revoked,        // a @revoked line of the host holds this key
    CertAuthority,  // no plain line names the host, a @cert-authority line does
    Unreadable,     // only lines that cannot be read name the host
    OtherEncoding,  // the file is in UTF-16: no line of it can be read
};

struct HostKeyVerdict {
    HostKeyMatch match = HostKeyMatch::Unknown;
    std::size_t line = 0;  // 1-based line that decided; 0 for Unknown and OtherEncoding
};

class KnownHosts {
public:
    // `text`: the whole file, possibly empty.
    explicit KnownHosts(std::string_view text);

    // Key types ("ssh-ed25519", "ecdsa-sha2-nistp256", ...) of the plain
    // lines naming `name`, first seen first, for preferring them in the
    // handshake.
    std::vector<std::string> KeyTypesFor(const std::string& name) const;

    // A @revoked line with the key wins; then a plain line with it; then,
    // in this order, a plain line with another key, a @cert-authority line
    // (host certificates are not checked, so no key of such a host can be
    // checked against its authority) and a line naming the host whose key
    // or marker cannot be read: each of these keeps the host from counting
    // as new.
    HostKeyVerdict Check(const std::string& name, ssh_key key) const;

    // The file's encoding when it is UTF-16, whose lines are not read.
    std::optional<text::Encoding> OtherEncoding() const { return otherEncoding_; }

    // The bytes that append a plain line for `name` and `key` to the file:
    // a line end first when its last line has none, CR LF where the file
    // uses it. Empty if the key cannot be written out, or the file is in
    // another encoding.
    std::string LineToAppend(const std::string& name, ssh_key key) const;

private:
    enum class Marker { None, CertAuthority, Revoked, Unknown };
    struct Entry {
        Marker marker;
        std::string names;  // the host field as written
        std::string type;
        std::string key;  // base64
        std::size_t line;
        bool readable;  // false: a NUL, an unknown marker or a missing field
    };
    void readLine(std::string_view line, std::size_t number);

    std::vector<Entry> entries_;
    std::optional<text::Encoding> otherEncoding_;
    bool crlf_ = false;
    bool endsOpen_ = false;  // not empty and no line end at its end
};

// Matching of one host field against a lower-case name: a hashed
// "|1|salt|hash" name (HMAC-SHA1 of the name keyed by the salt), or a
// comma list of patterns with '*' and '?', where a matching pattern
// preceded by '!' rules the name out whatever else matches.
bool HostFieldNames(std::string_view field, std::string_view name);

}  // namespace sorvik::ssh
