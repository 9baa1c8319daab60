/*
 * Wraps one libssh session and one channel and leaves all judgement of the results to the tests.
 * The order of calls is Connect, Login, OpenSession, optionally Collect, then Write, Exec and
 * SendEof as needed, and finally WaitClosed. After Collect, libssh's callbacks fill the public
 * fields while it processes packets inside a call such as WaitClosed. Steps report failure by
 * returning false, and Error() gives libssh's text for it.
 */
#pragma once

// A small SSH client on libssh's client API, for driving the stand-in
// server in its own tests.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sorvik::fixtures::testing {

class TestClient {
public:
    explicit TestClient(std::uint16_t port, const std::string& user = "player") {
        session_ = ssh_new();
        ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
        // libssh reads the port through a pointer to unsigned int, so the 16-bit value must be
        // widened first.
        unsigned int p = port;
        ssh_options_set(session_, SSH_OPTIONS_PORT, &p);
        ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
        // In seconds, and read by libssh through a pointer to long.
        long timeout = 10;
        ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
    }
    ~TestClient() {
        // Taken apart in reverse order of dependence: the session leaves the event before the
        // event is freed, and the channel is freed before its session.
        if (event_ != nullptr) {
            ssh_event_remove_session(event_, session_);
            ssh_event_free(event_);
        }
        if (channel_ != nullptr) ssh_channel_free(channel_);
        ssh_disconnect(session_);
        ssh_free(session_);
    }
    // A copy would free the same handles twice, and callbacks_ holds a pointer to this very
    // object.
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connect() { return ssh_connect(session_) == SSH_OK; }
    std::string Error() const { return ssh_get_error(session_); }
    ssh_session Session() const { return session_; }
    ssh_channel Channel() const { return channel_; }

    // The key the server presented, "ssh-ed25519 AAAA...".
    std::string ServerKeyLine() {
        ssh_key key = nullptr;
        // Without a key, for example before Connect, the result is an empty string.
        if (ssh_get_server_publickey(session_, &key) != SSH_OK) return {};
        char* b64 = nullptr;
        ssh_pki_export_pubkey_base64(key, &b64);
        std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
        // The base64 text was allocated by libssh and is released with its own function, after
        // line has taken a copy.
        ssh_string_free_char(b64);
        ssh_key_free(key);
        return line;
    }

    bool Login(const char* password) {
        // The result is ignored, since a refusal is the normal answer here and the password
        // request alone decides.
        ssh_userauth_none(session_, nullptr);
        return ssh_userauth_password(session_, nullptr, password) == SSH_AUTH_SUCCESS;
    }

    bool OpenSession() {
        channel_ = ssh_channel_new(session_);
        // On failure channel_ stays set and the destructor frees it.
        if (ssh_channel_open_session(channel_) != SSH_OK) return false;
        // The callbacks are only prepared here and take effect in Collect. userdata is how the
        // static functions find their way back to this object.
        callbacks_.userdata = this;
        callbacks_.channel_data_function = onData;
        callbacks_.channel_eof_function = onEof;
        callbacks_.channel_close_function = onClose;
        callbacks_.channel_exit_status_function = onExitStatus;
        callbacks_.channel_exit_signal_function = onExitSignal;
        // Records the size of the struct, which libssh checks when the callbacks are set, so it
        // must happen before Collect.
        ssh_callbacks_init(&callbacks_);
        return true;
    }
    // Output is collected by callbacks from here on; before, it stays in
    // libssh's buffers for ssh_channel_read.
    void Collect() { ssh_set_channel_callbacks(channel_, &callbacks_); }

    bool Write(const std::string& data) {
        // True only if the whole text was taken; a partial write and the negative error code both
        // compare unequal.
        return ssh_channel_write(channel_, data.data(), static_cast<uint32_t>(data.size())) == static_cast<int>(data.size());
    }
    bool SendEof() { return ssh_channel_send_eof(channel_) == SSH_OK; }
    bool Exec(const std::string& command) { return ssh_channel_request_exec(channel_, command.c_str()) == SSH_OK; }

    // Serves the connection until the server closes the channel or the
    // connection ends; false on timeout.
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        // Created on the first call and kept, so a second call continues with the same event.
        if (event_ == nullptr) {
            event_ = ssh_event_new();
            ssh_event_add_session(event_, session_);
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed && ssh_is_connected(session_) != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Polls in slices of 100 ms, so the deadline is checked even when nothing arrives. An
            // error is treated as the end of the connection and gives true, not a timeout.
            if (ssh_event_dopoll(event_, 100) == SSH_ERROR) break;
        }
        if (closed) ssh_channel_close(channel_);  // as a client does once the command has ended
        return true;
    }

    std::string out, err;
    bool eof = false, closed = false;
    // Stays empty until the server sends an exit status; signal below behaves the same.
    std::optional<int> status;
    std::optional<std::string> signal;
    std::string signalMessage;
    bool coreDumped = false;

private:
    static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self) {
        auto* c = static_cast<TestClient*>(self);
        (isStderr != 0 ? c->err : c->out).append(static_cast<const char*>(data), len);
        // Tells libssh that all bytes were consumed, so that they are not kept in its buffer and
        // the window can open again.
        return static_cast<int>(len);
    }
    static void onEof(ssh_session, ssh_channel, void* self) { static_cast<TestClient*>(self)->eof = true; }
    static void onClose(ssh_session, ssh_channel, void* self) { static_cast<TestClient*>(self)->closed = true; }
    static void onExitStatus(ssh_session, ssh_channel, int st, void* self) { static_cast<TestClient*>(self)->status = st; }
    static void onExitSignal(ssh_session, ssh_channel, const char* sig, int core, const char* msg, const char*,
                             void* self) {
        auto* c = static_cast<TestClient*>(self);
        c->signal = sig;
        c->coreDumped = core != 0;
        // A null message becomes an empty text, because assigning a null pointer to a string is
        // undefined.
        c->signalMessage = msg != nullptr ? msg : "";
    }

    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    ssh_event event_ = nullptr;
    // A member and not a local, because libssh keeps the pointer it is given in Collect.
    struct ssh_channel_callbacks_struct callbacks_ {};
};

}  // namespace sorvik::fixtures::testing
