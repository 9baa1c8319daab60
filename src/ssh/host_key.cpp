#include "ssh/host_key.hpp"

#include <filesystem>
#include <system_error>

#include "ssh/handles.hpp"

namespace sorvik::ssh {
namespace {

// The file's folder, made when missing (private to the user on POSIX, as
// OpenSSH makes ~/.ssh). libssh would make it itself, but on Windows it
// finds no folder in a path written with backslashes. Empty, or the
// reason it cannot be made.
std::string makeFolderOf(const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::u8path(file).parent_path();
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return {};
    bool created = fs::create_directories(folder, ec);
    if (ec) return "cannot create its folder: " + ec.message();
#ifndef _WIN32
    if (created) fs::permissions(folder, fs::perms::owner_all, ec);
#else
    (void)created;
#endif
    return {};
}

}  // namespace

core::Status VerifyHostKey(ssh_session session, const std::string& host, long long port,
                           const std::string& knownHostsPath, const HostKeyNotice& recorded) {
    const std::string where = host + ":" + std::to_string(port);
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK) return core::Fail("no host key from " + where);
    KeyHandle key(raw);
    unsigned char* hashRaw = nullptr;
    size_t hashLen = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hashRaw, &hashLen) != 0)
        return core::Fail("cannot hash the host key of " + where);
    HashHandle hash(hashRaw);
    CharHandle fingerprint(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash.get(), hashLen));
    const std::string type = ssh_key_type_to_char(ssh_key_type(key.get()));
    const std::string shown = type + " " + (fingerprint ? fingerprint.get() : "?");

    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return std::nullopt;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        return core::Fail("host key for " + where + " has changed (now " + shown + ") and does not match " +
                          knownHostsPath + "; if the machine was replaced, remove its line from that file");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        return core::Fail("cannot check the host key of " + where + " against " + knownHostsPath + ": " +
                          ssh_get_error(session));
    }
    // A key that cannot be recorded cannot be checked next time either:
    // going on would trust whatever key each connection brings.
    std::string reason = makeFolderOf(knownHostsPath);
    if (reason.empty() && ssh_session_update_known_hosts(session) != SSH_OK) reason = ssh_get_error(session);
    if (!reason.empty())
        return core::Fail("cannot record the host key of " + where + " in " + knownHostsPath + ": " + reason +
                          "; refusing to connect to an unverified host");
    if (recorded) recorded(RecordedHostKey{where, shown, knownHostsPath});
    return std::nullopt;
}

}  // namespace sorvik::ssh
