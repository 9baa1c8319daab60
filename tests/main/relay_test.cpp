// The relay as a GUI sees it, while the engine is silent: every byte the
// engine wrote is on standard output before the engine writes again, and
// a GUI that never reads standard error neither stalls the game nor keeps
// sorvik from ending.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/notebook/notebook.hpp"
#include "program_runner.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;
using fixtures::Notebook;
using fixtures::NotebookOptions;
using fixtures::PauseOver;
using fixtures::PayloadAnswer;
using testing::Launch;
using testing::Outcome;

class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        home = testing::FreshHome();
        NotebookOptions o;
        o.payloadEngine = true;
        notebook = std::make_unique<Notebook>(o);
    }
    void TearDown() override { fs::remove_all(home); }

    Launch launch(const std::vector<std::string>& extra) const {
        Launch l;
        l.words = {"-w", notebook->WorldURL(), "-p", notebook->Platform(), "-u", notebook->User(), "--password",
                   notebook->Password()};
        l.words.insert(l.words.end(), extra.begin(), extra.end());
        l.closeInput = false;  // as a GUI keeps it open
        l.env = {{"SSL_CERT_FILE", notebook->CAFile()}, {"HOME", home.string()}, {"HTTPS_PROXY", ""},
                 {"https_proxy", ""}, {"HTTP_PROXY", ""}, {"http_proxy", ""}};
        l.killAfterSeconds = 120;
        return l;
    }

    fs::path home;
    std::unique_ptr<Notebook> notebook;
};

// Each command's answer must be whole on standard output while the engine
// pauses after it (PayloadPause): the GUI sends the next command only
// then, and a held byte shows only after the line that ends the pause.
TEST_F(Relay, EveryAnswerArrivesWhileTheEngineIsSilent) {
    const std::vector<std::string> commands = {
        "payload 1",       "payload 4095", "payload 4096", "payload 4097", "payload 40960", "payload 65000",
        "payload 1048576", "frames",       "kata-genmove_analyze b interval 10"};
    struct Mode {
        const char* name;
        std::vector<std::string> extra;
    } const modes[] = {
        {"framed", {}},
        {"plain", {"--no-compress"}},
        {"framed, reconnecting", {"--reconnect-minutes", "1"}},
        {"plain, reconnecting", {"--no-compress", "--reconnect-minutes", "1"}},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        std::size_t next = 0;  // the command whose answer is awaited
        std::string want;      // every answer up to it
        std::vector<std::string> late;
        Launch l = launch(m.extra);
        l.input = commands[0] + "\n";
        want = PayloadAnswer(commands[0]);
        l.moreInput = [&](const std::string& out, const std::string&) -> std::string {
            if (next == commands.size()) return "";
            const bool over = out.find(PauseOver) != std::string::npos;
            if (out.size() < want.size() && !over) return "";
            if (over) {
                late.push_back(commands[next]);  // the pause ended before the answer was whole
                next = commands.size();
                return "quit\n";
            }
            if (++next == commands.size()) return "quit\n";
            want += PayloadAnswer(commands[next]);
            return commands[next] + "\n";
        };
        const Outcome r = testing::RunProgram(l);
        EXPECT_EQ(late, std::vector<std::string>{}) << "answers held until the engine wrote again";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.size(), want.size() + 4);
        EXPECT_TRUE(r.out == want + "= \n\n") << "the answers differ";
    }
}

// A GUI that does not read standard error: the engine floods it, and the
// game on standard output goes on; the GUI's quit or the end of its input
// still ends sorvik, also when the GUI never reads it (the run is killed
// after its time otherwise). A GUI that reads again at the end finds what
// was held, within the bound, then the line that tells what was dropped.
TEST_F(Relay, AGuiThatDoesNotReadStandardErrorStillPlaysAndEnds) {
    const std::vector<std::string> commands = {"errors 3000000", "payload 40960", "errors 100000", "name"};
    std::string want;
    for (const std::string& c : commands) want += PayloadAnswer(c);
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool quit;        // or the GUI's input ends
        bool readsAtEnd;  // or never, until sorvik has ended
    } const cases[] = {
        {"quit, then reads", {}, true, true},
        {"end of input, never reads", {}, false, false},
        {"quit, never reads, reconnecting", {"--reconnect-minutes", "1"}, true, false},
        {"end of input, then reads, reconnecting", {"--reconnect-minutes", "1"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t next = 0;
        std::string expected = PayloadAnswer(commands[0]);
        Launch l = launch(c.extra);
        l.errorsReadFrom = c.readsAtEnd ? want.size() : SIZE_MAX;
        l.killAfterSeconds = 30;
        l.input = commands[0] + "\n";
        l.moreInput = [&](const std::string& out, const std::string&) -> std::string {
            if (next == commands.size() || out.size() < expected.size()) return "";
            if (++next == commands.size()) return c.quit ? "quit\n" : "";
            expected += PayloadAnswer(commands[next]);
            return commands[next] + "\n";
        };
        l.onOutput = [&](int, const std::string& out) { return !c.quit && out.size() >= want.size(); };
        const Outcome r = testing::RunProgram(l);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_TRUE(r.out == want + (c.quit ? "= \n\n" : "")) << "the answers differ";
        // The pipe's own 64 KiB, the held bound, and a few lines of sorvik's.
        EXPECT_LT(r.err.size(), (1u << 20) + (64u << 10) + 4096) << "bytes past the bound were kept";
        EXPECT_EQ(r.err.rfind("sorvik version:", 0), 0u) << "what came first is kept";
        const std::size_t dropped = r.err.find("WARNING standard error was not read: ");
        if (c.readsAtEnd) {
            EXPECT_NE(dropped, std::string::npos) << "the line that tells of the drop";
            if (dropped != std::string::npos) {
                EXPECT_GT(dropped, 1u << 20) << "the held bytes come first";
            }
        }
    }
}

}  // namespace
}  // namespace sorvik
