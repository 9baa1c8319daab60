#pragma once

// A small SSH client over libssh: one TCP connection, password login,
// host keys checked against an OpenSSH known-hosts file (known_hosts.hpp), and session
// channels that run one "exec" command each.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "ssh/host_key.hpp"
#include "ssh/session.hpp"

namespace sorvik::ssh {

struct Settings {
    std::string host;
    std::int64_t port = 22;
    std::string user;
    std::string password;
    // OpenSSH format; created with its folder on first contact.
    std::string knownHostsPath;
    std::chrono::milliseconds connectTimeout{30000};
    // Bounds the version exchange, key exchange and each login step.
    std::chrono::milliseconds handshakeTimeout{30000};
    // Silence from the server while a command runs: a keep-alive request
    // ("keepalive@openssh.com", reply wanted) after each interval without
    // a byte from it; after `keepAliveCountMax` unanswered the connection
    // counts as lost. 0 turns keep-alives off.
    std::chrono::milliseconds keepAliveInterval{30000};
    int keepAliveCountMax = 3;
    // A server that reported the command's end and sent the output's end
    // (EOF) but does not close the channel: the run ends once it has said
    // nothing more for this long. Without the EOF nothing is cut: the run
    // waits for it or the close.
    std::chrono::milliseconds exitCloseGrace{2000};
    // Told when the TCP connection, the handshake and login, or the
    // command's first output has been awaited `noticeFirst`, then every
    // `noticeEvery`; nothing when quick. Called from a helper thread
    // during Dial and from the loop during Run.
    WaitingNotice waiting;
    std::chrono::milliseconds noticeFirst{5000};
    std::chrono::milliseconds noticeEvery{15000};
    // Numeric addresses to try in order instead of resolving `host`.
    std::vector<std::string> addresses;
    // Told of a host key recorded on first contact (during Dial), and of
    // a failure as it ends a run (during Run, from Run or its loop thread:
    // keep-alives unanswered, a connection libssh can no longer read, a
    // stream or task that could not be set up, memory run out). Unset,
    // nothing is told.
    HostKeyNotice keyRecorded;
    FailureNotice failing;
    // Unset: a command runs as long as its server keeps it (see RunDeadline).
    RunDeadline deadline;
    // Comma-separated lists in order of preference, as libssh takes them;
    // an empty one leaves libssh's default.
    struct Algorithms {
        std::string keyExchanges, ciphers, macs, hostKeys;
    } algorithms;
};

// The known-hosts file of the user running the program; empty when no
// home folder is known.
std::string DefaultKnownHostsPath();

class Client;

struct DialResult {
    std::unique_ptr<Client> client;
    core::Status error;
};

// TCP connection, handshake with host-key check, then login: "none"
// first, "password" once if the server lists it, else keyboard-interactive
// with the password as the answer to one hidden prompt (login.hpp). On
// failure the socket is closed before Dial returns.
DialResult Dial(const Settings& settings);

struct NewSessionResult {
    std::unique_ptr<Session> session;
    core::Status error;
};

// One SSH connection. Not safe for calls from several tasks at once.
class Client {
public:
    explicit Client(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    NewSessionResult NewSession();
    // Ends the connection: the disconnect message, then our socket is
    // closed (libssh closes a socket handed to it only after a failed
    // write, and then lets go of its number); libssh's handle goes with
    // the last session. Close sessions first; sessions made from it see a
    // lost connection.
    void Close();

private:
    std::shared_ptr<Connection> connection_;
};

}  // namespace sorvik::ssh
