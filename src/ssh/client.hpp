#pragma once

// A small SSH client over libssh: one TCP connection, password login,
// host keys checked against an OpenSSH known-hosts file, and session
// channels that run one "exec" command each.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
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
};

// The known-hosts file of the user running the program.
std::string DefaultKnownHostsPath();

class Client;

struct DialResult {
    std::unique_ptr<Client> client;
    core::Status error;
};

// TCP connection, handshake with host-key check, then login: "none"
// first, "password" once if the server lists it.
DialResult Dial(const Settings& settings);

struct NewSessionResult {
    std::unique_ptr<Session> session;
    core::Status error;
};

// One SSH connection. Not safe for calls from several tasks at once.
class Client {
public:
    explicit Client(std::shared_ptr<SessionHolder> holder) : holder_(std::move(holder)) {}
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    NewSessionResult NewSession();
    // Ends the connection; sessions made from it see a lost connection.
    void Close();

private:
    std::shared_ptr<SessionHolder> holder_;
};

}  // namespace sorvik::ssh
