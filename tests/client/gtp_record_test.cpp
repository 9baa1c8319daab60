// The game record: what a new engine is given to reach the GUI's position.
#include "client/gtp_record.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sorvik::client {
namespace {

using Lines = std::vector<std::string>;

// Each step: a GUI command line and the answer text the engine gave with "=".
GameRecord play(const std::vector<std::pair<std::string, std::string>>& steps) {
    // Uses Keep for each command, the streaming genmoves included; keepAll below sends those to
    // KeepGenmove instead.
    GameRecord r;
    for (const auto& [line, answer] : steps) {
        std::optional<GtpCommand> c = ParseCommand(line);
        EXPECT_TRUE(c) << line;
        // EXPECT_TRUE reports a bad line but goes on, and ASSERT cannot be used in a function that
        // returns a value, so the dereference needs its own check.
        if (c) r.Keep(*c, answer);
    }
    return r;
}

TEST(GtpCommandLine, IdNameArgumentsAndLinesWithoutAnswer) {
    // Covers a tab, a double space, a comment and a carriage return in one line: id, name and
    // arguments come out without them, while `line` keeps the text exactly as it was sent.
    std::optional<GtpCommand> c = ParseCommand("12 play\tblack  D4 # a comment\r");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, "12");
    EXPECT_EQ(c->name, "play");
    EXPECT_EQ(c->args, (Lines{"black", "D4"}));
    EXPECT_EQ(c->line, "12 play\tblack  D4 # a comment\r");
    // "7" is an id with no command name, so it counts as no command, like a blank or comment line.
    for (const char* none : {"", "   ", "# only a comment", "\r", "7"}) EXPECT_FALSE(ParseCommand(none)) << none;
    // AnswerText takes off the status sign, the id joined to it and the blanks and carriage return
    // at the end, so a move can go straight into a play command.
    EXPECT_EQ(AnswerText("=12 D4  \r"), "D4");
    EXPECT_EQ(AnswerText("= "), "");
    EXPECT_EQ(AnswerText("?3 illegal move"), "illegal move");
}

TEST(GameRecord, KeepsWhatRebuildsTheGame) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> steps;
        Lines want;
    };
    // Settings outlive a new board, moves do not: in the boardsize case komi 7.5 stays, while
    // boardsize 19, its clear_board and Q16 go. A setting given again moves to its later position,
    // so komi 7.5 comes after `play b E5`, and kata-set-param is told apart by parameter name.
    // place_free_handicap becomes set_free_handicap with the stones from the answer, because
    // another engine might choose other points. A kata-genmove_analyze given to Keep leaves
    // nothing, as its move comes in by KeepGenmove.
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

TEST(GameRecord, StopsTakingAtItsBound) {
    GameRecord r;
    GtpCommand move = *ParseCommand("play black E5");
    // Identical moves do not replace one another as settings do, so this fills the record to
    // exactly MaxEntries, which still fits.
    for (std::size_t i = 0; i < GameRecord::MaxEntries; ++i) r.Keep(move, "");
    EXPECT_FALSE(r.Overflowed());
    // The entry past the bound is left out and the flag set; what was held before stays, as the
    // size below shows.
    r.Keep(move, "");
    EXPECT_TRUE(r.Overflowed());
    EXPECT_EQ(r.Lines().size(), GameRecord::MaxEntries);

    // Bytes count too: a few long settings fill it.
    GameRecord big;
    // Five values of 200 KiB make 1000 KiB and fit; the sixth would bring it to 1200 KiB and is
    // left out.
    const std::string value(200 * 1024, 'x');
    // Each setting has its own name, k0 to k5: with one name they would replace each other and the
    // record would never grow.
    for (int i = 0; i < 6; ++i) big.Keep(*ParseCommand("kata-set-param k" + std::to_string(i) + " " + value), "");
    EXPECT_TRUE(big.Overflowed());
    EXPECT_EQ(big.Lines().size(), 5u);
}

using Steps = std::vector<std::pair<std::string, std::string>>;

// As the conversation keeps them: a genmove that streams analysis first by
// the move of its "play" line (here the step's answer).
GameRecord keepAll(const Steps& steps) {
    GameRecord r;
    for (const auto& [line, answer] : steps) {
        std::optional<GtpCommand> c = ParseCommand(line);
        // A streaming genmove's move is not in its "=" line, so Keep could not learn it from the
        // answer; KeepGenmove is handed it.
        if (c && StreamsBeforeMove(*c)) {
            r.KeepGenmove(*c, answer);
        } else if (c) {
            r.Keep(*c, answer);
        }
    }
    return r;
}

// Each fault a restore had, and commands like it: the record gives the new
// engine the game the GUI sees, and says whose turn it is.
TEST(GameRecord, GivesTheNewEngineTheGameTheGuiSees) {
    // `unknown` is left empty on purpose: SideToMove returns no value when the record cannot tell
    // whose turn it is.
    const std::optional<Colour> black = Colour::Black, white = Colour::White, unknown;
    struct Case {
        const char* name;
        Steps steps;
        Lines want;
        std::optional<Colour> side;
    };
    // Four entries, two of them moves, with black to play next. The cases below that add to it
    // count their undos and turns from here.
    const Steps opening = {{"boardsize 9", ""}, {"clear_board", ""}, {"play black E5", ""}, {"genmove white", "C3"}};
    // Works on a copy, so no case sees what another one added.
    auto after = [&](Steps more) {
        Steps all = opening;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // With D4 played after the opening, `gg-undo 2` removes D4 and C3, leaving E5 and white to
    // move. After loadsgf and one move, `gg-undo 3` removes that move and passes `gg-undo 2` on,
    // since the record cannot see the moves inside the file. An unlisted command such as
    // gogui-play_sequence blocks undo likewise, as it may have played any number of moves. In
    // `kata-genmove_analyze 50` the 50 is no colour, so D4 goes to black, whose turn it is.
    // kgs-rules displaces kata-set-rules, while lz-setoption names differing in letter case both
    // stay.
    const Case cases[] = {
        {"gg-undo twice takes back both moves", after({{"gg-undo", ""}, {"gg-undo", ""}}), {"boardsize 9", "clear_board"},
         black},
        {"gg-undo N takes back N moves", after({{"play black D4", ""}, {"gg-undo 2", ""}}),
         {"boardsize 9", "clear_board", "play black E5"}, white},
        {"undo takes back a genmove's move, past the settings kept since",
         after({{"komi 7.5", ""}, {"time_left white 30 0", ""}, {"undo", ""}}),
         {"boardsize 9", "clear_board", "play black E5", "komi 7.5", "time_left white 30 0"}, white},
        {"after an undo the moves left say whose turn it is, as an engine replays them",
         {{"boardsize 9", ""}, {"clear_board", ""}, {"play white A6", ""}, {"play white B6", ""}, {"undo", ""}},
         {"boardsize 9", "clear_board", "play white A6"}, black},
        {"... and with none left, the board's start", {{"fixed_handicap 2", "C3 G7"}, {"play black A6", ""},
                                                       {"undo", ""}}, {"fixed_handicap 2"}, white},
        {"kgs-genmove_cleanup twice keeps both moves",
         after({{"kgs-genmove_cleanup black", "D4"}, {"kgs-genmove_cleanup white", "F6"}}),
         {"boardsize 9", "clear_board", "play black E5", "play white C3", "play black D4", "play white F6"}, black},
        {"a gg-undo of an earlier game is gone at clear_board",
         after({{"gg-undo", ""}, {"clear_board", ""}, {"play black D4", ""}}),
         {"boardsize 9", "clear_board", "play black D4"}, white},
        {"kata-genmove_analyze without its colour plays the side to move, as with no argument at all",
         after({{"kata-genmove_analyze 50", "D4"}, {"lz-genmove_analyze", "F6"}, {"kata-genmove_analyze w 50", "G7"},
                {"kata-genmove_analyze", "pass"}}),
         {"boardsize 9", "clear_board", "play black E5", "play white C3", "play black D4", "play white F6",
          "play w G7", "play black pass"},
         white},
        {"the side to move after a handicap is white", {{"boardsize 9", ""}, {"fixed_handicap 2", "C3 G7"}},
         {"boardsize 9", "fixed_handicap 2"}, white},
        {"loadsgf starts a board that a later clear_board keeps the size of",
         {{"boardsize 19", ""}, {"komi 7.5", ""}, {"play black Q16", ""}, {"loadsgf /data/small.sgf", "white"},
          {"play white C3", ""}, {"clear_board", ""}, {"play black E5", ""}},
         {"boardsize 19", "komi 7.5", "loadsgf /data/small.sgf", "clear_board", "play black E5"}, white},
        {"loadsgf answers the side to move", {{"loadsgf /data/small.sgf", "white"}}, {"loadsgf /data/small.sgf"}, white},
        {"an undo past what the record holds is kept as sent, and whose turn it is is not known",
         {{"loadsgf /data/small.sgf", "white"}, {"play white C3", ""}, {"gg-undo 3", ""}},
         {"loadsgf /data/small.sgf", "gg-undo 2"}, unknown},
        {"commands not named are kept in place, each of them, until a new board",
         {{"komi 6.5", ""}, {"gogui-play_sequence b E5 w C3", ""}, {"play black D4", ""},
          {"gogui-play_sequence b F6", ""}, {"undo", ""}, {"undo", ""}},
         {"komi 6.5", "gogui-play_sequence b E5 w C3", "play black D4", "gogui-play_sequence b F6", "undo", "undo"},
         unknown},
        {"... and dropped with the moves", {{"gogui-play_sequence b E5", ""}, {"clear_board", ""}}, {"clear_board"},
         black},
        {"settings keyed by their own words",
         {{"kata-set-rule ko SIMPLE", ""}, {"lz-setoption name Maximum Memory Use (MiB) value 512", ""},
          {"kata-set-rules japanese", ""}, {"kgs-rules chinese", ""}, {"kata-set-rule ko POSITIONAL", ""},
          {"lz-setoption name maximum memory use (mib) value 1024", ""}, {"lz-setoption name Pondering value false", ""},
          {"kata-set-params {\"maxVisits\":10}", ""}, {"kata-set-params {\"maxVisits\":20}", ""},
          {"time_settings 300 30 5", ""}, {"kgs-time_settings byoyomi 300 30 5", ""}},
         {"lz-setoption name Maximum Memory Use (MiB) value 512", "kgs-rules chinese", "kata-set-rule ko POSITIONAL",
          "lz-setoption name maximum memory use (mib) value 1024", "lz-setoption name Pondering value false",
          "kata-set-params {\"maxVisits\":10}", "kata-set-params {\"maxVisits\":20}",
          "kgs-time_settings byoyomi 300 30 5"},
         black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameRecord r = keepAll(c.steps);
        EXPECT_EQ(r.Lines(), c.want);
        // Checked beside the lines because the record itself relies on it, to give a colourless
        // genmove its colour and to choose the clock that runs.
        EXPECT_EQ(r.SideToMove(), c.side);
        // Holds for the cases with an unknown side too: not knowing the turn does no harm until a
        // move's colour depends on it.
        EXPECT_FALSE(r.Unrestorable());
    }
}

TEST(GameRecord, AGenmoveWithoutItsColourWhenTheSideIsNotKnownCannotBeRestoredUntilANewBoard) {
    // The undo reaches behind the loaded file, so the turn is lost, and the genmove that follows
    // names no colour: D4 was played, but by whom cannot be told.
    GameRecord r = keepAll({{"loadsgf /data/small.sgf", "white"}, {"undo", ""}, {"7 kata-genmove_analyze", "D4"}});
    // The command is named without its id 7.
    EXPECT_EQ(r.Unrestorable(), "the game cannot be restored: the side to move at `kata-genmove_analyze` is not known");
    // An explicit colour cannot bring back the move that was not kept.
    r.KeepGenmove(*ParseCommand("kata-genmove_analyze b 50"), "E5");
    // The failure sticks: E5 has a colour, but the game would still lack D4.
    EXPECT_TRUE(r.Unrestorable());
    // A new board drops the moves, the unplaceable one among them, and black is to move again, so
    // the colourless genmove below is kept as black's.
    r.Keep(*ParseCommand("clear_board"), "");
    r.KeepGenmove(*ParseCommand("lz-genmove_analyze 50"), "E5");
    EXPECT_FALSE(r.Unrestorable());
    // loadsgf stays although the board was cleared, because it may have set the board size; the
    // undo is gone with the old game.
    EXPECT_EQ(r.Lines(), (Lines{"loadsgf /data/small.sgf", "clear_board", "play black E5"}));
}

TEST(GameRecord, EachClockIsKeptAndTheSideToMoveHasTheTimeSinceTakenOff) {
    GameRecord::Clock::time_point t{};
    // The record reads the time through this function and the lambda holds t by reference, so
    // adding to t moves its clock without any waiting.
    GameRecord r([&] { return t; });
    auto keep = [&](const std::string& line, const std::string& answer = "") { r.Keep(*ParseCommand(line), answer); };
    keep("time_settings 600 30 5");
    keep("time_left black 500 0");
    keep("time_left white 420 0");
    keep("genmove black", "E5");  // black's clock stops, white's runs from here
    t += std::chrono::milliseconds(12500);
    // Lines works the time out when it is called. White is to move and has used 12.5 s: 420 - 12.5
    // = 407.5, written as 408 because the time came as a whole number. Black's 500 is untouched.
    EXPECT_EQ(r.Lines(), (Lines{"time_settings 600 30 5", "time_left black 500 0", "time_left white 408 0",
                                "play black E5"}));
    // The latest of each colour, in any case of its colour word; a clock
    // in byo-yomi keeps its stones, a decimal time its decimals.
    keep("time_left W 25.5 3");
    t += std::chrono::seconds(5);
    keep("time_left B 480 0");
    t += std::chrono::seconds(2);
    // White's time came 7 s ago, so 25.5 - 7 gives 18.500; black's report in between does not
    // restart that count. `W` has replaced the earlier `white` entry, and the new line stands at
    // its later place, after the move.
    EXPECT_EQ(r.Lines(), (Lines{"time_settings 600 30 5", "play black E5", "time_left W 18.500 3",
                                "time_left B 480 0"}));
    // Nothing below zero.
    t += std::chrono::minutes(1);
    // 67 s have passed against 25.5 s left. The time stops at zero and the 3 stones remain.
    EXPECT_EQ(r.Lines()[2], "time_left W 0.000 3");
    // White has moved: its clock is given as it came; black's runs from now.
    keep("play white C3");
    // The stored value was never changed by the earlier calls, so 25.5 comes back whole once white
    // is no longer to move.
    EXPECT_EQ(r.Lines()[2], "time_left W 25.5 3");
    // Black's report is 62 s old by now, but white was to move during that time, so nothing is
    // taken off.
    EXPECT_EQ(r.Lines()[3], "time_left B 480 0");
    t += std::chrono::seconds(30);
    // 30 s since white's move: 480 - 30 = 450.
    EXPECT_EQ(r.Lines()[3], "time_left B 450 0");
}

TEST(GameRecord, PlayAndUndoPairsDoNotFillItAndItsBoundStartsAgainAtANewBoard) {
    GameRecord r;
    r.Keep(*ParseCommand("boardsize 9"), "");
    // Twice as many pairs as the record has entries, so it would overflow if an undone move still
    // took up room. Even rounds take the move back with `gg-undo 1`, odd ones with `undo`.
    for (std::size_t i = 0; i < 2 * GameRecord::MaxEntries; ++i) {
        r.Keep(*ParseCommand("play black E5"), "");
        r.Keep(*ParseCommand(i % 2 ? "undo" : "gg-undo 1"), "");
    }
    EXPECT_FALSE(r.Unrestorable());
    EXPECT_EQ(r.Lines(), (Lines{"boardsize 9"}));

    // `<=` plays one move more than MaxEntries, on top of the boardsize already held, so the bound
    // is surely passed.
    for (std::size_t i = 0; i <= GameRecord::MaxEntries; ++i) r.Keep(*ParseCommand("play black E5"), "");
    EXPECT_EQ(r.Unrestorable(), "the game is too long to be restored");
    r.Keep(*ParseCommand("undo"), "");  // the moves past the bound are not held: nothing to take back
    // Taking a move back does not lift the overflow: the record has already missed moves, so it no
    // longer matches the game.
    EXPECT_TRUE(r.Overflowed());
    // The new board makes the missed moves irrelevant and clears the overflow, while boardsize 9
    // is kept for it.
    r.Keep(*ParseCommand("clear_board"), "");
    r.Keep(*ParseCommand("play black D4"), "");
    EXPECT_FALSE(r.Unrestorable());
    EXPECT_EQ(r.Lines(), (Lines{"boardsize 9", "clear_board", "play black D4"}));
}

TEST(GtpCommandTable, NamesEachCommandOnce) {
    std::set<std::string_view> seen;
    // insert gives false in `second` for a name already in the set, and the message then names the
    // duplicate.
    for (const CommandInfo& c : KnownCommands()) EXPECT_TRUE(seen.insert(c.name).second) << c.name;
    // A null result marks a command the table does not list; the record keeps such a command as it
    // was sent.
    EXPECT_EQ(FindCommand("gogui-play_sequence"), nullptr);
    // The kind follows from the name alone here: neither the id nor the missing colour changes it.
    EXPECT_EQ(KindOf(*ParseCommand("3 kata-genmove_analyze 50")), CommandKind::GenmoveStreaming);
}

}  // namespace
}  // namespace sorvik::client
