#include "ssh/client.hpp"

#include <libssh/server.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "log/wait_notice.hpp"
#include "os/socket.hpp"
#include "os/system.hpp"
#include "ssh/host_key.hpp"
#include "ssh/login.hpp"
#include "ssh/rejection.hpp"

namespace sorvik::ssh {
namespace {

using detail::causeOf;
using detail::handshakeFailed;

// libssh reads the known-hosts files only to order the host-key
// algorithms; the check and that order are ours (known_hosts.hpp), so it
// is given the null device.
#ifdef _WIN32
constexpr const char* NullDevice = "NUL";
#else
constexpr const char* NullDevice = "/dev/null";
#endif

core::Status configure(ssh_session s, const Settings& st, const std::string& hostKeys, os::SocketHandle fd) {
    const int port = static_cast<int>(st.port);
    long timeoutSec = static_cast<long>((st.handshakeTimeout.count() + 999) / 1000);
    bool no = false;
    socket_t sock = static_cast<socket_t>(fd);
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
        {SSH_OPTIONS_KNOWNHOSTS, NullDevice},
        {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, NullDevice},
        {SSH_OPTIONS_FD, &sock},
    };
    for (const auto& o : options)
        if (ssh_options_set(s, o.option, o.value) != SSH_OK)
            return core::Fail("ssh: " + causeOf(s, "a client setting was refused"));
    const Settings::Algorithms& a = st.algorithms;
    struct {
        ssh_options_e option;
        const std::string& list;
    } const lists[] = {
        {SSH_OPTIONS_KEY_EXCHANGE, a.keyExchanges}, {SSH_OPTIONS_CIPHERS_C_S, a.ciphers},
        {SSH_OPTIONS_CIPHERS_S_C, a.ciphers},       {SSH_OPTIONS_HMAC_C_S, a.macs},
        {SSH_OPTIONS_HMAC_S_C, a.macs},             {SSH_OPTIONS_HOSTKEYS, hostKeys},
    };
    for (const auto& l : lists)
        if (!l.list.empty() && ssh_options_set(s, l.option, l.list.c_str()) != SSH_OK)
            return core::Fail("ssh: " + causeOf(s, "a client setting was refused"));
    return std::nullopt;
}

// Requests the server sends that libssh leaves to us (channel requests
// other than the exit reports, global requests, channel opens) get the
// default answer: failure.
int refuse(ssh_session, ssh_message, void*) { return 1; }

// Says what a blocking step waits for while it lasts (see Settings).
std::unique_ptr<log::WaitNotice> noticeFor(const Settings& st, std::string what) {
    if (!st.waiting) return nullptr;
    return std::make_unique<log::WaitNotice>(
        [say = st.waiting, what = std::move(what)](std::chrono::seconds waited) { say(what, waited); },
        log::WaitTiming{st.noticeFirst, st.noticeEvery});
}

// libssh's own text for a server that accepted the connection but never
// sent its identification line reads "Timeout connecting to HOST".
std::string connectFailure(ssh_session s, const Settings& st, const std::string& address) {
    const char* banner = ssh_get_serverbanner(s);
    const std::string text = ssh_get_error(s);
    if ((banner == nullptr || *banner == '\0') && text.rfind("Timeout", 0) == 0) {
        const auto secs = std::chrono::ceil<std::chrono::seconds>(st.handshakeTimeout).count();
        return handshakeFailed("no SSH identification from " + address + " within " + std::to_string(secs) + " s");
    }
    return handshakeFailed(text.empty() ? "connection ended during the handshake" : text);
}

}  // namespace

std::string DefaultKnownHostsPath() {
    // Without a home folder, never the root's .ssh: no path, which the
    // check refuses.
    const std::string home = os::HomeDir();
    if (home.empty()) return {};
#ifdef _WIN32
    // Shown to the user: one separator style throughout.
    std::string path = home + "\\.ssh\\known_hosts";
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
#else
    return home + "/.ssh/known_hosts";
#endif
}

DialResult Dial(const Settings& settings) {
    const std::string address = settings.host + ":" + std::to_string(settings.port);
    os::DialResult tcp;
    {
        auto waiting = noticeFor(settings, "a TCP connection to " + address);
        tcp = settings.addresses.empty()
                  ? os::DialTCP(settings.host, settings.port, settings.connectTimeout)
                  : os::DialAddresses(address, settings.addresses, static_cast<std::uint16_t>(settings.port),
                                      settings.connectTimeout);
    }
    if (tcp.error) return {nullptr, tcp.error};

    auto connection = std::make_shared<Connection>();
    connection->socket = std::move(tcp.socket);
    connection->timing = SessionTiming{settings.keepAliveInterval, settings.keepAliveCountMax, settings.exitCloseGrace,
                                   settings.noticeFirst,       settings.noticeEvery,       settings.waiting,
                                   settings.failing,           address,
                                   settings.deadline};
    connection->handle.reset(ssh_new());
    if (!connection->handle) return {nullptr, core::Fail("ssh: out of memory")};
    ssh_session s = connection->handle.get();
    // Only the user's own file counts, never a system-wide one.
    const KnownHostsFile known = ReadKnownHostsFile(settings.knownHostsPath, address);
    if (known.error) return {nullptr, core::Fail(handshakeFailed(known.error->message))};
    const std::string hostKeys = PreferKnownKeyTypes(
        settings.algorithms.hostKeys, known.hosts.KeyTypesFor(KnownHostsName(settings.host, settings.port)));
    if (core::Status st = configure(s, settings, hostKeys, connection->socket.Get())) return {nullptr, st};
    // The Client closes the connection on every way out from here.
    auto client = std::make_unique<Client>(connection);

    ssh_set_message_callback(s, refuse, nullptr);
    auto waiting = noticeFor(settings, "the SSH handshake and login at " + address);
    connection->lent = true;
    if (ssh_connect(s) != SSH_OK) return {nullptr, core::Fail(connectFailure(s, settings, address))};
    if (core::Status st = VerifyHostKey(s, settings.host, settings.port, known, settings.keyRecorded))
        return {nullptr, core::Fail(handshakeFailed(st->message))};
    if (core::Status st = Login(s, LoginSettings{settings.user, settings.password, settings.handshakeTimeout})) return {nullptr, st};
    return {std::move(client), std::nullopt};
}

NewSessionResult Client::NewSession() {
    if (connection_->disconnected) return {nullptr, core::Fail("ssh: connection closed")};
    ssh_session s = connection_->handle.get();
    if (!ssh_is_connected(s)) return {nullptr, core::Fail("ssh: connection lost")};
    ChannelHandle channel(ssh_channel_new(s));
    if (!channel) return {nullptr, core::Fail("ssh: cannot make a channel: out of memory")};
    if (ssh_channel_open_session(channel.get()) != SSH_OK)
        return {nullptr, core::Fail(ChannelOpenError(causeOf(s, "connection ended while opening the session")))};
    return {std::make_unique<Session>(connection_, std::move(channel)), std::nullopt};
}

void Client::Close() {
    if (!connection_ || connection_->disconnected) return;
    connection_->disconnected = true;
    ssh_session s = connection_->handle.get();
    // libssh closes the socket itself only on a failed write; then it no
    // longer names it, and the number is no longer ours to close.
    const bool ours = !connection_->lent || ssh_get_fd(s) == static_cast<socket_t>(connection_->socket.Get());
    // The disconnect message goes out, briefly waited for.
    long seconds = 1;
    (void)ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_set_blocking(s, 1);
    if (ssh_is_connected(s)) (void)ssh_blocking_flush(s, 1000);
    ssh_disconnect(s);
    if (ours) {
        connection_->socket = os::TcpSocket{};
    } else {
        (void)connection_->socket.Release();
    }
}

}  // namespace sorvik::ssh
