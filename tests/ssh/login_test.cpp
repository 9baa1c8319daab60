// Logins against the SSH stand-in: the password method, keyboard-
// interactive prompts (also after a refused password) and a
// password-change request.

#include "ssh/login.hpp"

#include <gtest/gtest.h>

#include "fixtures/ssh/ssh_server.hpp"
#include "ssh/client.hpp"
#include "support/temp_dir.hpp"
#include "stand_in_settings.hpp"

namespace sorvik::ssh {
namespace {

using fixtures::SshServer;
using fixtures::SshServerOptions;
using Prompt = SshServerOptions::Prompt;
using Rounds = std::vector<std::vector<Prompt>>;
using Answers = std::vector<std::vector<std::string>>;

// The server options are left at their default password in the table test, so this has to equal
// that default: the rows that log in depend on it.
const std::string Password = "correct horse";
// The flag says whether typing is shown: false appears as "hidden" in the expected errors, true as
// "shown".
const Prompt Hidden{"Password: ", false};
const std::string Unable = "ssh: handshake failed: ssh: unable to authenticate, attempted methods ";
// Completed by either "for more than a password: [...]" or "again after the password: [...]", then
// Supported. Errors are compared as whole texts, so the trailing space counts.
const std::string Asks = "ssh: handshake failed: ssh: the server's keyboard-interactive login asks ";
const std::string Supported = "; only one hidden prompt, answered with the password, is supported";

// Each row starts its own server, dials once and compares three things: the error text, the
// methods the server saw, and the answers it got to its prompts.
TEST(Login, ByPasswordOrByASingleHiddenPrompt) {
    struct Case {
        const char* name;
        bool offerPassword;
        // One inner list per round. {} offers no prompts at all, while {{}} is one round that has
        // none.
        Rounds rounds;
        std::string password;
        std::string want;  // empty: logged in
        std::vector<std::string> tried;
        // One entry per answered round; a round the client rejects leaves none. Six empty rounds
        // therefore give four empty entries, since the login is given up after the fourth.
        Answers answers;
        // Refuses even the right password, so that only the prompt can accept it. It stands last
        // with a default so that rows may omit it.
        bool passwordMethodRefuses = false;
    } const cases[] = {
        {"password listed beside prompts: password only", true, {{Hidden}}, Password, "", {"none", "password"}, {}},
        // Each method once: the prompt gets the password the password
        // method refused.
        {"wrong password listed beside prompts", true, {{Hidden}}, "wrong",
         Unable + "[none password keyboard-interactive], no supported methods remain",
         {"none", "password", "keyboard-interactive"}, {{"wrong"}}},
        {"password method refuses, the prompt takes it", true, {{Hidden}}, Password, "",
         {"none", "password", "keyboard-interactive"}, {{Password}}, true},
        {"password method refuses, the prompts ask for more", true, {{{"Login: ", true}, Hidden}}, Password,
         Asks + "for more than a password: [\"Login: \" shown, \"Password: \" hidden]" + Supported,
         {"none", "password", "keyboard-interactive"}, {}, true},
        {"password method refuses, no prompts listed", true, {}, Password,
         Unable + "[none password], no supported methods remain", {"none", "password"}, {}, true},
        {"one hidden prompt", false, {{Hidden}}, Password, "", {"none", "keyboard-interactive"}, {{Password}}},
        {"one hidden prompt, then a round without prompts (PAM)", false, {{Hidden}, {}}, Password, "",
         {"none", "keyboard-interactive"}, {{Password}, {}}},
        {"a round without prompts first", false, {{}, {Hidden}}, Password, "", {"none", "keyboard-interactive"},
         {{}, {Password}}},
        {"one hidden prompt, wrong password", false, {{Hidden}}, "wrong",
         Unable + "[none keyboard-interactive], no supported methods remain", {"none", "keyboard-interactive"},
         {{"wrong"}}},
        {"two prompts", false, {{{"Login: ", true}, Hidden}}, Password,
         Asks + "for more than a password: [\"Login: \" shown, \"Password: \" hidden]" + Supported,
         {"none", "keyboard-interactive"}, {}},
        {"one prompt shown as typed", false, {{{"Password: ", true}}}, Password,
         Asks + "for more than a password: [\"Password: \" shown]" + Supported, {"none", "keyboard-interactive"}, {}},
        {"a second round after the password", false, {{Hidden}, {{"Verification code: ", false}}}, Password,
         Asks + "again after the password: [\"Verification code: \" hidden]" + Supported,
         {"none", "keyboard-interactive"}, {{Password}}},
        {"control characters in the prompts", false, {{{"\x1b[2J\"Pass\\\"\r\n", true}, {"\t\x7f\xc2\x9b", false}}},
         Password,
         Asks + "for more than a password: [\"\\x1b[2J\\\"Pass\\\\\\\"\\r\\n\" shown, \"\\t\\x7f\\u009b\" hidden]" +
             Supported,
         {"none", "keyboard-interactive"}, {}},
        {"rounds without end", false, {{}, {}, {}, {}, {}, {}}, Password,
         "ssh: handshake failed: ssh: the server's keyboard-interactive login did not end after 4 rounds",
         {"none", "keyboard-interactive"}, {{}, {}, {}, {}}},
        {"nothing the client can use", false, {}, Password, Unable + "[none], no supported methods remain", {"none"},
         {}},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshServerOptions o;
        o.offerPassword = c.offerPassword;
        o.promptRounds = c.rounds;
        o.passwordMethodRefuses = c.passwordMethodRefuses;
        SshServer server(o);
        Settings s = StandInSettings(server, o, dir);
        // Replaces only the client's copy, after the settings took the server's password from o;
        // "wrong" thus differs from what the server expects.
        s.password = c.password;
        DialResult d = Dial(s);
        if (c.want.empty()) {
            EXPECT_FALSE(d.error) << d.error->message;
            if (d.client) d.client->Close();
        } else {
            // Must be an ASSERT, as the next line dereferences the error. A failure here leaves
            // the whole test, so the later rows do not run.
            ASSERT_TRUE(d.error);
            EXPECT_EQ(d.error->message, c.want);
        }
        // A second connection would mean the client had dialled again to try another method. The
        // check also guards the index below.
        ASSERT_EQ(server.Connections().size(), 1u);
        const auto record = server.Connections()[0];
        EXPECT_EQ(record.authMethods, c.tried);
        // The last round's answers are those the server has got when the
        // client ends at once.
        EXPECT_EQ(record.promptAnswers, c.answers);
    }
}

// A reconnect attempt's end bounds the whole login, not only each of its
// exchanges: a machine slow at every step is given up on by then.
TEST(Login, EndsByTheDeadlineWhateverEachStepTakes) {
    SshServerOptions o;
    // The first delay ends at 700 ms, inside the 1000 ms deadline; a second would end at 1400 ms.
    // A limit that restarted at each step would let both pass.
    o.loginStepDelay = std::chrono::milliseconds(700);
    SshServer server(o);
    testsupport::TempDir dir;
    Settings s = StandInSettings(server, o, dir);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(1000);
    // Returns the same fixed point however often it is asked, so asking again gains no time.
    s.deadline = [end] { return std::optional<std::chrono::steady_clock::time_point>(end); };
    DialResult d = Dial(s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(d.error) << "logged in after " << std::chrono::duration<double>(took).count() << " s";
    // rfind from position 0 tests for a prefix. The duration after it is left open.
    EXPECT_EQ(d.error->message.rfind("ssh: handshake failed: ssh: no answer to the login within ", 0), 0u)
        << d.error->message;
    // Leaves 300 ms of slack after the deadline, yet stays below the 1400 ms that two full delays
    // take.
    EXPECT_LT(took, std::chrono::milliseconds(1300));
}

TEST(Login, PasswordChangeRequestEndsAtOnce) {
    SshServerOptions o;
    o.passwordChangeRequest = true;
    SshServer server(o);
    testsupport::TempDir dir;
    Settings s = StandInSettings(server, o, dir);
    // A wait for the server would end in another text.
    s.handshakeTimeout = std::chrono::seconds(120);
    DialResult d = Dial(s);
    ASSERT_TRUE(d.error);
    // "player" is the options' default user, which StandInSettings copies into the client's
    // settings.
    EXPECT_EQ(d.error->message,
              "ssh: handshake failed: ssh: the server wants a new password for player: set it on the machine first, "
              "then log in with the new one");
    // The list ends with "password": after the change request the client tries no further method.
    EXPECT_EQ(server.Connections()[0].authMethods, (std::vector<std::string>{"none", "password"}));
}

TEST(Login, PromptsAreQuotedWithControlsEscaped) {
    EXPECT_EQ(QuotedPrompt("Password: "), "\"Password: \"");
    // A quote or backslash inside the prompt gets a backslash in front, so it can't be taken for
    // the closing quote.
    EXPECT_EQ(QuotedPrompt("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The explicit length is needed: without it the string would end at the leading NUL and be
    // empty.
    EXPECT_EQ(QuotedPrompt(std::string("\0\x01\x1f\x7f", 4)), "\"\\x00\\x01\\x1f\\x7f\"");
    EXPECT_EQ(QuotedPrompt("Mot de passe\xc2\xa0: \xc3\xa9\xc2\x85"), "\"Mot de passe\xc2\xa0: \xc3\xa9\\u0085\"");
}

}  // namespace
}  // namespace sorvik::ssh
