#pragma once

// Client settings for the SSH stand-in: its address, its user and
// password, a known_hosts file in `dir`.

#include "fixtures/ssh/ssh_server.hpp"
#include "ssh/client.hpp"
#include "support/temp_dir.hpp"

namespace sorvik::ssh {

inline Settings StandInSettings(const fixtures::SshServer& server, const fixtures::SshServerOptions& o,
                                const testsupport::TempDir& dir) {
    Settings s;
    s.host = "127.0.0.1";
    s.port = server.Port();
    s.user = o.user;
    s.password = o.password;
    s.knownHostsPath = dir.Path("known_hosts");
    return s;
}

}  // namespace sorvik::ssh
