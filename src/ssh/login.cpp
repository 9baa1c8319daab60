#include "ssh/login.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "ssh/handles.hpp"

namespace sorvik::ssh {
namespace detail {

std::string handshakeFailed(const std::string& cause) { return "ssh: handshake failed: " + cause; }

// The text belongs to the session, so it is copied into the returned string before later calls can
// change it.
std::string causeOf(ssh_session s, const char* otherwise) {
    const char* e = ssh_get_error(s);
    return e != nullptr && *e != '\0' ? e : otherwise;
}

}  // namespace detail
namespace {

using detail::causeOf;
using detail::handshakeFailed;

// Rounds of prompts answered in one login. OpenSSH's sshd with PAM sends
// two: the password prompt, then one without prompts.
constexpr int MaxRounds = 4;
// The prompts quoted in an error, at most.
constexpr std::size_t MaxQuoted = 512;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One login call of libssh's, in its non-blocking form, to its end or
// `limit`: libssh's blocking form, given a packet it refuses (message 60
// answering a password request, say), marks the session failed and still
// waits the whole time limit.
int untilDone(ssh_session s, milliseconds limit, const std::function<int()>& call) {
    // `call` is repeated with the same arguments until libssh stops answering SSH_AUTH_AGAIN,
    // which is how a non-blocking request is continued. SSH_AUTH_AGAIN as the result therefore
    // means that the limit ran out.
    EventHandle event(ssh_event_new());
    if (!event || ssh_event_add_session(event.get(), s) != SSH_OK) return call();  // blocking, as set
    ssh_set_blocking(s, 0);
    const Clock::time_point deadline = Clock::now() + limit;
    int rc;
    while ((rc = call()) == SSH_AUTH_AGAIN && ssh_get_error_code(s) != SSH_FATAL) {
        // Rounded up, so a remainder of 0.3 ms still polls for 1 ms instead of ending the wait
        // early.
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left <= milliseconds(0)) break;
        // A failed socket is told by libssh as a fatal error, which ends
        // the loop; an interrupted poll is polled again.
        (void)ssh_event_dopoll(event.get(), static_cast<int>(std::min(left, milliseconds(1000)).count()));
    }
    // A fatal error can leave the code at SSH_AUTH_AGAIN; without this change the caller would
    // report a timeout instead of libssh's cause.
    if (rc == SSH_AUTH_AGAIN && ssh_get_error_code(s) == SSH_FATAL) rc = SSH_AUTH_ERROR;
    // The session leaves the event before the event is freed, and goes back to blocking mode for
    // the calls that follow.
    ssh_event_remove_session(event.get(), s);
    ssh_set_blocking(s, 1);
    return rc;
}

// Joins with spaces: "none" and "password" give [none password].
std::string listOf(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
    return out + "]";
}

// The round's prompts: ["Password: " hidden, "Code: " shown].
std::string promptsOf(ssh_session s) {
    const int n = ssh_userauth_kbdint_getnprompts(s);
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        char echo = 0;
        const char* text = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
        std::string item = QuotedPrompt(text != nullptr ? text : "") + (echo ? " shown" : " hidden");
        // Checked before appending, so an item is quoted whole or not at all; a first prompt that
        // is too long gives [...]. Separators and the closing bracket are not counted.
        if (out.size() + item.size() > MaxQuoted) {
            out += (i ? ", ..." : "...");
            break;
        }
        out += (i ? ", " : "") + item;
    }
    return out + "]";
}

// Rounded up: 1500 ms reads "2 s", and a limit below a second does not read "0 s".
std::string secondsOf(milliseconds limit) {
    return std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) + " s";
}

core::Status promptsRefused(ssh_session s, bool passwordSent) {
    return core::Fail(handshakeFailed(std::string("ssh: the server's keyboard-interactive login asks ") +
                                      (passwordSent ? "again after the password: " : "for more than a password: ") +
                                      promptsOf(s) + "; only one hidden prompt, answered with the password, is supported"));
}

// When `refused` is set it is the error to report, and `rc` adds nothing to it.
struct Answered {
    int rc;               // libssh's last result
    core::Status refused;  // prompts not answered
};

// The next exchange's limit: the step's own, or less where the whole
// login must end sooner.
milliseconds stepLimitOf(const LoginSettings& st) {
    if (!st.until) return st.stepLimit;
    const auto left = std::chrono::ceil<milliseconds>(*st.until - Clock::now());
    return std::clamp(left, milliseconds(0), st.stepLimit);
}

Answered keyboardInteractive(ssh_session s, const LoginSettings& st) {
    const auto next = [s] { return ssh_userauth_kbdint(s, nullptr, nullptr); };
    const std::string& password = st.password;
    bool sent = false;
    int rc = untilDone(s, stepLimitOf(st), next);
    for (int round = 0; rc == SSH_AUTH_INFO; ++round) {
        if (round == MaxRounds)
            return {SSH_AUTH_ERROR, core::Fail(handshakeFailed("ssh: the server's keyboard-interactive login did not end after " +
                                                               std::to_string(MaxRounds) + " rounds"))};
        const int n = ssh_userauth_kbdint_getnprompts(s);
        char echo = 1;
        if (n == 1) (void)ssh_userauth_kbdint_getprompt(s, 0, &echo);
        if (n == 1 && echo == 0 && !sent) {
            if (ssh_userauth_kbdint_setanswer(s, 0, password.c_str()) != 0)
                return {SSH_AUTH_ERROR, core::Fail(handshakeFailed("ssh: " + causeOf(s, "out of memory")))};
            sent = true;
        } else if (n != 0) {
            return {SSH_AUTH_ERROR, promptsRefused(s, sent)};
        }
        rc = untilDone(s, stepLimitOf(st), next);
    }
    return {rc, std::nullopt};
}

}  // namespace

std::string QuotedPrompt(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a negative char would pass the test for values below 0x20 and bytes of
        // UTF-8 text would be escaped as controls.
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        char hex[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {  // U+0080..U+009F
            std::snprintf(hex, sizeof hex, "\\u%04x", next);
            out += hex;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

// Message 60 answers a password request only as a change request, and
// libssh 0.12 has no result or error code of its own for it: its packet
// filter refuses the message in that state, a fatal error whose text
// names the type. Looked for only right after the password went.
bool passwordChangeRequested(ssh_session s) {
    return ssh_get_error_code(s) == SSH_FATAL &&
           std::string_view(ssh_get_error(s)).find("rejected packet (type 60)") != std::string_view::npos;
}

// A step that neither let the user in nor was refused ends the login.
core::Status stepFailed(ssh_session s, int rc, milliseconds limit) {
    if (rc == SSH_AUTH_ERROR) return core::Fail(handshakeFailed(causeOf(s, "connection ended during login")));
    if (rc == SSH_AUTH_AGAIN) return core::Fail(handshakeFailed("ssh: no answer to the login within " + secondsOf(limit)));
    return std::nullopt;
}

}  // namespace

core::Status Login(ssh_session s, const LoginSettings& settings) {
    LoginSettings st = settings;
    std::vector<std::string> tried{"none"};
    st.stepLimit = stepLimitOf(settings);
    int rc = untilDone(s, st.stepLimit, [s] { return ssh_userauth_none(s, nullptr); });
    if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
    if (core::Status failed = stepFailed(s, rc, st.stepLimit)) return failed;
    // Each method once, the password first; keyboard-interactive also
    // after a refused password (PAM behind it may take what sshd's own
    // password check refused), as long as the server still lists it.
    if (ssh_userauth_list(s, nullptr) & SSH_AUTH_METHOD_PASSWORD) {
        tried.push_back("password");
        st.stepLimit = stepLimitOf(settings);
        rc = untilDone(s, st.stepLimit, [&] { return ssh_userauth_password(s, nullptr, st.password.c_str()); });
        if (rc == SSH_AUTH_ERROR && passwordChangeRequested(s))
            return core::Fail(handshakeFailed("ssh: the server wants a new password for " + st.user +
                                              ": set it on the machine first, then log in with the new one"));
        if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
        if (core::Status failed = stepFailed(s, rc, st.stepLimit)) return failed;
    }
    if (rc != SSH_AUTH_PARTIAL && (ssh_userauth_list(s, nullptr) & SSH_AUTH_METHOD_INTERACTIVE)) {
        tried.push_back("keyboard-interactive");
        Answered a = keyboardInteractive(s, settings);
        st.stepLimit = stepLimitOf(settings);
        if (a.refused) return a.refused;
        rc = a.rc;
        if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
        if (core::Status failed = stepFailed(s, rc, st.stepLimit)) return failed;
    }
    return core::Fail(
        handshakeFailed("ssh: unable to authenticate, attempted methods " + listOf(tried) + ", no supported methods remain"));
}

}  // namespace sorvik::ssh
