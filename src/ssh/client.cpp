#include "ssh/client.hpp"

#include <libssh/server.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "os/socket.hpp"
#include "os/system.hpp"
#include "ssh/host_key.hpp"
#include "ssh/rejection.hpp"

namespace sorvik::ssh {
namespace {

// Offered in this order of preference. Left out because libssh lacks
// them: DSA host keys, hmac-sha1-96, and host certificates (libssh
// cannot check a certificate's authority, so one would be no stronger
// than a bare key).
constexpr const char* KeyExchanges =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group14-sha1";
constexpr const char* Ciphers =
    "aes128-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr";
constexpr const char* Macs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-256,hmac-sha1";
constexpr const char* HostKeys =
    "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519";

std::string handshakeFailed(const std::string& cause) { return "ssh: handshake failed: " + cause; }

std::string listOf(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
    return out + "]";
}

// libssh expands %d, %u, %h... in the known-hosts option; a literal % in
// the path (a user folder may hold one) is written %%.
std::string escapedPath(const std::string& path) {
    std::string out;
    for (char c : path) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

core::Status configure(ssh_session s, const Settings& st, os::SocketHandle fd) {
    const int port = static_cast<int>(st.port);
    long timeoutSec = static_cast<long>((st.handshakeTimeout.count() + 999) / 1000);
    bool no = false;
    socket_t sock = static_cast<socket_t>(fd);
    const std::string knownHosts = escapedPath(st.knownHostsPath);
    struct {
        ssh_options_e option;
        const void* value;
    } const options[] = {
        {SSH_OPTIONS_HOST, st.host.c_str()},
        {SSH_OPTIONS_PORT, &port},
        {SSH_OPTIONS_USER, st.user.c_str()},
        {SSH_OPTIONS_PROCESS_CONFIG, &no},
        {SSH_OPTIONS_TIMEOUT, &timeoutSec},
        {SSH_OPTIONS_COMPRESSION, "no"},
        {SSH_OPTIONS_KEY_EXCHANGE, KeyExchanges},
        {SSH_OPTIONS_CIPHERS_C_S, Ciphers},
        {SSH_OPTIONS_CIPHERS_S_C, Ciphers},
        {SSH_OPTIONS_HMAC_C_S, Macs},
        {SSH_OPTIONS_HMAC_S_C, Macs},
        {SSH_OPTIONS_HOSTKEYS, HostKeys},
        {SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str()},
        // Only the user's own file counts, never a system-wide one.
        {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHosts.c_str()},
        {SSH_OPTIONS_FD, &sock},
    };
    for (const auto& o : options)
        if (ssh_options_set(s, o.option, o.value) != SSH_OK) return core::Fail(std::string("ssh: ") + ssh_get_error(s));
    return std::nullopt;
}

// "none" first; a server that lets the user in there needs nothing more.
core::Status authenticate(ssh_session s, const std::string& password) {
    std::vector<std::string> tried{"none"};
    int rc = ssh_userauth_none(s, nullptr);
    if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
    if (rc == SSH_AUTH_ERROR) return core::Fail(handshakeFailed(ssh_get_error(s)));
    if (ssh_userauth_list(s, nullptr) & SSH_AUTH_METHOD_PASSWORD) {
        tried.push_back("password");
        rc = ssh_userauth_password(s, nullptr, password.c_str());
        if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
        if (rc == SSH_AUTH_ERROR) return core::Fail(handshakeFailed(ssh_get_error(s)));
    }
    return core::Fail(
        handshakeFailed("ssh: unable to authenticate, attempted methods " + listOf(tried) + ", no supported methods remain"));
}

// Requests the server sends that libssh leaves to us (channel requests
// other than the exit reports, global requests, channel opens) get the
// default answer: failure.
int refuse(ssh_session, ssh_message, void*) { return 1; }

}  // namespace

std::string DefaultKnownHostsPath() {
#ifdef _WIN32
    // Shown to the user: one separator style throughout.
    std::string path = os::HomeDir() + "\\.ssh\\known_hosts";
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
#else
    return os::HomeDir() + "/.ssh/known_hosts";
#endif
}

DialResult Dial(const Settings& settings) {
    os::DialResult tcp = os::DialTCP(settings.host, settings.port, settings.connectTimeout);
    if (tcp.error) return {nullptr, tcp.error};

    auto holder = std::make_shared<SessionHolder>();
    holder->session.reset(ssh_new());
    if (!holder->session) return {nullptr, core::Fail("ssh: out of memory")};
    ssh_session s = holder->session.get();
    if (core::Status st = configure(s, settings, tcp.socket.Get())) return {nullptr, st};
    // From here libssh owns the socket and closes it with the session.
    (void)tcp.socket.Release();
    auto client = std::make_unique<Client>(holder);

    ssh_set_message_callback(s, refuse, nullptr);
    if (ssh_connect(s) != SSH_OK) return {nullptr, core::Fail(handshakeFailed(ssh_get_error(s)))};
    if (core::Status st = VerifyHostKey(s, settings.host, settings.port, settings.knownHostsPath))
        return {nullptr, core::Fail(handshakeFailed(st->message))};
    if (core::Status st = authenticate(s, settings.password)) return {nullptr, st};
    return {std::move(client), std::nullopt};
}

NewSessionResult Client::NewSession() {
    if (holder_->disconnected) return {nullptr, core::Fail("ssh: connection closed")};
    ssh_session s = holder_->session.get();
    ChannelHandle channel(ssh_channel_new(s));
    if (!channel) return {nullptr, core::Fail(std::string("ssh: ") + ssh_get_error(s))};
    if (ssh_channel_open_session(channel.get()) != SSH_OK) return {nullptr, core::Fail(ChannelOpenError(ssh_get_error(s)))};
    return {std::make_unique<Session>(holder_, std::move(channel)), std::nullopt};
}

void Client::Close() {
    if (!holder_ || holder_->disconnected) return;
    holder_->disconnected = true;
    ssh_disconnect(holder_->session.get());
}

}  // namespace sorvik::ssh
