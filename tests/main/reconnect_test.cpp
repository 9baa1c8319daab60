// A GNU Go game through sorvik with --reconnect-minutes, its connection
// dropped by the stand-in notebook in the ways a notebook drops: each case
// checks the GUI's whole transcript against the same game without a drop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/notebook/notebook.hpp"
#include "program_runner.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;
using fixtures::EngineDrop;
using fixtures::Notebook;
using fixtures::NotebookOptions;
using testing::GnuGo;
using testing::Launch;
using testing::Outcome;
using AfterDrop = NotebookOptions::AfterDrop;

// As a GUI that numbers its commands plays it.
const std::string Game =
    "1 name\n2 version\n3 boardsize 9\n4 clear_board\n5 komi 6.5\n6 play black E5\n7 genmove white\n"
    "8 play black C3\n9 genmove white\n10 genmove black\n11 showboard\n12 quit\n";
// What the new engine is given after a drop that followed the play of
// command 6: the game so far, without ids, then the commands not answered.
const std::string RestoredAfterSix = "boardsize 9\nclear_board\nkomi 6.5\nplay black E5\n7 genmove white\n";

// Drops the connection once the engine has given this many answers. cutAt and afterHead place the
// break inside the next answer: after that many bytes of it, or after its first line.
EngineDrop drop(int answers, std::size_t cutAt = 0, bool afterHead = false) {
    return EngineDrop{EngineDrop::How::Drop, answers, cutAt, afterHead};
}
EngineDrop reset(int answers) { return EngineDrop{EngineDrop::How::Reset, answers, 0, false}; }

// The first `n` answers of a transcript.
std::string firstAnswers(const std::string& all, int n) {
    std::size_t at = 0;
    // An answer ends with an empty line, and the 2 steps over its two newlines: in `=1 a\n\n=2
    // b\n\n` with n = 1, find gives 4 and the cut falls at 6. The text must hold at least n
    // answers.
    for (int i = 0; i < n; ++i) at = all.find("\n\n", at) + 2;
    return all.substr(0, at);
}

// Gives a test its home folder and a notebook. start has to come before launch, which reads the
// address, user, password and certificate file from the notebook.
class Reconnect : public ::testing::Test {
protected:
    void SetUp() override { home = testing::FreshHome(); }
    void TearDown() override { fs::remove_all(home); }

    void start(NotebookOptions o) {
        // The seed is the one GnuGoAnswers uses, so that both transcripts can be compared move for
        // move.
        if (o.engine.empty()) o.engine = {GnuGo, "--mode", "gtp", "--seed", "7"};
        notebook = std::make_unique<Notebook>(o);
    }

    Launch launch(const std::string& input, std::vector<std::string> extra = {"--reconnect-minutes", "1"}) const {
        Launch l;
        l.words = {"-w", notebook->WorldURL(), "-p", notebook->Platform(), "-u", notebook->User(), "--password",
                   notebook->Password()};
        l.words.insert(l.words.end(), extra.begin(), extra.end());
        l.input = input;
        l.closeInput = false;  // as a GUI keeps it open
        // The certificate file lets the program accept the notebook's own certificate, and the
        // emptied proxy variables keep an inherited proxy from catching requests meant for this
        // machine.
        l.env = {{"SSL_CERT_FILE", notebook->CAFile()}, {"HOME", home.string()}, {"HTTPS_PROXY", ""},
                 {"https_proxy", ""}, {"HTTP_PROXY", ""}, {"http_proxy", ""}};
        return l;
    }

    // The one minute in the text comes from launch's default words, so the line fits only runs
    // with that setting.
    std::string lossLine(std::uint16_t port) const {
        return "ssh: connection to 127.0.0.1:" + std::to_string(port) +
               " lost (closed without the engine's exit); reconnecting for up to 1 minute\n";
    }

    fs::path home;
    std::unique_ptr<Notebook> notebook;
};

TEST_F(Reconnect, TheGameGoesOnThroughDropsAsIfNothingHappened) {
    const std::string want = testing::GnuGoAnswers(GnuGo, Game);
    // Makes sure GNU Go really played up to the board of command 11; a match with an empty
    // transcript would prove nothing.
    ASSERT_NE(want.find("=11 \n   A B C D E F G H J"), std::string::npos) << want;
    struct Case {
        const char* name;
        std::vector<EngineDrop> drops;
        AfterDrop after;
        std::size_t connections;    // to the first machine
        std::string secondInput;    // what the second engine got first
    };
    // In the third row the first line of the genmove's answer has reached the GUI, so that move
    // stands and is restored as `play white`; in the row before, two bytes are not enough and the
    // genmove is asked again. With two drops, the second engine answers the 4 restored commands
    // and then commands 7 and 8, hence 4 + 2.
    const Case cases[] = {
        {"a drop after a play", {drop(6)}, AfterDrop::Stays, 2, RestoredAfterSix},
        {"a drop inside a genmove's first line (the cut line is dropped)", {drop(6, 2)}, AfterDrop::Stays, 2,
         RestoredAfterSix},
        {"a drop after a genmove's first line (its answer is ended)", {drop(6, 0, true)}, AfterDrop::Stays, 2,
         "boardsize 9\nclear_board\nkomi 6.5\nplay black E5\nplay white "},
        {"two drops in a row", {drop(6), drop(4 + 2)}, AfterDrop::Stays, 3, RestoredAfterSix},
        {"a connection reset after a play", {reset(6)}, AfterDrop::Stays, 2, RestoredAfterSix},
        {"the machine moves to another port", {drop(6)}, AfterDrop::Moves, 1, RestoredAfterSix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotebookOptions o;
        o.drops = c.drops;
        o.afterDrop = c.after;
        start(o);
        Outcome r = testing::RunProgram(launch(Game));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
        const std::uint16_t port = notebook->Machine().Port();
        EXPECT_NE(r.err.find("<date> " + lossLine(port)), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("attempt"), std::string::npos) << r.err;

        std::vector<fixtures::ConnectionRecord> seen = notebook->Machine().Connections();
        // After a move the second connection is recorded at the new machine. Appending it keeps
        // the order in time, so seen[1] is the second engine here too.
        if (c.after == AfterDrop::Moves) {
            std::vector<fixtures::ConnectionRecord> moved = notebook->Moved().Connections();
            seen.insert(seen.end(), moved.begin(), moved.end());
        }
        // The row that moves has 1 connection at the first machine and 1 at the new one, hence the
        // floor of 2; the row with two drops expects 3.
        ASSERT_EQ(seen.size(), std::max<std::size_t>(c.connections, 2)) << r.err;
        EXPECT_EQ(seen[0].input.substr(0, 3), "1 n");
        EXPECT_TRUE(seen[1].input.starts_with(c.secondInput)) << seen[1].input;
        EXPECT_EQ(seen[1].command, seen[0].command);
        // Both documents were fetched again for each attempt.
        EXPECT_EQ(notebook->Documents().Count("/world.json"), seen.size());
    }
}

// The transcript without its analysis lines, and how many there were.
std::string withoutInfo(const std::string& out, int& infos) {
    std::string kept;
    std::size_t at = 0;
    infos = 0;
    while (at < out.size()) {
        std::size_t nl = out.find('\n', at);
        // For a last line without a newline, size - 1 makes nl + 1 land on the end, so the rest is
        // taken whole and the loop stops.
        if (nl == std::string::npos) nl = out.size() - 1;
        const std::string line = out.substr(at, nl + 1 - at);
        if (line.starts_with("info ")) {
            ++infos;
        } else {
            kept += line;
        }
        at = nl + 1;
    }
    return kept;
}

TEST_F(Reconnect, AStreamingAnalysisStartsAgainWithoutASecondHead) {
    const std::string opening = "1 boardsize 9\n2 clear_board\n3 komi 6.5\n4 play black E5\n5 kata-analyze 10\n";
    const std::string rest = "6 play white C3\n7 showboard\n8 quit\n";
    // The GUI lets the analysis stream for a while, then plays on.
    auto game = [&](std::vector<EngineDrop> drops, int& infos) {
        NotebookOptions o;
        // GNU Go has no kata-analyze, so the engine is a script that gets GNU Go's command line as
        // its arguments.
        o.engine = {"python3", SORVIK_ANALYZING_ENGINE, GnuGo, "--mode", "gtp", "--seed", "7"};
        o.drops = std::move(drops);
        start(o);
        Launch l = launch(opening);
        bool sent = false;
        l.moreInput = [&](const std::string& out, const std::string&) -> std::string {
            int n = 0;
            (void)withoutInfo(out, n);
            // Only two whole lines come before the drop, so six of them mean that the second
            // engine is already streaming. The flag keeps the later commands from being sent again
            // with the next output.
            if (sent || n < 6) return "";
            sent = true;
            return rest;
        };
        Outcome r = testing::RunProgram(l);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::make_pair(withoutInfo(r.out, infos), r);
    };
    int plainInfos = 0, droppedInfos = 0;
    auto [plain, plainRun] = game({}, plainInfos);
    // The reference must show the analysis answer closed by its empty line before command 6 is
    // answered, or the comparison below would rest on a broken run.
    ASSERT_NE(plain.find("=5\n\n=6 \n\n=7 \n"), std::string::npos) << plain;
    // Cut in the third analysis line: "=5", two lines, and a piece.
    auto [dropped, droppedRun] = game({drop(4, 3 + 2 * 34 + 5)}, droppedInfos);
    // The drop came after 3 bytes for `=5` and its newline, 2 lines of 34 bytes and 5 bytes more,
    // 76 in all. A second `=5` from the new engine would make the transcripts differ.
    EXPECT_EQ(dropped, plain);
    EXPECT_GE(droppedInfos, 6);
    // The new engine's lines follow the first two, counted again from 1.
    const std::string& out = droppedRun.out;
    // The first engine got only 5 bytes into its third line, so a full line with 3 visits can come
    // only from the second.
    const std::size_t third = out.find("info move E5 visits 3 ");
    EXPECT_NE(out.find("info move E5 visits 2 winrate 0.5\ninfo move E5 visits 1 winrate 0.5\n"), std::string::npos)
        << out;
    EXPECT_NE(third, std::string::npos);
    EXPECT_NE(droppedRun.err.find("reconnecting for up to 1 minute"), std::string::npos) << droppedRun.err;
    EXPECT_TRUE(notebook->Machine().Connections()[1].input.ends_with("5 kata-analyze 10\n" + rest))
        << notebook->Machine().Connections()[1].input;
}

TEST_F(Reconnect, EachAttemptUploadsTheConfigurationAgain) {
    const std::string want = testing::GnuGoAnswers(GnuGo, Game);
    NotebookOptions o;
    o.drops = {drop(6)};
    start(o);
    const fs::path cfg = home / "gtp.cfg";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program reads it.
    std::ofstream(cfg) << "maxVisits = 10\n";
    Outcome r = testing::RunProgram(launch(Game, {"--reconnect-minutes", "1", "--kata-local-config=" + cfg.string()}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
    std::vector<std::string> commands;
    for (const fixtures::ConnectionRecord& c : notebook->Machine().Connections()) commands.push_back(c.command);
    // One drop makes two connects, and a connect is an upload followed by the engine's start: 0
    // and 2 are the uploads, 1 and 3 the engines. The file goes under its bare name, without the
    // folder.
    ASSERT_EQ(commands.size(), 4u) << r.err;
    EXPECT_EQ(commands[0], "scp-config gtp.cfg");
    EXPECT_EQ(commands[2], commands[0]);
    EXPECT_NE(commands[1].find("--custom-config gtp.cfg"), std::string::npos) << commands[1];
    EXPECT_EQ(commands[3], commands[1]);
    EXPECT_EQ(notebook->Machine().Uploads().at("gtp.cfg"), "maxVisits = 10\n");
}

TEST_F(Reconnect, QuitWhileReconnectingIsAnsweredAtOnce) {
    const std::string want = testing::GnuGoAnswers(GnuGo, Game);
    struct Case {
        const char* name;
        AfterDrop after;
        std::string quitOnceSaid;  // the quit goes once sorvik's log says this
        std::string sent = "7 quit\n";
        std::string answers = "=7 \n\n";
    };
    const Case cases[] = {
        {"while it waits for the next attempt", AfterDrop::Vanishes, "reconnecting for up to"},
        // The machine accepts and never speaks: the attempt waits in its
        // handshake, which its notice says; sorvik is gone before the
        // handshake's own limit ends the attempt.
        {"while an attempt waits at a silent machine", AfterDrop::Silent, "waiting for"},
        // As Kigo sends them, without ids: the quit's answer comes last.
        {"behind a command that waits", AfterDrop::Vanishes, "reconnecting for up to", "genmove white\nquit\n",
         "? not answered: the engine was away when the GUI quit\n\n= \n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotebookOptions o;
        o.drops = {drop(6)};
        o.afterDrop = c.after;
        start(o);
        // Cut before command 7, so the drop after six answers leaves nothing unanswered, and the
        // input stays open for the quit.
        Launch l = launch(Game.substr(0, Game.find("7 genmove")));
        bool sent = false;
        l.moreInput = [&](const std::string&, const std::string& err) -> std::string {
            if (sent || err.find(c.quitOnceSaid) == std::string::npos) return "";
            sent = true;
            return c.sent;
        };
        Outcome r = testing::RunProgram(l);
        EXPECT_TRUE(sent) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        // In the last case the waiting genmove is answered with a failure before the quit, since a
        // GUI without ids can match answers only by their order.
        EXPECT_EQ(r.out, firstAnswers(want, 6) + c.answers);
        EXPECT_EQ(r.err.find("attempt 1 failed"), std::string::npos) << r.err;
        EXPECT_EQ(notebook->Machine().Connections().size(), 1u);
    }
}

TEST_F(Reconnect, EndsWithoutReconnectingWhenTheEngineEndsOrTheRestoreFails) {
    const std::string want = testing::GnuGoAnswers(GnuGo, Game);
    struct Case {
        const char* name;
        NotebookOptions notebook;
        std::string out, errEnd;
    };
    NotebookOptions exits;
    // An engine that exits by itself is not a lost connection: its status ends the run although
    // reconnecting is switched on.
    exits.engine = {"/bin/sh", "-c", "exit 3"};
    NotebookOptions refuses;
    refuses.drops = {drop(6)};
    refuses.afterDrop = AfterDrop::Moves;
    // The moved machine's engine takes no komi.
    refuses.movedEngine = {"/bin/sh", "-c", "sed -u 's/^komi .*/komi x/' | " + std::string(GnuGo) +
                                                " --mode gtp --seed 7"};
    // In the second case sed turns `komi 6.5` into `komi x`, which GNU Go rejects; -u makes sed
    // pass lines on at once instead of holding them in its buffer. The failed answer goes to the
    // log, and the GUI sees only the six answers from before the drop.
    const Case cases[] = {
        {"the engine's own exit", exits, "", "<date> Failed to run katago.Process exited with status 3\n"},
        {"a restored command that fails", refuses, firstAnswers(want, 6),
         "<date> ERROR restoring the game: `komi 6.5` answered `? komi not a float`\n"
         "<date> Failed to run katago.restore_failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.notebook);
        Outcome r = testing::RunProgram(launch(Game));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(r.err.ends_with(c.errEnd)) << r.err;
        EXPECT_EQ(notebook->Machine().Connections().size(), 1u);
    }
}

TEST_F(Reconnect, WithoutTheOptionADropEndsTheRunAsBefore) {
    NotebookOptions o;
    o.drops = {drop(6)};
    start(o);
    const std::string want = testing::GnuGoAnswers(GnuGo, Game);
    // The empty list leaves out --reconnect-minutes, whose default of 0 means that no second
    // connection is tried.
    Outcome r = testing::RunProgram(launch(Game, {}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, firstAnswers(want, 6));
    EXPECT_TRUE(r.err.ends_with(
        "<date> Failed to run katago.wait: remote command exited without exit status or exit signal\n"))
        << r.err;
    EXPECT_EQ(notebook->Machine().Connections().size(), 1u);
}

}  // namespace
}  // namespace sorvik
