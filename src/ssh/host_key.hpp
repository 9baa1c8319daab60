#pragma once

#include <libssh/libssh.h>

#include <functional>
#include <string>

#include "core/error.hpp"

namespace sorvik::ssh {

// A host key seen for the first time and now recorded.
struct RecordedHostKey {
    std::string address;         // HOST:PORT
    std::string key;             // type and fingerprint: "ssh-ed25519 SHA256:..."
    std::string knownHostsPath;  // the file it went into
};
using HostKeyNotice = std::function<void(const RecordedHostKey&)>;

// Checks the server's host key against the known-hosts file set on the
// session. A host:port seen for the first time is recorded and told to
// `recorded` (the way OpenSSH's accept-new does); a different key, or a
// new one that cannot be recorded, fails with a cause that names the host
// and the file.
core::Status VerifyHostKey(ssh_session session, const std::string& host, long long port,
                           const std::string& knownHostsPath, const HostKeyNotice& recorded);

}  // namespace sorvik::ssh
