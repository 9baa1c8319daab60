#include "ssh/host_key.hpp"

#include "log/log.hpp"
#include "ssh/handles.hpp"

namespace sorvik::ssh {

core::Status VerifyHostKey(ssh_session session, const std::string& host, long long port,
                           const std::string& knownHostsPath) {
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
    if (ssh_session_update_known_hosts(session) != SSH_OK) {
        log::Printf("ssh: cannot record the host key of " + where + " (" + shown + ") in " + knownHostsPath +
                    ": " + ssh_get_error(session));
        return std::nullopt;
    }
    log::Printf("ssh: first contact with " + where + ": recorded its host key " + shown + " in " +
                knownHostsPath);
    return std::nullopt;
}

}  // namespace sorvik::ssh
