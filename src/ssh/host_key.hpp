#pragma once

#include <libssh/libssh.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "ssh/known_hosts.hpp"

namespace sorvik::ssh {

// A host key seen for the first time and now recorded.
struct RecordedHostKey {
    std::string address;         // HOST:PORT
    std::string key;             // type and fingerprint: "ssh-ed25519 SHA256:..."
    std::string knownHostsPath;  // the file it went into
};
using HostKeyNotice = std::function<void(const RecordedHostKey&)>;

// The user's known-hosts file, read once before the handshake. A missing
// file is an empty one; one that exists but cannot be read (or is over
// 16 MiB) fails with a cause naming the host and the file, since its
// lines could not be checked.
struct KnownHostsFile {
    std::string path;
    KnownHosts hosts{""};
    core::Status error;
};
KnownHostsFile ReadKnownHostsFile(const std::string& path, const std::string& address);

// `offered` (host-key algorithms, comma-separated) with those of the key
// types in `known` moved to the front, order kept otherwise: a server
// with several keys then shows the one already stored. Empty stays empty.
std::string PreferKnownKeyTypes(const std::string& offered, const std::vector<std::string>& known);

// Checks the server's host key against `file`. A host:port seen for the
// first time is recorded and told to `recorded` (the way OpenSSH's
// accept-new does); a different key, a revoked one, or a new one that
// cannot be recorded fails with a cause that names the host and the file.
core::Status VerifyHostKey(ssh_session session, const std::string& host, long long port,
                           const KnownHostsFile& file, const HostKeyNotice& recorded);

}  // namespace sorvik::ssh
