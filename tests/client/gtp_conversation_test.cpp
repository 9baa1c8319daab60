// The GUI's view through losses: each script plays GUI lines, engine lines,
// a loss and a new engine, and checks everything the GUI and the engines
// were given.
#include "client/gtp_conversation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvik::client {
namespace {

// One entry of a script. The tests give 'L' and 'R' an empty text, since play reads it for 'G' and
// 'E' alone.
struct Step {
    char kind;  // 'G' GUI line, 'E' engine line, 'L' loss, 'R' a new engine runs
    std::string text;
};

// What came out over a whole script, joined per receiver: the order within gui and within engine
// is checked, but not how the two interleave.
struct Seen {
    std::string gui, engine;
    bool quit = false;
};

// Runs the steps on a conversation the caller owns, so a test can go on with the same one
// afterwards. Both outputs are emptied after each step, so a later TakeForGui returns just what
// came since.
Seen play(GtpConversation& t, const std::vector<Step>& steps) {
    Seen s;
    for (const Step& st : steps) {
        switch (st.kind) {
            // The call stands before `|| s.quit`, here and for Lost: the other way round, a quit
            // already seen would short-circuit and the step would never reach the conversation.
            case 'G': s.quit = t.FromGui(st.text) == GtpConversation::FromGuiResult::Quit || s.quit; break;
            case 'E': t.FromEngine(st.text); break;
            case 'L': s.quit = t.Lost() || s.quit; break;
            case 'R': t.Resume(); break;
        }
        s.gui += t.TakeForGui();
        s.engine += t.TakeForEngine();
    }
    return s;
}

TEST(GtpConversation, TheGuiSeesOneUnbrokenEngine) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string gui, engine;
    };
    // In the second case boardsize and play are answered when the engine is lost, with genmove 3
    // open. The new engine gets those two without ids, then `3 genmove white`; its two `= `
    // answers to the restore are swallowed, and `=3 C3` is the next thing the GUI sees. In the
    // third, `=7 C3` lacked its blank line, so C3 is restored as `play white C3` instead of asking
    // for a second move.
    const Case cases[] = {
        {"answers pass whole, in order",
         {{'G', "1 name"}, {'G', "2 boardsize 9"}, {'E', "=1 GNU Go"}, {'E', ""}, {'E', "=2 "}, {'E', ""}},
         "=1 GNU Go\n\n=2 \n\n", "1 name\n2 boardsize 9\n"},
        {"a command not yet answered goes again after the restore, with its id",
         {{'G', "1 boardsize 9"}, {'G', "2 play black E5"}, {'G', "3 genmove white"}, {'E', "=1 "}, {'E', ""},
          {'E', "=2 "}, {'E', ""}, {'L', ""}, {'R', ""}, {'E', "= "}, {'E', ""}, {'E', "= "}, {'E', ""},
          {'E', "=3 C3"}, {'E', ""}},
         "=1 \n\n=2 \n\n=3 C3\n\n",
         "1 boardsize 9\n2 play black E5\n3 genmove white\nboardsize 9\nplay black E5\n3 genmove white\n"},
        {"an answer that had begun is ended with the blank line once the engine is back; its move is kept",
         {{'G', "play black E5"}, {'G', "7 genmove white"}, {'E', "= "}, {'E', ""}, {'E', "=7 C3"}, {'L', ""},
          {'R', ""}, {'E', "= "}, {'E', ""}, {'E', "= "}, {'E', ""}, {'G', "8 showboard"}, {'E', "=8 board"},
          {'E', ""}},
         "= \n\n=7 C3\n\n=8 board\n\n", "play black E5\n7 genmove white\nplay black E5\nplay white C3\n8 showboard\n"},
        {"a quit behind commands not answered goes again with them",
         {{'G', "1 genmove b"}, {'G', "2 quit"}, {'L', ""}, {'R', ""}, {'E', "=1 C3"}, {'E', ""}, {'E', "=2 "},
          {'E', ""}},
         "=1 C3\n\n=2 \n\n", "1 genmove b\n2 quit\n1 genmove b\n2 quit\n"},
        {"with nothing to restore the cut answer is ended at once",
         {{'G', "1 name"}, {'E', "=1 GNU"}, {'L', ""}, {'R', ""}}, "=1 GNU\n\n", "1 name\n"},
        {"a streaming analysis starts again and its repeated head is dropped",
         {{'G', "5 kata-analyze 50"}, {'E', "=5"}, {'E', "info move D4 visits 10"}, {'L', ""}, {'R', ""},
          {'E', "=5"}, {'E', "info move D4 visits 20"}, {'G', "6 name"}, {'E', ""}, {'E', "=6 KataGo"}, {'E', ""}},
         "=5\ninfo move D4 visits 10\ninfo move D4 visits 20\n\n=6 KataGo\n\n",
         "5 kata-analyze 50\n5 kata-analyze 50\n6 name\n"},
        {"a genmove that streams before its move is started again until its move came",
         {{'G', "kata-genmove_analyze b 50"}, {'E', "="}, {'E', "info move D4"}, {'L', ""}, {'R', ""}, {'E', "="},
          {'E', "info move D4"}, {'E', "play D4"}, {'E', ""}, {'L', ""}, {'R', ""}, {'E', "= "}, {'E', ""}},
         "=\ninfo move D4\ninfo move D4\nplay D4\n\n",
         "kata-genmove_analyze b 50\nkata-genmove_analyze b 50\nplay b D4\n"},
        {"commands from the GUI wait while the engine is away, behind the restore",
         {{'G', "komi 6.5"}, {'E', "= "}, {'E', ""}, {'L', ""}, {'G', "2 showboard"}, {'G', ""}, {'R', ""},
          {'E', "= "}, {'E', ""}, {'E', "=2 board"}, {'E', ""}},
         "= \n\n=2 board\n\n", "komi 6.5\nkomi 6.5\n2 showboard\n"},
        {"a loss while restoring sends the whole record again",
         {{'G', "komi 6.5"}, {'G', "play b E5"}, {'E', "= "}, {'E', ""}, {'E', "= "}, {'E', ""}, {'L', ""},
          {'R', ""}, {'E', "= "}, {'L', ""}, {'R', ""}, {'E', "= "}, {'E', ""}, {'E', "= "}, {'E', ""}},
         "= \n\n= \n\n", "komi 6.5\nplay b E5\nkomi 6.5\nplay b E5\nkomi 6.5\nplay b E5\n"},
        {"what the engine says unasked reaches the GUI; blank GUI lines get no answer",
         {{'E', "hello"}, {'G', ""}, {'G', "# note"}, {'G', "name"}, {'E', "= x"}, {'E', ""}},
         "hello\n= x\n\n", "\n# note\nname\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GtpConversation t;
        Seen s = play(t, c.steps);
        EXPECT_EQ(s.gui, c.gui);
        EXPECT_EQ(s.engine, c.engine);
        // Holds for the script with `2 quit` too: genmove 1 ahead of it had no answer when the
        // engine was lost, so both go to the new engine and the run must not end.
        EXPECT_FALSE(s.quit);
        EXPECT_FALSE(t.RestoreFailure());
    }
}

TEST(GtpConversation, QuitWhileAwayIsAnsweredAtOnce) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string gui;
    };
    // What follows "?" and the id in a refusal. The blank line belongs to it, as it ends a GTP
    // answer; a command without an id is refused with a bare "?".
    const std::string no = std::string(" ") + GtpConversation::QuitReason + "\n\n";
    // No script here has an 'R', so these answers come without an engine. In the third case `2
    // genmove w` and `showboard` are refused as "?2" and "?" before the quit gets "=3".
    const Case cases[] = {
        {"sent while away", {{'G', "play b E5"}, {'E', "= "}, {'E', ""}, {'L', ""}, {'G', "9 quit"}}, "= \n\n=9 \n\n"},
        {"sent before the loss, the last one not answered",
         {{'G', "genmove b"}, {'G', "4 quit"}, {'E', "= C3"}, {'L', ""}},
         "= C3\n\n=4 \n\n"},
        // A GUI without ids takes the answers in order: the quit's comes last.
        {"after commands that wait, with and without ids",
         {{'L', ""}, {'G', "2 genmove w"}, {'G', "showboard"}, {'G', "3 quit"}},
         "?2" + no + "?" + no + "=3 \n\n"},
        {"after a cut answer and one not begun: the cut one is ended, the other refused",
         {{'G', "1 genmove b"}, {'G', "2 name"}, {'E', "=1 C3"}, {'L', ""}, {'G', "3 version"}, {'G', "quit"}},
         "=1 C3\n\n?2" + no + "?3" + no + "= \n\n"},
        {"after a streaming analysis: it is ended",
         {{'G', "5 kata-analyze 50"}, {'E', "=5"}, {'E', "info move D4 visits 10"}, {'L', ""}, {'G', "6 quit"}},
         "=5\ninfo move D4 visits 10\n\n=6 \n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GtpConversation t;
        Seen s = play(t, c.steps);
        // In the second case the quit was sent while the engine still ran, so it is Lost that
        // reports it: the genmove ahead had begun its answer, which leaves nothing to ask a new
        // engine for. In the others FromGui reports it.
        EXPECT_TRUE(s.quit);
        EXPECT_EQ(s.gui, c.gui);
    }
}

TEST(GtpConversation, ARestoredCommandThatFailsIsNamedAndNothingMoreReachesTheGui) {
    GtpConversation t;
    // The restore sends komi, then play, and its answers are matched in that order, so "? illegal
    // move" falls on `play b E5`. The `=3 GNU Go` after it is withheld, because that engine does
    // not hold the GUI's game.
    Seen s = play(t, {{'G', "komi 6.5"}, {'G', "play b E5"}, {'E', "= "}, {'E', ""}, {'E', "= "}, {'E', ""},
                      {'L', ""}, {'G', "3 name"}, {'R', ""}, {'E', "= "}, {'E', ""}, {'E', "? illegal move"},
                      {'E', ""}, {'E', "=3 GNU Go"}, {'E', ""}});
    // Must stop the test when empty: the next line dereferences it.
    ASSERT_TRUE(t.RestoreFailure());
    EXPECT_EQ(*t.RestoreFailure(), "`play b E5` answered `? illegal move`");
    EXPECT_EQ(s.gui, "= \n\n= \n\n");
}

// The run gives up: what the GUI still waits for is answered with why,
// in order, whether it waited before the loss, while away or behind a
// restore that never finished.
TEST(GtpConversation, GivingUpAnswersEveryWaitingCommandWithTheReason) {
    GtpConversation t;
    // Leaves three commands open in different states: 1 has begun its answer, 2 has none, and 3
    // arrived while the engine was away. The second loss cuts the restore after one answer's first
    // line.
    Seen s = play(t, {{'G', "komi 6.5"}, {'E', "= "}, {'E', ""}, {'G', "1 genmove b"}, {'G', "2 name"},
                      {'E', "=1 C3"}, {'L', ""}, {'R', ""}, {'E', "= "}, {'L', ""}, {'G', "3 showboard"}});
    EXPECT_EQ(s.gui, "= \n\n=1 C3\n");
    // The CR and the LF each become a space, which gives the two spaces in `why`: a line break
    // inside the reason could end the answer early for the GUI.
    t.GiveUp("could not reach the engine at h:22 for 60 s: dial tcp\r\nrefused");
    const std::string why = " could not reach the engine at h:22 for 60 s: dial tcp  refused\n\n";
    // The leading newline closes `=1 C3`, which had begun and so cannot be refused any more.
    EXPECT_EQ(t.TakeForGui(), "\n?2" + why + "?3" + why);
    EXPECT_EQ(t.TakeForEngine(), "");
}

// Whether the GUI had an answer from the engine that came back: the
// restore's own answers do not count.
TEST(GtpConversation, AnAnswerSinceTheResumeIsOneOfTheGuis) {
    GtpConversation t;
    (void)play(t, {{'G', "komi 6.5"}, {'E', "= "}, {'E', ""}, {'L', ""}, {'G', "2 name"}, {'R', ""}, {'E', "= "},
                   {'E', ""}});
    // The new engine has answered komi by now, but that was the restore's command, and `2 name` is
    // still open.
    EXPECT_FALSE(t.AnsweredSinceResume());
    (void)play(t, {{'E', "=2 GNU Go"}});
    // An answer counts once its blank line has come, not at its first line.
    EXPECT_FALSE(t.AnsweredSinceResume());
    (void)play(t, {{'E', ""}});
    EXPECT_TRUE(t.AnsweredSinceResume());
}

TEST(GtpConversation, WaitingCommandsAreBounded) {
    GtpConversation t;
    // Puts the conversation in the away state first, so that the lines below pile up instead of
    // going to an engine.
    t.Lost();
    std::size_t n = 0;
    while (!t.WaitingFull()) {
        t.FromGui("play b E5");
        ++n;
    }
    // The bound is exact: WaitingFull is false up to one line short of it and true once that many
    // wait.
    EXPECT_EQ(n, GtpConversation::MaxWaitingLines);
}

}  // namespace
}  // namespace sorvik::client
