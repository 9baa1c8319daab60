/*
 * Writes a random GTP session and picks the points where its connection is dropped. A Writer draws
 * each step from one generator, and a small model of the board (size, moves made, empty or not,
 * undo allowed or not) decides which undo and handicap commands may be written. Each command
 * carries its expected kind and a flag for an open-ended analysis. PickDrops then matches those
 * commands by index with the answers of a run without drops, so it relies on one answer per
 * command and on the fixed number of closing commands.
 */
#include "gtp_session_generator.hpp"

#include <algorithm>
#include <functional>

namespace sorvik::testing {
namespace {

using client::CommandKind;
using Rng = std::mt19937_64;

// The standard fixes mt19937_64's numbers, not a distribution's: a seed
// gives the same session everywhere.
std::size_t pick(Rng& rng, std::size_t n) { return static_cast<std::size_t>(rng() % n); }
bool chance(Rng& rng, int percent) { return static_cast<int>(pick(rng, 100)) < percent; }

class Writer {
public:
    // The members are initialised in the order they are declared, so rng_ must stay declared
    // before ids_, whose value is the first draw from it.
    Writer(std::uint64_t seed, std::string sgf) : rng_(seed), sgf_(std::move(sgf)), ids_(chance(rng_, 50)) {}

    // To be called once per Writer: the session, the id counter and the board model all carry on
    // from where they stand.
    GeneratedSession Write();

private:
    // Ids are all or nothing for a session and count from 1, so the opening reads "1 name", "2
    // boardsize 9".
    void add(std::string line, CommandKind kind, bool analysis = false) {
        if (ids_) line = std::to_string(++id_) + " " + line;
        session_.commands.push_back({std::move(line), kind, analysis});
    }
    std::string colour() { return chance(rng_, 50) ? (chance(rng_, 50) ? "black" : "b") : (chance(rng_, 50) ? "white" : "W"); }
    // The letters skip I, as GTP's columns do. On size 7 the point lies between A1 and G7; a size
    // above 9 would run past the letters.
    std::string vertex() {
        if (chance(rng_, 4)) return "pass";
        static const std::string letters = "ABCDEFGHJ";
        return letters.substr(pick(rng_, size_), 1) + std::to_string(1 + pick(rng_, size_));
    }
    // Also lifts the ban on undo, so a caller that needs other flags, as loadsgf does, must set
    // them after this call.
    void newBoard(int size) {
        size_ = size;
        moves_ = 0;
        empty_ = true;
        undoable_ = true;
    }
    void moved() {
        ++moves_;
        empty_ = false;
    }
    void step();
    void moveStep();
    void boardStep();
    void otherStep();

    Rng rng_;
    std::string sgf_;
    bool ids_;
    int id_ = 0;
    int size_ = 9;
    int moves_ = 0;         // moves since the board began (some may have been refused)
    bool empty_ = true;     // nothing played yet on this board
    bool undoable_ = true;  // an undo takes back only moves made by play or genmove
    GeneratedSession session_;
};

// The two undo cases return early, because moved() would count them as moves. When no undo is
// allowed they fall back to a genmove or a play, so each call still writes one command.
void Writer::moveStep() {
    switch (pick(rng_, 7)) {
        case 0:
        case 1:
            add("play " + colour() + " " + vertex(), CommandKind::Play);
            break;
        case 2:
            add("genmove " + colour(), CommandKind::Genmove);
            break;
        case 3: {
            // The colour is left out as often as not: the side to move plays.
            const char* name = chance(rng_, 70) ? "kata-genmove_analyze" : "lz-genmove_analyze";
            add(std::string(name) + (chance(rng_, 50) ? " " + colour() : std::string()) + (chance(rng_, 70) ? " 10" : ""),
                CommandKind::GenmoveStreaming);
            break;
        }
        case 4:
            add("kgs-genmove_cleanup " + colour(), CommandKind::Genmove);
            break;
        case 5:
            if (moves_ > 0 && undoable_) {
                add("undo", CommandKind::Undo);
                --moves_;
                return;
            }
            add("genmove " + colour(), CommandKind::Genmove);
            break;
        default:
            if (moves_ > 0 && undoable_) {
                // Takes back one to three moves but no more than were counted: with moves_ at 2, n
                // is 1 or 2, and moves_ cannot go below zero.
                const int n = 1 + static_cast<int>(pick(rng_, static_cast<std::size_t>(std::min(moves_, 3))));
                add(n == 1 && chance(rng_, 50) ? "gg-undo" : "gg-undo " + std::to_string(n), CommandKind::UndoMany);
                moves_ -= n;
                return;
            }
            add("play " + colour() + " " + vertex(), CommandKind::Play);
            break;
    }
    moved();
}

void Writer::boardStep() {
    switch (pick(rng_, 5)) {
        case 0:
            add("clear_board", CommandKind::ClearBoard);
            newBoard(size_);
            break;
        case 1: {
            const int size = chance(rng_, 70) ? 9 : 7;
            add("boardsize " + std::to_string(size), CommandKind::BoardSize);
            newBoard(size);
            break;
        }
        case 2:
            // Its moves are the file's: an undo into them is not tried.
            add("loadsgf " + sgf_, CommandKind::LoadSgf);
            // The size must match the board of the SGF that is loaded. With empty_ then false, a
            // later handicap clears the board first.
            newBoard(9);
            empty_ = false;
            undoable_ = false;
            break;
        default:
            // A handicap needs an empty board, so one that may hold stones is cleared first.
            // moves_ is therefore 0 when the stones go down, and a later undo is written only for
            // moves made after them.
            if (!empty_) {
                add("clear_board", CommandKind::ClearBoard);
                newBoard(size_);
            }
            switch (pick(rng_, 3)) {
                case 0: add("fixed_handicap " + std::to_string(2 + pick(rng_, 2)), CommandKind::Handicap); break;
                case 1: add("place_free_handicap " + std::to_string(2 + pick(rng_, 2)), CommandKind::FreeHandicap); break;
                // Both points must be on the board and clear of its corners: on size 7, G7 would
                // be the corner, hence E5.
                default: add(size_ == 9 ? "set_free_handicap C3 G7" : "set_free_handicap C3 E5", CommandKind::Handicap);
            }
            empty_ = false;
            break;
    }
}

void Writer::otherStep() {
    switch (pick(rng_, 8)) {
        case 0:
        case 7: add("komi " + std::to_string(pick(rng_, 8)) + ".5", CommandKind::Setting); break;
        case 1:
            add("time_settings " + std::to_string(300 + pick(rng_, 600)) + " " + std::to_string(pick(rng_, 60)) + " " +
                    std::to_string(pick(rng_, 10)),
                CommandKind::Setting);
            break;
        case 2:
            add("time_left " + colour() + " " + std::to_string(10 + pick(rng_, 600)) + " " + std::to_string(pick(rng_, 3)),
                CommandKind::TimeLeft);
            break;
        case 3: add("level " + std::to_string(1 + pick(rng_, 2)), CommandKind::Setting); break;
        // The one command flagged as an analysis: the test holds back what follows it until some
        // lines have streamed.
        case 4: add("kata-analyze 2", CommandKind::Streaming, true); break;
        case 5: {
            static const char* const reads[] = {"showboard", "list_stones black", "get_komi", "query_boardsize",
                                                "name", "is_legal white E5", "countlib E5", "move_history",
                                                "clear_cache", "captures b"};
            add(reads[pick(rng_, std::size(reads))], CommandKind::ReadOnly);
            break;
        }
        case 6:
            // Commands the table does not name, that change nothing in the end.
            if (chance(rng_, 50)) {
                // Written as a pair so that the trial move is taken off again. No undo is written
                // after either branch until a new board begins.
                add("trymove " + colour() + " " + vertex(), CommandKind::Unnamed);
                add("popgo", CommandKind::Unnamed);
                undoable_ = false;
            } else {
                add(chance(rng_, 50) ? "reset_owl_node_counter" : "report_uncertainty off", CommandKind::Unnamed);
                undoable_ = false;
            }
            break;
    }
}

// Of 100 draws, 55 make a move or an undo, 13 change the board and 32 do something else.
void Writer::step() {
    const std::size_t r = pick(rng_, 100);
    if (r < 55) {
        moveStep();
    } else if (r < 68) {
        boardStep();
    } else {
        otherStep();
    }
}

// Four opening commands, 18 to 35 steps and five closing ones; a step may add two commands, so a
// session has at least 27. PickDrops counts on the closing five: change their number and its bound
// must change too.
GeneratedSession Writer::Write() {
    add("name", CommandKind::ReadOnly);
    add("boardsize 9", CommandKind::BoardSize);
    add("clear_board", CommandKind::ClearBoard);
    add("level 1", CommandKind::Setting);
    const std::size_t steps = 18 + pick(rng_, 18);
    for (std::size_t i = 0; i < steps; ++i) step();
    add("list_stones black", CommandKind::ReadOnly);
    add("list_stones white", CommandKind::ReadOnly);
    add("move_history", CommandKind::ReadOnly);  // its first line is the last move: the side to move is the other
    add("get_handicap", CommandKind::ReadOnly);
    add("quit", CommandKind::ReadOnly);
    return session_;
}

}  // namespace

std::string GeneratedSession::Text() const {
    std::string s;
    for (const SessionCommand& c : commands) s += c.line + "\n";
    return s;
}

GeneratedSession GenerateSession(std::uint64_t seed, const std::string& sgfFile) { return Writer(seed, sgfFile).Write(); }

std::vector<fixtures::EngineDrop> PickDrops(std::mt19937_64& rng, const GeneratedSession& s, const std::string& plain,
                                            std::string& described) {
    std::vector<std::string> answers;
    // An answer ends at its blank line and keeps it; analysis lines end in a single line feed, so
    // they stay within their answer.
    for (std::size_t at = 0; at < plain.size();) {
        std::size_t end = plain.find("\n\n", at);
        if (end == std::string::npos) break;
        answers.push_back(plain.substr(at, end + 2 - at));
        at = end + 2;
    }
    using fixtures::EngineDrop;
    std::vector<EngineDrop> drops;
    // With equal counts, answers[k] belongs to commands[k]. The empty result makes the test fail
    // rather than run without a drop.
    if (answers.size() < 2 || answers.size() != s.commands.size()) return drops;
    // Not after the last answers: the final position is asked after the game.
    const std::size_t k = 1 + pick(rng, answers.size() - 6);
    // With 30 answers k is 1 to 24, and the closing five are 25 to 29. The range needs more than
    // six answers, which Write's minimum ensures.
    const std::string& next = answers[k];
    const std::size_t head = next.find('\n');
    const bool streams =
        next[0] == '=' && (s.commands[k].analysis || s.commands[k].kind == CommandKind::GenmoveStreaming);
    // Stays as it is, a drop between two answers, when how is 0 or when the chosen kind of cut
    // does not suit this answer.
    EngineDrop d{EngineDrop::How::Drop, static_cast<int>(k), 0, false};
    const std::size_t how = pick(rng, 4);
    if (how == 1) {
        // head is the line's length without its line feed, so for "= B2" the cut is 1 to 4.
        d.cutAt = 1 + pick(rng, head);  // inside the head line: the answer goes again
    } else if (how == 2 && (streams || head + 2 == next.size())) {
        d.afterHead = true;  // a whole one-line answer, or an analysis that starts again
    } else if (how == 3 && streams) {
        // Inside the analysis lines (for kata-analyze, those the GUI waits for).
        const std::size_t lines = s.commands[k].analysis ? AnalysisLinesBeforeNext : 4;
        std::size_t end = head + 1;
        for (std::size_t i = 0; i < lines; ++i) end = next.find('\n', end) + 1;
        // The cut falls short of the last counted line's line feed. With "=" as head line and
        // three lines of 10 bytes, end is 32 and the cut is 2 to 31.
        d.cutAt = head + 1 + pick(rng, end - head - 1);
    }
    if (chance(rng, 10)) d.how = EngineDrop::How::Reset;
    drops.push_back(d);
    described = "drop after answer " + std::to_string(k) + " (`" + s.commands[k].line + "` next), cut at " +
                std::to_string(d.cutAt) + (d.afterHead ? ", after its head" : "");
    if (chance(rng, 20)) {
        // The new connection dropped too, perhaps inside the restore.
        drops.push_back(EngineDrop{EngineDrop::How::Drop, static_cast<int>(1 + pick(rng, 30)), 0, false});
        described += "; then after answer " + std::to_string(drops.back().answers) + " of the next connection";
    }
    return drops;
}

}  // namespace sorvik::testing
