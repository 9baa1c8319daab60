/*
 * Parses known_hosts text into entries and answers which of them name a host and what they say of
 * its key. The constructor splits the text into lines and readLine turns each into an Entry,
 * keeping damaged ones that still name a host. KeyTypesFor and Check then pick entries through
 * HostFieldNames, which expects the lower-case name KnownHostsName builds. LineToAppend uses the
 * line-end style noted while parsing, so a new line fits the file. Text in another encoding yields
 * no entries, only the encoding, which Check and LineToAppend test first.
 */
#include "ssh/known_hosts.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "core/ascii.hpp"
#include "ssh/handles.hpp"

namespace sorvik::ssh {
namespace {

constexpr std::string_view HashMagic = "|1|";
constexpr std::size_t SaltSize = 20;  // an SHA-1 block's worth, as OpenSSH makes it

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return s.substr(i);
}

// The first field of `s` and what follows it, blanks skipped.
std::string_view takeField(std::string_view& s) {
    std::size_t end = 0;
    while (end < s.size() && !isBlank(s[end])) ++end;
    std::string_view field = s.substr(0, end);
    // Moves the caller's view on to the next field. At the end of a line both views are empty,
    // which is how readLine notices a missing field.
    s = skipBlanks(s.substr(end));
    return field;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = core::AsciiLower(c);
    return out;
}

// '*' any run of characters, '?' any one; the rest as written.
bool globMatches(std::string_view pattern, std::string_view text) {
    // Matches without recursion by remembering the latest '*' and where its run ends. For "*.ab"
    // and "x.a.ab", the first ".a" matches but then 'b' meets '.', so the star's run grows until
    // it covers "x.a" and the rest fits.
    std::size_t p = 0, t = 0, starAt = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resume = t;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so whatever is left of the pattern after trailing stars means no match:
    // "host" does not match "hos".
    return p == pattern.size();
}

std::string base64Encoded(const unsigned char* data, std::size_t size) {
    // Every 3 bytes, or part of 3, give 4 characters: a 20-byte hash needs 4 * 7 = 28.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

// `|1|salt|hash`: compared as OpenSSH does, by making the field anew from
// the salt and the name.
bool hashedNames(std::string_view field, std::string_view name) {
    const std::string_view rest = field.substr(HashMagic.size());
    const std::size_t bar = rest.find('|');
    // Base64 comes in groups of 4. Turning away an empty salt here also makes the look at its last
    // two characters below valid.
    if (bar == std::string_view::npos || bar == 0 || bar % 4 != 0) return false;
    const std::string_view salt64 = rest.substr(0, bar);
    // Room for 48 bytes, what 64 characters decode to; the length test must stay ahead of the
    // decoding.
    unsigned char salt[3 * 64 / 4];
    if (salt64.size() > 64) return false;
    const int decoded = EVP_DecodeBlock(salt, reinterpret_cast<const unsigned char*>(salt64.data()),
                                        static_cast<int>(salt64.size()));
    // EVP_DecodeBlock counts padding as zero bytes. A 20-byte salt is 28 characters with one '=',
    // so it reports 21, and 21 - 1 = 20 passes.
    const std::size_t padding = static_cast<std::size_t>(std::count(salt64.end() - 2, salt64.end(), '='));
    if (decoded < 0 || static_cast<std::size_t>(decoded) - padding != SaltSize) return false;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    if (HMAC(EVP_sha1(), salt, static_cast<int>(SaltSize), reinterpret_cast<const unsigned char*>(name.data()),
             name.size(), mac, &macSize) == nullptr)
        return false;
    return rest.substr(bar + 1) == base64Encoded(mac, macSize);
}

}  // namespace

// "Example.org" becomes "example.org" on port 22 and "[example.org]:2222" on port 2222.
std::string KnownHostsName(const std::string& host, long long port) {
    const std::string h = lowered(host);
    return port == 22 ? h : "[" + h + "]:" + std::to_string(port);
}

bool HostFieldNames(std::string_view field, std::string_view name) {
    if (field.substr(0, HashMagic.size()) == HashMagic) return hashedNames(field, name);
    bool named = false;
    while (true) {
        const std::size_t comma = field.find(',');
        std::string_view pattern = field.substr(0, comma);
        const bool negated = !pattern.empty() && pattern[0] == '!';
        if (negated) pattern.remove_prefix(1);
        if (globMatches(lowered(pattern), name)) {
            // A negated match ends the search at once, while a plain one only sets the flag, since
            // a later pattern may still exclude the name: "*.example.org,!db.example.org" names
            // web.example.org but not db.example.org.
            if (negated) return false;
            named = true;
        }
        if (comma == std::string_view::npos) return named;
        field.remove_prefix(comma + 1);
    }
}

KnownHosts::KnownHosts(std::string_view text) {
    const text::Detected encoding = text::DetectEncoding(text);
    if (encoding.encoding != text::Encoding::Utf8) {
        otherEncoding_ = encoding.encoding;
        return;
    }
    // Left in place, the mark would become part of the first line's host field and that host would
    // not be found.
    text.remove_prefix(encoding.markSize);
    crlf_ = text.find("\r\n") != std::string_view::npos;
    endsOpen_ = !text.empty() && text.back() != '\n';
    std::size_t number = 0;
    while (!text.empty()) {
        // Counts blank and comment lines too, so the number in a message is the one an editor
        // shows.
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        readLine(line, number);
    }
}

void KnownHosts::readLine(std::string_view line, std::size_t number) {
    // Tested on the whole line, but the line is still split: dropping it would make a host it
    // names look new.
    bool readable = line.find('\0') == std::string_view::npos;
    line = skipBlanks(line);
    if (line.empty() || line[0] == '#') return;
    Marker marker = Marker::None;
    if (line[0] == '@') {
        const std::string_view word = takeField(line);
        marker = word == "@cert-authority" ? Marker::CertAuthority
                 : word == "@revoked"      ? Marker::Revoked
                                           : Marker::Unknown;
        readable = readable && marker != Marker::Unknown;
    }
    const std::string_view names = takeField(line);
    const std::string_view type = takeField(line);
    const std::string_view key = takeField(line);
    if (names.empty()) return;
    // A '#' where the key belongs means a comment follows the type and the key is missing.
    readable = readable && !type.empty() && !key.empty() && key[0] != '#';
    entries_.push_back({marker, std::string(names), std::string(type), std::string(key), number, readable});
}

std::vector<std::string> KnownHosts::KeyTypesFor(const std::string& name) const {
    std::vector<std::string> types;
    for (const Entry& e : entries_)
        if (e.readable && e.marker == Marker::None && HostFieldNames(e.names, name) &&
            std::find(types.begin(), types.end(), e.type) == types.end())
            types.push_back(e.type);
    return types;
}

HostKeyVerdict KnownHosts::Check(const std::string& name, ssh_key key) const {
    if (otherEncoding_) return {HostKeyMatch::OtherEncoding, 0};
    HostKeyVerdict known, other, authority, unreadable;
    // Keeps the first line found for each verdict. Line numbers start at 1, so 0 marks a slot as
    // still empty.
    auto first = [](HostKeyVerdict& v, HostKeyMatch m, std::size_t line) {
        if (v.line == 0) v = {m, line};
    };
    for (const Entry& e : entries_) {
        if (!HostFieldNames(e.names, name)) continue;
        // An entry flagged unreadable is given the unknown type, so it takes the same path as a
        // key libssh cannot parse.
        const ssh_keytypes_e type = e.readable ? ssh_key_type_from_name(e.type.c_str()) : SSH_KEYTYPE_UNKNOWN;
        ssh_key raw = nullptr;
        if (type == SSH_KEYTYPE_UNKNOWN || ssh_pki_import_pubkey_base64(e.key.c_str(), type, &raw) != SSH_OK) {
            first(unreadable, HostKeyMatch::Unreadable, e.line);
            continue;
        }
        KeyHandle stored(raw);
        const bool same = ssh_key_cmp(stored.get(), key, SSH_KEY_CMP_PUBLIC) == 0;
        if (e.marker == Marker::Revoked) {
            // Returns at once, so it overrides a plain line with the same key wherever that
            // stands. A revoked line with a different key leaves no verdict.
            if (same) return {HostKeyMatch::Revoked, e.line};
        } else if (e.marker == Marker::CertAuthority) {
            first(authority, HostKeyMatch::CertAuthority, e.line);
        } else {
            first(same ? known : other, same ? HostKeyMatch::Known : HostKeyMatch::Changed, e.line);
        }
    }
    // The order of this list is the precedence. With an old and a new key stored for one host,
    // both `known` and `other` are set and `known` wins.
    for (const HostKeyVerdict& v : {known, other, authority, unreadable})
        if (v.line != 0) return v;
    return {};
}

std::string KnownHosts::LineToAppend(const std::string& name, ssh_key key) const {
    if (otherEncoding_) return {};
    char* raw = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &raw) != SSH_OK || raw == nullptr) return {};
    CharHandle b64(raw);
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    if (type == nullptr) return {};
    const char* end = crlf_ ? "\r\n" : "\n";
    // For a file whose last line is unfinished the result starts with a line end; otherwise the
    // new entry would run into that line and spoil both. The closing line end keeps the next
    // append on a line of its own.
    return (endsOpen_ ? end : "") + name + " " + type + " " + b64.get() + end;
}

}  // namespace sorvik::ssh
