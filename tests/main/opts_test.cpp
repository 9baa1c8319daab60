/*
 * Checks how command-line words become options, how password files are decoded and cut, and which
 * error a command ends in. The option tests send words through flags::Parse with a table bound to
 * a fresh Opts, then compare the fields or the exact message. The password tests work on bytes in
 * memory, decoding before they cut to the first line. The dispatch tests fill an Opts by hand and
 * compare the message of the returned status.
 */
#include "main/opts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flags/help.hpp"
#include "flags/parse.hpp"
#include "main/dispatch.hpp"
#include "main/password_file.hpp"
#include "support/memory_stream.hpp"
#include "unknown_commands.hpp"

namespace sorvik::main {
namespace {

struct Parsed {
    Opts opts;
    flags::ParseResult result;
};

// The table is built over p.opts, so the parsed values land in the object that is returned with
// the result. What the parser prints goes to local writers and is dropped; a test that looks at
// printed text calls flags::Parse itself.
Parsed parse(const std::vector<std::string>& words) {
    Parsed p;
    testsupport::StringWriter out, err;
    p.result = flags::Parse(OptionTable(p.opts), "sorvik", words, out, err);
    return p;
}

// PROGRAM is a placeholder that listingFor fills in. The text ends with one newline, as the error
// message does; the printed form has one more.
const std::string Listing =
    "Usage:\n"
    "  PROGRAM [OPTIONS]\n"
    "\n"
    "Application Options:\n"
    "  /w, /world:              The world url.\n"
    "  /p, /platform:           The platform, like aistudio, colab\n"
    "  /u, /username:           Your username to connect\n"
    "      /password:           Your password to connect\n"
    "      /password-file:      Read your password from the first line of this file,\n"
    "                           instead of /password\n"
    "      /no-compress         compress the data during transmission\n"
    "      /refresh-interval:   sets the refresh interval in cent seconds (default:\n"
    "                           30)\n"
    "      /transmit-move-num:  limits number of moves when transmission during\n"
    "                           analyze (default: 20)\n"
    "      /kata-local-config:  The katago config file. like, gtp_example.cfg\n"
    "      /kata-name:          The katago binary name\n"
    "      /kata-weight:        The katago weight name\n"
    "      /kata-config:        The katago config name\n"
    "      /cmd:                The command to run the katago (default: run-katago)\n"
    "      /reconnect-minutes:  Minutes to find the machine again after a lost\n"
    "                           connection (default: 0)\n"
    "\n"
    "Help Options:\n"
    "  /?                       Show this help message\n"
    "  /h, /help                Show this help message\n";

// The 7 is the length of PROGRAM. Only the first occurrence is replaced, which is enough because
// the listing holds it once.
std::string listingFor(const std::string& program) {
    std::string s = Listing;
    s.replace(s.find("PROGRAM"), 7, program);
    return s;
}

TEST(Options, HelpListingByteForByte) {
    struct Case {
        const char* firstWord;
        const char* shown;
    };
    // A path with slashes is cut to its last part, while the one with backslashes is shown whole.
    const Case cases[] = {
        {"sorvik", "sorvik"},
        {"/opt/sorvik/bin/sorvik", "sorvik"},
        {"C:\\Program Files\\sorvik\\sorvik.exe", "C:\\Program Files\\sorvik\\sorvik.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstWord);
        Opts opts;
        testsupport::StringWriter out, err;
        const std::string program = flags::ProgramName(c.firstWord);
        flags::ParseResult r = flags::Parse(OptionTable(opts), program, std::vector<std::string>{"--help"}, out, err);
        ASSERT_TRUE(r.HelpRequested);
        // A help request comes back as an error whose message is the listing itself. The print
        // goes to the output, so the error writer must stay empty.
        EXPECT_EQ(r.Error->message, listingFor(c.shown));
        EXPECT_EQ(out.Text(), listingFor(c.shown) + "\n");
        EXPECT_EQ(err.Text(), "");
    }
}

TEST(Options, DefaultsAndAbsentValues) {
    Parsed p = parse({"-p", "colab", "-u", "me", "--password", "pw"});
    ASSERT_FALSE(p.result.Error) << p.result.Error->message;
    // An option that was not given must differ from one given as empty: World holds nothing here,
    // while `-w` with an empty word below makes it hold an empty string.
    EXPECT_FALSE(p.opts.World);
    EXPECT_FALSE(p.opts.NoCompress);
    EXPECT_EQ(p.opts.RefreshInterval, 30);
    EXPECT_EQ(p.opts.TransmitMoveNum, 20);
    EXPECT_FALSE(p.opts.KataLocalConfig);
    EXPECT_FALSE(p.opts.KataName);
    EXPECT_FALSE(p.opts.KataWeight);
    EXPECT_FALSE(p.opts.KataConfig);
    EXPECT_EQ(p.opts.Command, "run-katago");

    // Mixes the accepted spellings: dash or slash, the value in the next word or attached with =
    // or a colon. The -5 is taken from a word of its own although it begins with a dash, whereas
    // -x has to be attached to --kata-name; as a separate word it is refused in the next test.
    Parsed given = parse({"/p", "colab", "/username:me", "--password=", "-w", "", "--no-compress",
                          "--refresh-interval", "-5", "--transmit-move-num=7", "--kata-local-config=",
                          "--kata-name=-x", "--kata-weight", "b20", "--kata-config", "a b", "--cmd", "query-server"});
    ASSERT_FALSE(given.result.Error) << given.result.Error->message;
    EXPECT_EQ(given.opts.World, "");
    EXPECT_EQ(given.opts.Platform, "colab");
    EXPECT_EQ(given.opts.Username, "me");
    EXPECT_EQ(given.opts.Password, "");
    EXPECT_TRUE(given.opts.NoCompress);
    EXPECT_EQ(given.opts.RefreshInterval, -5);
    EXPECT_EQ(given.opts.TransmitMoveNum, 7);
    EXPECT_EQ(given.opts.KataLocalConfig, "");
    EXPECT_EQ(given.opts.KataName, "-x");
    EXPECT_EQ(given.opts.KataWeight, "b20");
    EXPECT_EQ(given.opts.KataConfig, "a b");
    EXPECT_EQ(given.opts.Command, "query-server");

    // The engine options go on unchanged, absent and empty alike.
    client::RunKatagoOptions r = RunKatagoOptionsFrom(given.opts);
    EXPECT_TRUE(r.NoCompress);
    EXPECT_EQ(r.RefreshInterval, -5);
    EXPECT_EQ(r.TransmitMoveNum, 7);
    EXPECT_EQ(r.KataLocalConfig, "");
    EXPECT_EQ(r.KataName, "-x");
    EXPECT_EQ(r.KataWeight, "b20");
    EXPECT_EQ(r.KataConfig, "a b");
    // The listing offers no option for raw data, so the conversion has to leave this off.
    EXPECT_FALSE(r.UseRawData);
    EXPECT_FALSE(RunKatagoOptionsFrom(p.opts).KataLocalConfig);
}

TEST(Options, MessagesNameTheOptions) {
    struct Case {
        std::vector<std::string> words;
        std::string want;
    };
    // Only the first row gets as far as the check for required options. The others lack a
    // platform, a user and a password too, yet expect the message about the faulty word, so a word
    // that cannot be parsed is reported before anything missing.
    const Case cases[] = {
        {{"-p", "colab", "-u", "me"}, "the required flag `/password' was not specified"},
        {{"--kata-name", "-x"}, "expected argument for flag `/kata-name', but got option `-x'"},
        {{"--no-compress=true"}, "bool flag `/no-compress' cannot have an argument"},
        {{"--refresh-interval", "0x10"},
         "invalid argument for flag `/refresh-interval' (expected int): parsing \"0x10\": invalid syntax"},
        {{"--transmit-move-num=1e3"},
         "invalid argument for flag `/transmit-move-num' (expected int): parsing \"1e3\": invalid syntax"},
        {{"/p:colab"}, "unknown flag `p'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        Parsed p = parse(c.words);
        ASSERT_TRUE(p.result.Error);
        EXPECT_EQ(p.result.Error->message, c.want);
    }
}

// A password file stands in for the password option; without either the
// message is the one the table has always given.
TEST(Options, PasswordFileWaivesThePassword) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string error;  // empty: none
    };
    // The waiver hangs on the option being given, not on its value, so `--password-file=` passes
    // with an empty path. It covers the password alone: when -p and -u are missing as well, the
    // message names those two and leaves the password out.
    const Case cases[] = {
        {"file alone", {"-p", "c", "-u", "me", "--password-file", "pw.txt"}, ""},
        {"slash style, attached", {"-p", "c", "-u", "me", "/password-file:pw.txt"}, ""},
        {"empty value counts as given", {"-p", "c", "-u", "me", "--password-file="}, ""},
        {"both", {"-p", "c", "-u", "me", "--password-file", "pw.txt", "--password", "x"}, ""},
        {"neither", {"-p", "c", "-u", "me"}, "the required flag `/password' was not specified"},
        {"file waives only the password", {"--password-file", "pw.txt"},
         "the required flags `/p, /platform' and `/u, /username' were not specified"},
        {"no value", {"-p", "c", "-u", "me", "--password-file"}, "expected argument for flag `/password-file'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.words);
        EXPECT_EQ(p.result.Error ? p.result.Error->message : "", c.error);
    }
    Parsed p = parse({"-p", "c", "-u", "me", "--password-file", "pw.txt"});
    // Parsing keeps the path only: the password field stays empty, and the path is not listed
    // among the secrets.
    EXPECT_EQ(p.opts.PasswordFile, "pw.txt");
    EXPECT_EQ(p.opts.Password, "");
    EXPECT_TRUE(p.result.Secrets.empty());

    // A Windows path a GUI passed on inside its quotes: its backslashes
    // are no escapes (\U would be one), and the file's reader takes the
    // quotes off.
    for (const std::string path : {"\"C:\\Users\\me\\pw.txt\"", "\"C:\\My pw", "\"/home/me/pw\""}) {
        SCOPED_TRACE(path);
        Parsed q = parse({"-p", "c", "-u", "me", "--password-file=" + path});
        EXPECT_FALSE(q.result.Error) << q.result.Error->message;
        EXPECT_EQ(q.opts.PasswordFile, path);
    }
}

// Only the first line is the password, without its line end: LF, CR LF,
// or a lone CR (as classic Mac OS editors end lines).
TEST(Options, PasswordFileFirstLine) {
    struct Case {
        std::string bytes, want;
    };
    // The cut falls at whichever of CR and LF comes first, so a file that begins with a line end
    // gives an empty password, not the next line. Spaces and quotes belong to the password and
    // stay, as the space in `pw ` before CR LF does.
    const Case cases[] = {
        {"pw\n", "pw"},  {"pw\r\n", "pw"},        {"pw", "pw"},      {"pw\nsecond\n", "pw"},
        {"\npw\n", ""}, {"a b \"c\"\r\n", "a b \"c\""}, {"p\rw\n", "p"}, {"pw\r", "pw"},
        {"", ""},         {"pw \r\n", "pw "},      {"\rpw\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string b = c.bytes;
        KeepFirstLine(b);
        EXPECT_EQ(b, c.want);
    }
}

// Password files as editors on Windows save them: the text they hold,
// or why it is refused (after the file's path).
TEST(Options, PasswordFileAsEditorsWriteIt) {
    using namespace std::string_literals;
    struct Case {
        const char* editor;
        std::string bytes;
        std::string password;  // empty: refused
        std::string reason = "";
    };
    const std::string utf16NoMark = "is in UTF-16 LE without a byte-order mark (NUL bytes between the letters); "
                                    "save it as UTF-8";
    // Without the s suffix a literal would end at its first NUL byte. The bytes 34 D8 1E DD are
    // the little-endian units D834 and DD1E; the pair gives 0x10000 + 0x34 * 0x400 + 0x11E =
    // 0x1D11E, which is F0 9D 84 9E in UTF-8. A D834 without its partner is refused.
    const Case cases[] = {
        {"Notepad, UTF-8", "p\xC3\xA4ss word\r\n", "p\xC3\xA4ss word"},
        {"Notepad, UTF-8 with BOM", "\xEF\xBB\xBFp\xC3\xA4ss\r\n", "p\xC3\xA4ss"},
        {"UTF-8 with BOM, no line end", "\xEF\xBB\xBFpw", "pw"},
        {"Notepad's Unicode, PowerShell 5.1's >", "\xFF\xFEp\0\xE4\0s\0s\0\r\0\n\0n\0e\0x\0t\0"s, "p\xC3\xA4ss"},
        {"UTF-16 LE with BOM, a letter past U+FFFF", "\xFF\xFE\x34\xD8\x1E\xDDp\0w\0"s, "\xF0\x9D\x84\x9Epw"},
        {"Notepad's Unicode big endian", "\xFE\xFF\0p\0w\0\r\0\n"s, "pw"},
        {"UTF-16 LE with BOM, a lone CR", "\xFF\xFEp\0w\0\r\0x\0"s, "pw"},
        {"cmd's echo pw > file", "pw \r\n", "pw "},
        {"UTF-16 LE without BOM", "p\0w\0\r\0\n\0"s, "", utf16NoMark},
        {"UTF-16 BE without BOM", "\0p\0w\0\r\0\n"s, "",
         "is in UTF-16 BE without a byte-order mark (NUL bytes between the letters); save it as UTF-8"},
        {"a stray NUL", "password\0\n"s, "", "holds a NUL byte, which no password holds; save it as UTF-8 text"},
        {"UTF-16 LE with BOM, holding a NUL", "\xFF\xFEp\0\0\0w\0"s, "",
         "holds a NUL byte, which no password holds; save it as UTF-8 text"},
        {"UTF-16 LE with BOM, a byte left over", "\xFF\xFEp\0w"s, "",
         "begins with the byte-order mark of UTF-16 LE but is no UTF-16 LE text (a byte left over, or a broken "
         "surrogate pair)"},
        {"UTF-16 LE with BOM, a lone surrogate", "\xFF\xFEp\0\x34\xD8"s, "",
         "begins with the byte-order mark of UTF-16 LE but is no UTF-16 LE text (a byte left over, or a broken "
         "surrogate pair)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editor);
        std::string bytes = c.bytes;
        const std::optional<std::string> reason = DecodePasswordText(bytes);
        EXPECT_EQ(reason.value_or(""), c.reason);
        if (reason) continue;
        // The cut must follow the decoding. In the big-endian case the bytes before CR are FE FF
        // 00 70 00 77 00, seven in number, so cutting first would leave half a letter behind.
        KeepFirstLine(bytes);
        EXPECT_EQ(bytes, c.password);
    }
}

TEST(Dispatch, NoWorldBuiltInMakesNoRequest) {
    Opts opts;
    // A loopback address, so even a request made by mistake would stay on this machine. Although
    // it is set, both known commands must fail with failed_do_request when the third argument is
    // true.
    opts.World = "https://127.0.0.1:1/world.json";
    opts.Command = "run-katago";
    EXPECT_EQ(Dispatch(opts, {}, true)->message, "Failed to run katago.failed_do_request");
    opts.Command = "query-server";
    EXPECT_EQ(Dispatch(opts, {}, true)->message, "Failed to query server.failed_do_request");
    opts.Command = "nope";
    EXPECT_EQ(Dispatch(opts, {}, true)->message, "Unknown command: [nope]");
}

TEST(Dispatch, UnknownCommandsAreNamed) {
    for (const auto& c : testing::UnknownCommands) {
        SCOPED_TRACE(c.command);
        Opts opts;
        opts.Command = c.command;
        // World is left unset, yet the expected message is about the command, so an unknown name
        // is refused without needing a world. A status that tests true is a failure.
        core::Status s = Dispatch(opts, {"x"});
        ASSERT_TRUE(s);
        EXPECT_EQ(s->message, c.message);
    }
}

}  // namespace
}  // namespace sorvik::main
