#pragma once

#include <string>

namespace sorvik::ssh {

// The error for a refused session channel, "ssh: rejected: REASON
// (MESSAGE)", from libssh's text of the failure, which carries the
// server's reason code and message.
std::string ChannelOpenError(const std::string& libsshText);

}  // namespace sorvik::ssh
