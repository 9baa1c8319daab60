#pragma once

#include <libssh/libssh.h>

#include <string>

#include "core/error.hpp"

namespace sorvik::ssh {

// Checks the server's host key against the known-hosts file set on the
// session. A host:port seen for the first time is recorded and logged
// (the way OpenSSH's accept-new does); a different key, or a new one that
// cannot be recorded, fails with a cause that names the host and the file.
core::Status VerifyHostKey(ssh_session session, const std::string& host, long long port,
                           const std::string& knownHostsPath);

}  // namespace sorvik::ssh
