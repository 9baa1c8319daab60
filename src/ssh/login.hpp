#pragma once

// Login after the handshake. "none" first, whose refusal lists the
// methods the server accepts; then "password" once if listed; then, if
// the server lists keyboard-interactive (without "password", as sshd with
// "PasswordAuthentication no" and PAM does, or still after refusing the
// password), one keyboard-interactive try: the password as the answer to
// a single hidden prompt, and nothing else: several prompts, one shown as
// typed, or more prompts after the password end the login with a cause
// that quotes them. The password goes at most once per method. A
// password-change request ends the login at once.

#include <libssh/libssh.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace sorvik::ssh {

struct LoginSettings {
    std::string user, password;
    // Each exchange with the server, at most.
    std::chrono::milliseconds stepLimit{30000};
    // Set: the whole login ends by then (a reconnect attempt's end), however
    // many exchanges a server spreads it over.
    std::optional<std::chrono::steady_clock::time_point> until;
};
core::Status Login(ssh_session session, const LoginSettings& settings);

// A prompt as the server sent it, in double quotes, control characters
// (C0, DEL and C1) and quotes and backslashes escaped.
std::string QuotedPrompt(std::string_view text);

namespace detail {
std::string handshakeFailed(const std::string& cause);
// libssh's text for the last failure; never empty, so no error reads "ssh: ".
std::string causeOf(ssh_session s, const char* otherwise);
}  // namespace detail

}  // namespace sorvik::ssh
