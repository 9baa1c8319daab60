// sorvik from the command line to the engine and back, through the
// stand-in notebook: discovery over HTTPS, SSH login, the engine relay with
// and without compressed output, the upload, and the failure paths with
// their exact lines and exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/notebook/notebook.hpp"
#include "program_runner.hpp"
#include "unknown_commands.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;
using fixtures::Notebook;
using fixtures::NotebookOptions;
using testing::Game;
using testing::GnuGo;
using testing::Launch;
using testing::Outcome;

// ASCII text in UTF-16 LE after its byte-order mark, as Notepad's
// "Unicode" and PowerShell 5.1's `>` write it.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    // Each character becomes its own byte and a zero byte, low byte first: "ab" gives FF FE 61 00
    // 62 00. This holds for ASCII only.
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// Drops the line that reports a first contact with the host's key, which
// appears once per fresh home.
std::string withoutHostKeyNotice(const std::string& err) {
    std::istringstream in(err);
    std::string line, out;
    while (std::getline(in, line)) {
        // A known_hosts line that also says ERROR is kept, so a rejected host key still shows up
        // in the comparison.
        if (line.find("known_hosts") != std::string::npos && line.find("ERROR") == std::string::npos) continue;
        // getline strips the line end, so it is put back here; a last line without one gains it.
        out += line + "\n";
    }
    return out;
}

// A run that fails: no output, status 1, and exactly these lines after the
// head (later options win: the head names what the case gave).
struct FailureCase {
    const char* name;
    std::vector<std::string> extra;  // after the login options, which they may override
    std::string head;
    std::string lines;  // after the head
};

// Each test gets a fresh home and its own notebook. A test calls start first, since login, run and
// the expected-line helpers read the notebook, which is null until then. run joins the login words
// with the case's own, launches the program and returns its Outcome; head and sshLine build the
// text that standard error is compared with.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        home = testing::FreshHome();
    }
    void TearDown() override { fs::remove_all(home); }

    // The words are the command the notebook runs as its engine. With an empty list the tests
    // still get an answer: "quit" is met with "= " and a blank line.
    void start(std::vector<std::string> engine) {
        NotebookOptions o;
        o.engine = std::move(engine);
        notebook = std::make_unique<Notebook>(o);
    }

    std::vector<std::string> login() const {
        return {"-w", notebook->WorldURL(), "-p", notebook->Platform(), "-u", notebook->User(), "--password",
                notebook->Password()};
    }

    Outcome run(std::vector<std::string> extra, const std::string& input = "", bool closeInput = true) {
        Launch l;
        l.words = login();
        // The extra words go after the login so that a repeated option overrides it: {"-p",
        // "Colab"} replaces the notebook's platform.
        l.words.insert(l.words.end(), extra.begin(), extra.end());
        l.input = input;
        l.closeInput = closeInput;
        // The CA file lets the program accept the notebook's certificate, and HOME keeps its
        // known_hosts inside the test's directory. The proxy variables are emptied in both
        // spellings, so that settings of the machine running the tests cannot lead the requests
        // elsewhere.
        l.env = {{"SSL_CERT_FILE", notebook->CAFile()}, {"HOME", home.string()}, {"HTTPS_PROXY", ""},
                 {"https_proxy", ""}, {"HTTP_PROXY", ""}, {"http_proxy", ""}};
        Outcome r = testing::RunProgram(l);
        // No line anywhere holds the password.
        EXPECT_EQ(r.out.find(notebook->Password()), std::string::npos);
        // This looks for the notebook's real password. A case that passes a wrong one is covered
        // by the exact comparison of its lines instead.
        EXPECT_EQ(r.err.find(notebook->Password()), std::string::npos);
        return r;
    }

    // The lines before the command's own: banner, the two DEBUG lines.
    std::string head() const { return headFor(notebook->WorldURL(), notebook->Platform()); }
    // Takes the world and platform that a case passes in place of the notebook's. The user is the
    // notebook's own, so runs with another -u compare parts of the output instead.
    std::string headFor(const std::string& world, const std::string& platform) const {
        return "sorvik version:  1.3.3\nDEBUG the world is: " + world + "\nDEBUG Platform: [" + platform +
               "] User: [" + notebook->User() + "]\n";
    }
    std::string sshLine(const std::string& cmd) const {
        // The text is matched to the character, "<date>" included, so new wording in the program
        // needs the same change here. The port is asked of the running machine, not assumed.
        return "<date> DEBUG running equal commad: ssh -p " + std::to_string(notebook->Machine().Port()) + " " +
               notebook->User() + "@127.0.0.1 " + cmd + "\n";
    }

    // Taking the array by reference lets the compiler deduce N, so a test can pass its local table
    // without giving a length.
    template <std::size_t N>
    void expectFailures(const FailureCase (&cases)[N]) {
        for (const FailureCase& c : cases) {
            SCOPED_TRACE(c.name);
            // "quit" is supplied even though the run should fail: if the failure does not come,
            // the engine ends and the status check reports it, rather than the run waiting for
            // input.
            Outcome r = run(c.extra, "quit\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(withoutHostKeyNotice(r.err), c.head + c.lines);
        }
    }

    // Also holds the password and config files the tests write, which TearDown removes with it.
    fs::path home;
    std::unique_ptr<Notebook> notebook;
};


TEST_F(EndToEnd, GameAnswersAreGnuGosOwnWithAndWithoutCompression) {
    // The fixed seed makes GNU Go's generated moves repeatable, so answers from separate runs can
    // be compared.
    start({GnuGo, "--mode", "gtp", "--seed", "7"});
    const std::string want = testing::GnuGoAnswers(GnuGo, Game);
    // Stops the test when the reference itself is unusable; otherwise an empty reference would
    // match an engine that says nothing.
    ASSERT_NE(want.find("= GNU Go"), std::string::npos) << want;
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string cmd;
    };
    // Compression is asked for unless --no-compress is given, which only drops one word from the
    // remote command. Both cases expect the same output, so the program must undo the compression
    // before it writes.
    const Case cases[] = {
        {"compressed", {}, "run-katago --compress --refresh-interval 30 --transmit-move-num 20"},
        {"plain", {"--no-compress"}, "run-katago --refresh-interval 30 --transmit-move-num 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The GUI keeps its end of the input open after quit.
        Outcome r = run(c.extra, Game, /*closeInput=*/false);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(withoutHostKeyNotice(r.err), head() + sshLine(c.cmd));
    }
}

TEST_F(EndToEnd, PasswordIsGoneFromTheCommandLineWhileTheGameRuns) {
    start({GnuGo, "--mode", "gtp", "--seed", "7"});
    const std::string password = notebook->Password();
    // As many zero bytes as the password has: it is blanked in place, so the words after it keep
    // their position in the command line.
    const std::string hidden(password.size(), '\0');
    struct Case {
        const char* name;
        std::vector<std::string> given, shown;  // the password's words, and what other processes see of them
    };
    // The option's name and its "=" or ":" stay visible and only the value is blanked. When the
    // option is given twice, both copies must go, not just the one that takes effect.
    const Case cases[] = {
        {"dash, separate", {"--password", password}, {"--password", hidden}},
        {"dash, attached", {"--password=" + password}, {"--password=" + hidden}},
        {"slash, separate", {"/password", password}, {"/password", hidden}},
        {"slash, attached", {"/password:" + password}, {"/password:" + hidden}},
        {"given twice", {"--password=" + password, "--password", password}, {"--password=" + hidden, "--password", hidden}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        // login() is not used here because it would add the password in its own form, next to the
        // one under test.
        l.words = {"-w", notebook->WorldURL(), "-p", notebook->Platform(), "-u", notebook->User()};
        l.words.insert(l.words.end(), c.given.begin(), c.given.end());
        l.words.push_back("--no-compress");
        l.env = {{"SSL_CERT_FILE", notebook->CAFile()}, {"HOME", home.string()}, {"HTTPS_PROXY", ""},
                 {"https_proxy", ""}, {"HTTP_PROXY", ""}, {"http_proxy", ""}};
        // No quit: the game goes on until the first answer has been seen
        // and the command line read; closing the input then ends it.
        l.input = "name\nboardsize 9\ngenmove black\n";
        l.closeInput = false;
        std::string cmdline;
        l.onOutput = [&](int pid, const std::string&) {
            // The command line is read only after output has arrived, when the program has had
            // time to take the password and blank it. A read right after the launch could still
            // find it there.
            std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
            // Reads raw bytes, zero bytes included. assign replaces the earlier content, so if
            // output comes in several pieces the last reading counts.
            cmdline.assign(std::istreambuf_iterator<char>(f), {});
            return true;
        };
        Outcome r = testing::RunProgram(l);
        EXPECT_EQ(r.status, 0) << r.err;
        // Only the answer to "name" is compared; the move that genmove picks is left open.
        EXPECT_TRUE(r.out.starts_with("= GNU Go\n\n")) << r.out;

        std::vector<std::string> shown = {SORVIK_BINARY};
        // The first six words are -w, -p and -u with their values. The 6 must follow any change to
        // the words set above, or the password's place would be taken by the wrong words.
        shown.insert(shown.end(), l.words.begin(), l.words.begin() + 6);
        shown.insert(shown.end(), c.shown.begin(), c.shown.end());
        shown.push_back("--no-compress");
        std::string want;
        // Linux ends each word in cmdline with a zero byte, so a blanked password of five
        // characters reads as six zero bytes in a row.
        for (const std::string& w : shown) want += w + '\0';
        EXPECT_EQ(cmdline, want);
        EXPECT_EQ(cmdline.find(password), std::string::npos);
    }
}

// The password from a file: the engine runs as with --password, and a file
// that cannot be used ends the run before any request.
TEST_F(EndToEnd, PasswordFromAFile) {
    // No real engine is needed: an answered "quit" is enough to show that the login worked.
    start({});
    const std::string pw = (home / "pw.txt").string();
    // The same path is rewritten for several cases, so the mode is set every time; otherwise one
    // case's permissions would carry over to the next. The stream is a temporary that closes at
    // the end of its statement, so the bytes are on file before the program starts.
    auto write = [](const std::string& path, const std::string& bytes, fs::perms mode) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        fs::permissions(path, mode);
    };
    const fs::perms mine = fs::perms::owner_read | fs::perms::owner_write;
    const std::string cmd = "run-katago --compress --refresh-interval 30 --transmit-move-num 20";
    // Leaves out both the world and --password, unlike login(): the callers add -w themselves, and
    // a password word appears only where the case gives one.
    auto loginWith = [&](std::vector<std::string> password) {
        std::vector<std::string> w = {"-p", notebook->Platform(), "-u", notebook->User()};
        w.insert(w.end(), password.begin(), password.end());
        return w;
    };

    struct Good {
        const char* name;
        std::string bytes;
        fs::perms mode;
        std::vector<std::string> password;
        std::string lines;  // before the ssh line
    };
    // Each file must come down to exactly the notebook's password, or the login fails. The first
    // line ends at CR, LF or CR LF, and a byte-order mark is not part of it. In the case where
    // --password wins, the file holds "wrong", so success shows it was not used. With others_read
    // the mode is 0604, which brings a warning but does not stop the run.
    const Good good[] = {
        {"CR LF line end, more lines", notebook->Password() + "\r\nnext line\n", mine, {"--password-file=" + pw}, ""},
        {"no line end", notebook->Password(), mine, {"/password-file:" + pw}, ""},
        {"readable by others", notebook->Password() + "\n", mine | fs::perms::others_read, {"--password-file=" + pw},
         "<date> WARNING the password file " + pw +
             " can be read or written by other users; make it yours alone (chmod 600)\n"},
        {"--password wins", "wrong\n", mine, {"--password-file=" + pw, "--password", notebook->Password()},
         "<date> DEBUG --password is given, so the password file " + pw + " is not read\n"},
        {"Notepad's UTF-8 with BOM", "\xEF\xBB\xBF" + notebook->Password() + "\r\n", mine, {"--password-file=" + pw},
         ""},
        {"Notepad's Unicode: UTF-16 LE with BOM", utf16le(notebook->Password() + "\r\n"), mine,
         {"--password-file=" + pw}, ""},
        {"a lone CR", notebook->Password() + "\rnext line\r", mine, {"--password-file=" + pw}, ""},
        {"the path inside its quotes", notebook->Password() + "\n", mine, {"--password-file=\"" + pw + "\""},
         "<date> WARNING the path of the password file arrived inside its double quotes (\"" + pw +
             "\"), which the GUI passed on as part of it; reading " + pw + "\n"},
    };
    for (const Good& c : good) {
        SCOPED_TRACE(c.name);
        write(pw, c.bytes, c.mode);
        Launch l;
        l.words = {"-w", notebook->WorldURL()};
        auto rest = loginWith(c.password);
        l.words.insert(l.words.end(), rest.begin(), rest.end());
        l.input = "quit\n";
        l.env = {{"SSL_CERT_FILE", notebook->CAFile()}, {"HOME", home.string()}, {"HTTPS_PROXY", ""},
                 {"https_proxy", ""}, {"HTTP_PROXY", ""}, {"http_proxy", ""}};
        Outcome r = testing::RunProgram(l);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "= \n\n");
        // The notes about the file stand between the head and the ssh line, since the password is
        // settled before the login.
        EXPECT_EQ(withoutHostKeyNotice(r.err), head() + c.lines + sshLine(cmd));
        EXPECT_EQ(r.err.find(notebook->Password()), std::string::npos);
    }

    // cmd's `echo pw > file` writes a blank before the line end: it is sent
    // as part of the password, and the line says so.
    write(pw, notebook->Password() + " \r\n", mine);
    {
        Launch l;
        l.words = loginWith({"--password-file=" + pw});
        l.words.insert(l.words.begin(), {"-w", notebook->WorldURL()});
        l.env = {{"SSL_CERT_FILE", notebook->CAFile()}, {"HOME", home.string()}, {"HTTPS_PROXY", ""}};
        Outcome r = testing::RunProgram(l);
        EXPECT_EQ(r.status, 1);
        // Searches for the line instead of comparing the whole text, as other lines surround it
        // here.
        EXPECT_NE(r.err.find("<date> WARNING the password in " + pw +
                             " ends in a blank, which is sent as part of it (cmd's `echo pw > file` writes one "
                             "before the line end); if your password has none, remove it from the file\n"),
                  std::string::npos)
            << r.err;
        // The refusal shows that the blank really was sent: without it the password would be right
        // and the login would succeed.
        EXPECT_NE(r.err.find("attempted methods [none password]"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(notebook->Password()), std::string::npos);
    }

    const std::string big = (home / "big.txt").string();
    // The first line is a good password, but 4096 more bytes follow it. The size limit applies to
    // the whole file, not to the line that is used.
    write(big, notebook->Password() + "\n" + std::string(4096, 'x'), mine);
    const std::string empty = (home / "empty.txt").string();
    // The real password stands on the second line, so a reader that skipped empty lines would log
    // in and the case would fail.
    write(empty, "\r\n" + notebook->Password() + "\n", mine);
    const std::string missing = (home / "missing.txt").string();
    const std::string noMark = (home / "utf16.txt").string();
    // Cuts off the two bytes of the mark, which leaves letters with zero bytes between them.
    write(noMark, utf16le(notebook->Password() + "\r\n").substr(2), mine);
    // The runs above have fetched documents already, so the check at the end compares with this
    // count.
    const std::size_t requestsBefore = notebook->Documents().Requests().size();
    // The last case names a file that exists and can be read, so the lone quote is the only reason
    // to refuse it. These lines carry no "Failed to run katago." prefix, unlike failures that come
    // later in a run.
    const FailureCase bad[] = {
        {"missing", {"--password-file=" + missing}, head(),
         "<date> Cannot read the password file: open " + missing + ": No such file or directory\n"},
        {"a folder", {"--password-file=" + home.string()}, head(),
         "<date> Cannot read the password file: " + home.string() + " is not a regular file\n"},
        {"over 4 KiB", {"--password-file=" + big}, head(),
         "<date> Cannot read the password file: " + big + " is larger than 4096 bytes\n"},
        {"empty first line", {"--password-file=" + empty}, head(),
         "<date> Cannot read the password file: the first line of " + empty + " is empty\n"},
        {"UTF-16 without a byte-order mark", {"--password-file=" + noMark}, head(),
         "<date> Cannot read the password file: " + noMark +
             " is in UTF-16 LE without a byte-order mark (NUL bytes between the letters); save it as UTF-8\n"},
        {"a quote at one end of the path", {"--password-file=\"" + pw}, head(),
         "<date> Cannot read the password file: its path \"" + pw +
             " arrived with a double quote at one end only: the GUI cut a path that holds a blank, or passed a "
             "quote on; give the path without quotes or blanks\n"},
    };
    for (const FailureCase& c : bad) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.words = {"-w", notebook->WorldURL()};
        auto rest = loginWith(c.extra);
        l.words.insert(l.words.end(), rest.begin(), rest.end());
        l.env = {{"SSL_CERT_FILE", notebook->CAFile()}, {"HOME", home.string()}};
        Outcome r = testing::RunProgram(l);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Compared without dropping a host key notice: the run ends before any SSH contact, so
        // there should be none.
        EXPECT_EQ(r.err, c.head + c.lines);
    }
    EXPECT_EQ(notebook->Documents().Requests().size(), requestsBefore);
}

TEST_F(EndToEnd, QueryServerWritesTheServersOutput) {
    start({});
    // The two extra words must not reach the server: the expected remote command is "query-server"
    // alone.
    Outcome r = run({"--cmd", "query-server", "ignored", "words"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "server: ok\ngpu: none\n");
    EXPECT_EQ(withoutHostKeyNotice(r.err), head() + sshLine("query-server"));
}

TEST_F(EndToEnd, UploadComesFirstThenTheEngineNamesTheFile) {
    start({});
    const fs::path dir = home / "dir";
    fs::create_directories(dir);
    const std::string config = "maxVisits = 400\nnumSearchThreads = 2\n";
    std::ofstream(dir / "analysis.cfg") << config;
    const std::string path = (dir / "analysis.cfg").string();

    // A value that begins with "/" must be attached: a separate word would
    // read as an option in the slash style.
    Outcome r = run({"--kata-local-config=" + path, "--kata-name", "katago", "analysis", "fast"}, "quit\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "= \n\n");

    auto seen = notebook->Machine().Connections();
    // One connection for the upload and a second for the engine. Their order in the list is the
    // order the test's name promises, so the count is asserted before either is read.
    ASSERT_EQ(seen.size(), 2u);
    // The remote side gets only the file's base name; the full local path appears just in the
    // DEBUG line on standard error.
    EXPECT_EQ(seen[0].command, "scp-config analysis.cfg");
    EXPECT_EQ(seen[0].bytesBeforeExec, config);
    EXPECT_EQ(notebook->Machine().Uploads().at("analysis.cfg"), config);
    // The engine is told of the upload by the same base name. The free words "analysis fast" come
    // last, after "--", so that they are not taken for options.
    const std::string cmd =
        "run-katago --name katago --custom-config analysis.cfg --compress --refresh-interval 30 "
        "--transmit-move-num 20 -- analysis fast";
    EXPECT_EQ(seen[1].command, cmd);
    EXPECT_EQ(withoutHostKeyNotice(r.err),
              head() + "<date> DEBUG running scp command: scp-config " + path + "\n" + sshLine(cmd));
}

TEST_F(EndToEnd, FailuresEndWithTheirLinesAndStatusOne) {
    // cat reads the input to its end before the shell exits, so the run meets the exit status 1
    // and not a write to an engine that has already gone.
    start({"/bin/sh", "-c", "cat >/dev/null; exit 1"});
    const std::string big = (home / "big.cfg").string();
    std::ofstream(big) << std::string(102400, 'x');
    notebook->Documents().Set("/broken/world.json", fixtures::Route{200, "{\"platforms\": {}}", {}, "application/json", false});

    // No route is set for this path, so the server answers 404 with "no such route", which the
    // ERROR line repeats.
    const std::string world404 = notebook->Documents().URL("/missing.json");
    // Only the engine case shows an ssh line. The others stop earlier: at the world document, at
    // the local file, or at the login, which fails before the command is reported. An empty
    // --kata-local-config= is not the same as leaving the option out: it counts as a path, and
    // that path is not found. The error's own text follows "Failed to run katago." with no blank
    // between.
    const FailureCase cases[] = {
        {"platform not found", {"-p", "Colab"}, headFor(notebook->WorldURL(), "Colab"),
         "<date> ERROR platform not found in the world. platform: Colab\n"
         "<date> Failed to run katago.platform_not_found\n"},
        {"world 404", {"-w", world404}, headFor(world404, notebook->Platform()),
         "<date> ERROR error requesting with http: curl -X 'GET' -d '' '" + world404 +
             "', status code: 404, response: no such route\n<date> Failed to run katago.invalid_status\n"},
        {"engine exits with status 1", {}, head(),
         sshLine("run-katago --compress --refresh-interval 30 --transmit-move-num 20") +
             "<date> Failed to run katago.Process exited with status 1\n"},
        {"upload too large", {"--kata-local-config=" + big}, head(),
         "<date> ERROR config file: " + big + " is too large: 102400\n<date> Failed to run katago.file_too_large\n"},
        {"empty local config", {"--kata-local-config="}, head(),
         "<date> ERROR config file not found: \n<date> Failed to run katago.file_not_found\n"},
        {"wrong password", {"--password", "not-the-password"}, head(),
         "<date> Failed to run katago.ssh: handshake failed: ssh: unable to authenticate, attempted methods "
         "[none password], no supported methods remain\n"},
    };
    expectFailures(cases);
}

TEST_F(EndToEnd, UnreadableSSHDocument) {
    start({});
    // Takes the place of the login document for this user. The port is a string where a number is
    // needed, so the JSON is well formed but does not fit.
    notebook->Documents().Set("/users/" + notebook->User() + ".ssh.json",
                              fixtures::Route{200, "{\"port\": \"22\"}", {}, "application/json", false});
    Outcome r = run({}, "quit\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The match stops after "json: ", so the parser's own wording may change without breaking the
    // test.
    EXPECT_TRUE(r.err.starts_with(head() + "<date> ERROR failed parsing json: {\"port\": \"22\"}\n<date> Failed to run katago.json: "))
        << r.err;
    EXPECT_TRUE(notebook->Machine().Connections().empty());
}

// Hostile documents and local files: each run ends with its ERROR line and
// the fatal line, status 1, and no control byte reaches standard error.
TEST_F(EndToEnd, HostileInputEndsWithItsLines) {
    start({});
    namespace fsys = std::filesystem;
    using fixtures::Route;
    Route endless;
    // The server does not end this body, so the program has to stop by itself once it passes
    // 4194304 bytes, which is 4 MiB.
    endless.Streamed = Route::Stream::Endless;
    endless.ContentType = "application/octet-stream";
    notebook->Documents().Set("/endless/world.json", endless);
    const std::string plainWorld = "http://127.0.0.1:1/world.json";
    // The redirect must be refused before it is followed; a try at port 1 would give a connection
    // error in place of the expected line.
    notebook->Documents().Set("/down/world.json", Route{302, "", {{"Location", plainWorld}}, "text/plain", false});
    const std::string endlessURL = notebook->Documents().URL("/endless/world.json");
    const std::string downURL = notebook->Documents().URL("/down/world.json");
    const std::string fifo = (home / "fifo.cfg").string();
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
    // program has to turn it down without such a wait.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = (home / "zero.cfg").string();
    // The name looks like a plain config file, but reading through the link would not reach an
    // end, so what it points to has to be judged.
    fsys::create_symlink("/dev/zero", zero);

    const FailureCase cases[] = {
        {"world body without end", {"-w", endlessURL}, headFor(endlessURL, notebook->Platform()),
         "<date> ERROR error requesting with http: curl -X 'GET' -d '' '" + endlessURL +
             "', error: response body larger than 4194304 bytes\n<date> Failed to run katago.failed_read_body\n"},
        {"world redirected to plain HTTP", {"-w", downURL}, headFor(downURL, notebook->Platform()),
         "<date> ERROR error requesting with http: curl -X 'GET' -d '' '" + downURL +
             "', error: refused a redirect from https to http: " + plainWorld +
             "\n<date> Failed to run katago.failed_do_request\n"},
        {"local config is a FIFO", {"--kata-local-config=" + fifo}, head(),
         "<date> ERROR cannot get file size: " + fifo + "\n<date> Failed to run katago.io_error\n"},
        {"local config links to /dev/zero", {"--kata-local-config=" + zero}, head(),
         "<date> ERROR cannot get file size: " + zero + "\n<date> Failed to run katago.io_error\n"},
    };
    expectFailures(cases);
    EXPECT_TRUE(notebook->Machine().Connections().empty());

    // A NUL in the SSH user would cut the name short at the SSH library.
    const std::string doc = "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(notebook->Machine().Port()) +
                            ",\"user\":\"nulusr\\u0000root\"}";
    notebook->Documents().Set("/users/" + notebook->User() + ".ssh.json", Route{200, doc, {}, "application/json", false});
    Outcome r = run({}, "quit\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(withoutHostKeyNotice(r.err), head() + "<date> ERROR failed parsing json: " + doc +
                                               "\n<date> Failed to run katago.json: \"user\": the control character "
                                               "U+0000 is not allowed\n");
    EXPECT_TRUE(notebook->Machine().Connections().empty());

    // Control bytes in the user name, from the command line and on into
    // the document's URL, are shown escaped.
    Outcome e = run({"-u", "evil\x1b]0;t\x07"}, "quit\n");
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err.find_first_of("\x1b\x07"), std::string::npos) << e.err;
    // Each control byte is shown as four printable characters, so ESC becomes \x1b, while the rest
    // of the name is left alone.
    EXPECT_NE(e.err.find("User: [evil\\x1b]0;t\\x07]\n"), std::string::npos) << e.err;

    // A user name that would leave /users/ is refused before any request,
    // by both commands.
    const std::size_t fetched = notebook->Documents().Requests().size();
    // With "../M" the path /users/../M.ssh.json would resolve to /M.ssh.json. The two commands
    // share the ERROR line and differ only in the words before "invalid_username".
    const std::pair<std::vector<std::string>, std::string> refusals[] = {
        {{"-u", "../M"}, "Failed to run katago."}, {{"-u", "../M", "--cmd=query-server"}, "Failed to query server."}};
    for (const auto& [args, fatal] : refusals) {
        Outcome u = run(args, "quit\n");
        EXPECT_EQ(u.status, 1);
        EXPECT_TRUE(u.err.ends_with("] User: [../M]\n<date> ERROR invalid user name: [../M]; a user name may not hold "
                                    "/, \\, ? or #, nor be . or ..\n<date> " + fatal + "invalid_username\n"))
            << u.err;
    }
    // Earlier runs in this test did fetch documents, so an unchanged count, not an empty list,
    // shows that neither refusal sent a request.
    EXPECT_EQ(notebook->Documents().Requests().size(), fetched);
}

TEST_F(EndToEnd, UnknownCommandTouchesNoNetwork) {
    start({});
    for (const auto& c : testing::UnknownCommands) {
        SCOPED_TRACE(c.command);
        Outcome r = run({"--cmd=" + std::string(c.command)});
        EXPECT_EQ(r.status, 1);
        // The head is still printed, so the command is judged after the options are reported but
        // before anything is fetched.
        EXPECT_EQ(r.err, head() + "<date> " + c.message + "\n");
    }
    // Both servers are up and could have answered, so their empty records mean that the program
    // did not ask.
    EXPECT_TRUE(notebook->Documents().Requests().empty());
    EXPECT_TRUE(notebook->Machine().Connections().empty());
}

}  // namespace
}  // namespace sorvik
