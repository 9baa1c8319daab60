/*
 * Decides whether a server's host key is accepted, recorded as new or refused, going by the user's
 * known-hosts file. ReadKnownHostsFile loads and parses the file before the handshake,
 * PreferKnownKeyTypes orders the algorithms to offer by key types already stored, and
 * VerifyHostKey judges the key once the key exchange has produced one. The parsed lines and the
 * path travel together in KnownHostsFile, which is not updated when a key is appended: a later
 * check sees the new line only after reading the file again. Failures come back as a core::Status
 * with the full cause, success as nullopt.
 */
#include "ssh/host_key.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ssh/handles.hpp"
#include "text/encoding.hpp"

namespace sorvik::ssh {
namespace {

// Far above any real file (one line is some 100 to 800 bytes), and a
// bound on what is held while connecting.
constexpr std::size_t MaxKnownHostsSize = std::size_t{16} << 20;

// The file's folder, made when missing (private to the user on POSIX, as
// OpenSSH makes ~/.ssh). Empty, or the reason it cannot be made.
std::string makeFolderOf(const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::u8path(file).parent_path();
    std::error_code ec;
    // A bare file name has no parent and needs no folder. An error from is_directory is not
    // reported here: create_directories runs next and sets `ec` anew.
    if (folder.empty() || fs::is_directory(folder, ec)) return {};
    bool created = fs::create_directories(folder, ec);
    if (ec) return "cannot create its folder: " + ec.message();
#ifndef _WIN32
    // Only a folder made just now is narrowed to its owner; one that existed keeps its mode. A
    // failure here is ignored, since the key can still be recorded.
    if (created) fs::permissions(folder, fs::perms::owner_all, ec);
#else
    (void)created;
#endif
    return {};
}

// Empty, or the reason the line could not be added.
std::string append(const std::string& file, const std::string& line) {
    // LineToAppend signals failure by an empty line. It is caught before the folder is made, so a
    // failed export leaves nothing behind on disk.
    if (line.empty()) return "the key cannot be written out";
    if (std::string reason = makeFolderOf(file); !reason.empty()) return reason;
    // Append mode keeps the lines already there, and binary mode keeps the line end LineToAppend
    // chose from being translated.
    std::ofstream out(std::filesystem::u8path(file), std::ios::binary | std::ios::app);
    if (!out) return "cannot open it for writing";
    out << line;
    // Pushes buffered bytes out now, so that a full disk shows in the stream's state tested next
    // and not unseen in the destructor.
    out.flush();
    return out ? "" : "cannot write to it";
}

// Why no line of a file in `encoding` is read.
std::string otherEncodingReason(text::Encoding encoding) {
    return "it is in " + std::string(text::EncodingName(encoding)) +
           ", not UTF-8, so none of its lines can be read; save it as UTF-8";
}

std::string cannotCheck(const std::string& address, const std::string& path, const std::string& reason) {
    return "cannot check the host key of " + address + " against " + path + ": " + reason;
}

// "ssh-rsa" keys sign as rsa-sha2-512 and rsa-sha2-256 too.
std::string keyTypeOf(std::string_view algorithm) {
    return algorithm.rfind("rsa-sha2-", 0) == 0 ? "ssh-rsa" : std::string(algorithm);
}

// Why a host whose key `shown` the file does not hold as its own is
// refused (every verdict but Known and Unknown).
std::string refusal(const HostKeyVerdict& verdict, const KnownHostsFile& file, const std::string& where,
                    const std::string& shown) {
    // Starts with the ")" that closes the bracket the messages below open before `shown`.
    const std::string checkedAt = ") cannot be checked: " + file.path + ", line " + std::to_string(verdict.line);
    switch (verdict.match) {
    case HostKeyMatch::Changed:
        return "host key for " + where + " has changed (now " + shown + ") and does not match " + file.path +
               "; if the machine was replaced, remove its line from that file";
    case HostKeyMatch::Revoked:
        return "host key for " + where + " (" + shown + ") is marked @revoked in " + file.path + ", line " +
               std::to_string(verdict.line) + "; refusing to connect";
    case HostKeyMatch::CertAuthority:
        return "host key for " + where + " (" + shown + checkedAt +
               ", names the host in a @cert-authority line, and this program checks no host certificates; "
               "refusing to connect (a plain line with the machine's key lets it in)";
    case HostKeyMatch::Unreadable:
        return "host key for " + where + " (" + shown + checkedAt +
               ", names the host but cannot be read (a key cut short or of an unknown type, a NUL byte, an "
               "unknown @ marker); refusing to connect (mend or remove that line)";
    case HostKeyMatch::OtherEncoding:
        // Check gives this verdict only when OtherEncoding has a value, so the fallback merely
        // satisfies value_or.
        return cannotCheck(where, file.path,
                           otherEncodingReason(file.hosts.OtherEncoding().value_or(text::Encoding::Utf16LE)));
    // VerifyHostKey deals with these two itself; they are listed so that the switch names each
    // verdict.
    case HostKeyMatch::Known:
    case HostKeyMatch::Unknown:
        break;
    }
    return "host key for " + where + " (" + shown + ") cannot be checked against " + file.path;
}

}  // namespace

KnownHostsFile ReadKnownHostsFile(const std::string& path, const std::string& address) {
    namespace fs = std::filesystem;
    KnownHostsFile f{path, KnownHosts(""), std::nullopt};
    // Returns a copy of `f` as filled so far plus the error, so callers must look at `error`
    // before relying on `hosts`.
    auto fail = [&](const std::string& reason) {
        f.error = core::Fail(cannotCheck(address, path, reason));
        return f;
    };
    // With no home folder there is no file of the user's to check against,
    // and none to record a first key in.
    if (path.empty()) {
        f.error = core::Fail("cannot check the host key of " + address +
                             ": no home folder is known for its known_hosts file (HOME or USERPROFILE is unset, "
                             "and the system names none)");
        return f;
    }
    const fs::path p = fs::u8path(path);
    std::error_code ec;
    const fs::file_type type = fs::status(p, ec).type();
    // Comes before the test of `ec`, because status can set an error code for a missing file too,
    // and that case is a valid empty file.
    if (type == fs::file_type::not_found) return f;
    if (ec) return fail(ec.message());
    if (type == fs::file_type::directory) return fail("it is a folder");
    std::ifstream in(p, std::ios::binary);
    if (!in) return fail("cannot open it");
    std::string text;
    char buf[65536];
    // The last read usually comes up short and fails the stream, yet gcount still holds its bytes.
    // A file of 100000 bytes takes two rounds, 65536 and 34464, and the third read of 0 bytes ends
    // the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        // Tested after each block, so at most one buffer beyond the limit is ever held.
        if (text.size() > MaxKnownHostsSize) return fail("it is larger than 16 MiB");
    }
    if (in.bad()) return fail("cannot read it");
    f.hosts = KnownHosts(text);
    if (const auto other = f.hosts.OtherEncoding()) return fail(otherEncodingReason(*other));
    return f;
}

// With "ssh-ed25519,rsa-sha2-512,rsa-sha2-256" offered and "ssh-rsa" known, both RSA entries go to
// `first` and the result is "rsa-sha2-512,rsa-sha2-256,ssh-ed25519". Nothing is added or dropped,
// so a server without the stored key type can still agree on another one.
std::string PreferKnownKeyTypes(const std::string& offered, const std::vector<std::string>& known) {
    std::string first, rest;
    std::string_view list = offered;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view algorithm = list.substr(0, comma);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        // The file stores key types while the offer lists signature algorithms, so the name is
        // mapped before the lookup.
        const bool isKnown = std::find(known.begin(), known.end(), keyTypeOf(algorithm)) != known.end();
        std::string& to = isKnown ? first : rest;
        to += (to.empty() ? "" : ",") + std::string(algorithm);
    }
    // The joining comma is added only when both parts have entries; otherwise the list would begin
    // or end with an empty name.
    return first.empty() || rest.empty() ? first + rest : first + "," + rest;
}

// Needs a session past its key exchange and a `file` whose `error` is unset: a file that could not
// be opened leaves `hosts` empty, and its hosts would look new.
core::Status VerifyHostKey(ssh_session session, const std::string& host, long long port,
                           const KnownHostsFile& file, const HostKeyNotice& recorded) {
    const std::string where = host + ":" + std::to_string(port);
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK) return core::Fail("no host key from " + where);
    // The handle owns the key from here on, so each return below frees it; the hash and the
    // fingerprint are held the same way.
    KeyHandle key(raw);
    unsigned char* hashRaw = nullptr;
    size_t hashLen = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hashRaw, &hashLen) != 0)
        return core::Fail("cannot hash the host key of " + where);
    HashHandle hash(hashRaw);
    CharHandle fingerprint(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash.get(), hashLen));
    const std::string type = ssh_key_type_to_char(ssh_key_type(key.get()));
    const std::string shown = type + " " + (fingerprint ? fingerprint.get() : "?");

    // One name serves both the lookup and the appended line, so the next connection to this host
    // and port finds what is recorded now.
    const std::string name = KnownHostsName(host, port);
    const HostKeyVerdict verdict = file.hosts.Check(name, key.get());
    if (verdict.match == HostKeyMatch::Known) return std::nullopt;
    // Only a host that no line names goes on to be recorded. Any other verdict stops here, so a
    // new key is never added beside a conflicting line.
    if (verdict.match != HostKeyMatch::Unknown) return core::Fail(refusal(verdict, file, where, shown));
    // A key that cannot be recorded cannot be checked next time either:
    // going on would trust whatever key each connection brings.
    if (std::string reason = append(file.path, file.hosts.LineToAppend(name, key.get())); !reason.empty())
        return core::Fail("cannot record the host key of " + where + " in " + file.path + ": " + reason +
                          "; refusing to connect to an unverified host");
    // Told only after the line was written, so the notice never announces a key that is not in the
    // file.
    if (recorded) recorded(RecordedHostKey{where, shown, file.path});
    return std::nullopt;
}

}  // namespace sorvik::ssh
