// The game record: what a new engine is given to reach the GUI's position.
#include "client/gtp_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sorvik::client {
namespace {

using Lines = std::vector<std::string>;

// Each step: a GUI command line and the answer text the engine gave with "=".
GameRecord play(const std::vector<std::pair<std::string, std::string>>& steps) {
    // The answers passed to Keep are already stripped of `=` and id, the form AnswerText gives.
    GameRecord r;
    for (const auto& [line, answer] : steps) {
        std::optional<GtpCommand> c = ParseCommand(line);
        EXPECT_TRUE(c) << line;
        // EXPECT_TRUE doesn't stop the function, so this test keeps a line that failed to parse
        // from being dereferenced. The rest of the steps still run.
        if (c) r.Keep(*c, answer);
    }
    return r;
}

// The parsed parts lose the comment, the tab and the carriage return, but `line` stays byte for
// byte what the GUI sent.
TEST(GtpCommandLine, IdNameArgumentsAndLinesWithoutAnswer) {
    std::optional<GtpCommand> c = ParseCommand("12 play\tblack  D4 # a comment\r");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, "12");
    EXPECT_EQ(c->name, "play");
    EXPECT_EQ(c->args, (Lines{"black", "D4"}));
    EXPECT_EQ(c->line, "12 play\tblack  D4 # a comment\r");
    // An id with no name, as in `7`, is no command either.
    for (const char* none : {"", "   ", "# only a comment", "\r", "7"}) EXPECT_FALSE(ParseCommand(none)) << none;
    // Sign, id and the white space around the text go, so `=12 D4  \r` gives `D4`, which can be
    // used as a move directly. A failure's text is cut the same way, so the result alone doesn't
    // tell success from failure.
    EXPECT_EQ(AnswerText("=12 D4  \r"), "D4");
    EXPECT_EQ(AnswerText("= "), "");
    EXPECT_EQ(AnswerText("?3 illegal move"), "illegal move");
}

// The record is a list to be replayed in order, and the answer matters as much as the command:
// `genmove white` answered `C3` becomes `play white C3`, since a new engine might choose another
// move.
TEST(GameRecord, KeepsWhatRebuildsTheGame) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> steps;
        Lines want;
    };
    // A replaced setting goes to the end, not into the old slot: `komi 6.5`, `play b E5`, `komi
    // 7.5` leaves the play first and `komi 7.5` after it. For `kata-set-param` the parameter's
    // name is part of the key, so `maxVisits` doesn't displace `numSearchThreads`.
    const Case cases[] = {
        {"read-only and analysis commands are not kept",
         {{"name", "GNU Go"}, {"1 version", "3.8"}, {"protocol_version", "2"}, {"list_commands", "play"},
          {"known_command play", "true"}, {"showboard", ""}, {"final_score", "B+3.5"},
          {"final_status_list dead", ""}, {"kata-get-param playoutDoublingAdvantage", "0"},
          {"kata-list-params", "x"}, {"kata-analyze 50", ""}, {"lz-analyze 50", ""}, {"quit", ""}},
         {}},
        {"ids dropped, order kept",
         {{"3 boardsize 9", ""}, {"4 clear_board", ""}, {"5 komi 6.5", ""}, {"6 play black E5", ""}},
         {"boardsize 9", "clear_board", "komi 6.5", "play black E5"}},
        {"genmove family kept as the move it answered",
         {{"genmove white", "C3"}, {"2 genmove b", "pass"}, {"kata-genmove_analyze w 50", "ignored"}},
         {"play white C3", "play b pass"}},
        {"a resignation is kept as nothing",
         {{"play black E5", ""}, {"genmove white", "resign"}, {"genmove w", "RESIGN"}},
         {"play black E5"}},
        {"moves dropped at clear_board, settings kept",
         {{"komi 6.5", ""}, {"kata-set-rules japanese", ""}, {"time_settings 300 30 5", ""},
          {"kata-set-param maxVisits 100", ""}, {"play black E5", ""}, {"genmove white", "C3"}, {"undo", ""},
          {"clear_board", ""}, {"play black D4", ""}},
         {"komi 6.5", "kata-set-rules japanese", "time_settings 300 30 5", "kata-set-param maxVisits 100",
          "clear_board", "play black D4"}},
        {"boardsize drops the moves and the clear_board before it",
         {{"boardsize 19", ""}, {"clear_board", ""}, {"play b Q16", ""}, {"komi 7.5", ""}, {"boardsize 9", ""},
          {"clear_board", ""}},
         {"komi 7.5", "boardsize 9", "clear_board"}},
        {"a later setting of the same key takes the earlier one's place",
         {{"komi 6.5", ""}, {"kata-set-param maxVisits 100", ""}, {"kata-set-param numSearchThreads 4", ""},
          {"play b E5", ""}, {"komi 7.5", ""}, {"kata-set-param maxVisits 200", ""}},
         {"kata-set-param numSearchThreads 4", "play b E5", "komi 7.5", "kata-set-param maxVisits 200"}},
        {"handicap stones the engine placed are set where it placed them",
         {{"boardsize 9", ""}, {"place_free_handicap 2", "C3 G7"}, {"fixed_handicap 2", "C3 G7"}},
         {"boardsize 9", "set_free_handicap C3 G7", "fixed_handicap 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameRecord r = play(c.steps);
        EXPECT_EQ(r.Lines(), c.want);
        EXPECT_FALSE(r.Overflowed());
    }
}

// A move never replaces an earlier one, so repeating the same play fills the record. Exactly
// MaxEntries fit without the flag; the next one sets it and is not stored, so the list keeps its
// length.
TEST(GameRecord, StopsTakingAtItsBound) {
    GameRecord r;
    GtpCommand move = *ParseCommand("play black E5");
    for (std::size_t i = 0; i < GameRecord::MaxEntries; ++i) r.Keep(move, "");
    EXPECT_FALSE(r.Overflowed());
    r.Keep(move, "");
    EXPECT_TRUE(r.Overflowed());
    EXPECT_EQ(r.Lines().size(), GameRecord::MaxEntries);

    // Bytes count too: a few long settings fill it.
    GameRecord big;
    // Each value is 204,800 bytes. Five come to 1,024,000 and six to 1,228,800, so the test needs
    // the byte limit to lie between those sums, with the names added.
    const std::string value(200 * 1024, 'x');
    // The names k0 to k5 differ on purpose: with one name, each setting would replace the one
    // before and the record would never fill.
    for (int i = 0; i < 6; ++i) big.Keep(*ParseCommand("kata-set-param k" + std::to_string(i) + " " + value), "");
    EXPECT_TRUE(big.Overflowed());
    EXPECT_EQ(big.Lines().size(), 5u);
}

}  // namespace
}  // namespace sorvik::client
