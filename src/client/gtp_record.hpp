#pragma once

// What sorvik knows of GTP to keep a game through a lost connection: a
// command line read into its parts, and the record of the engine's game
// that a new engine is given to reach the same position.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/gtp_commands.hpp"

namespace sorvik::client {

// One GTP command line: an optional numeric id, the command's name and its
// arguments, as the GUI wrote them (comments and control characters other
// than tabs dropped, as an engine reads them).
struct GtpCommand {
    std::string id;  // digits, or empty
    std::string name;
    std::vector<std::string> args;
    std::string line;  // the line as received, without its line feed
};

// nullopt for a line an engine does not answer (blank, or only a comment).
std::optional<GtpCommand> ParseCommand(std::string_view line);

// The table's kind of a command (CommandKind::Unnamed for one it does not name).
CommandKind KindOf(const GtpCommand& c);
// The genmove family that streams analysis before its move.
bool StreamsBeforeMove(const GtpCommand& c);

// The answer text after "=" and the id, its first word being the move of
// a genmove (or the whole answer of place_free_handicap).
std::string AnswerText(std::string_view headLine);

// The commands that rebuild the engine's game, in the order the engine
// got them, without ids: the settings, each the latest of its key, and
// the board since the last new board (its moves, with the moves an undo
// took back gone, and the commands the table does not name, in their
// place). Bounded: past MaxEntries or MaxBytes it takes no more and says
// so; the game then cannot be restored until the next new board.
class GameRecord {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t MaxEntries = 10000;
    static constexpr std::size_t MaxBytes = 1024 * 1024;

    // `now` tells the time a time_left came and the time of a restore.
    explicit GameRecord(std::function<Clock::time_point()> now = Clock::now);

    // A command the engine answered with "=", and that answer's text (a
    // genmove that streams first is kept by KeepGenmove instead).
    void Keep(const GtpCommand& c, std::string_view answer);
    // The move of a genmove-family command, from its answer: "pass", a
    // vertex, or "resign" (kept as nothing).
    void KeepGenmove(const GtpCommand& c, std::string_view move);

    // What a new engine is given now: the side to move has the time since
    // its time_left (while it was to move) taken off its clock.
    std::vector<std::string> Lines() const;
    bool Overflowed() const { return boardFull_ || settingsFull_; }
    // Why the game cannot be given to a new engine, if it cannot.
    std::optional<std::string> Unrestorable() const;
    // The opponent of the last move's colour, as an engine has it: black
    // at a new board, white after handicap stones, what loadsgf answered;
    // nothing once an undo took back what the record does not hold (or a
    // board was set up whose side is not known), until a move with its colour.
    std::optional<Colour> SideToMove() const { return side_; }

private:
    // Whose turn it is after a command of the board.
    enum class Turn { Same, Black, White, Unknown };
    static Turn turnOf(std::optional<Colour> c) {
        return !c ? Turn::Unknown : *c == Colour::Black ? Turn::Black : Turn::White;
    }
    struct Entry {
        std::string line;
        std::string key = {};  // a setting: replaced by the next of its key; empty: kept in place
        bool board = false;    // dropped at a new board
        std::optional<Colour> move = {};   // a move an undo can take back, and its colour
        Turn turn = Turn::Same;            // a board entry: whose turn it is after it
        std::optional<Colour> clock = {};  // a time_left, and its colour
        Clock::time_point at = {};         // ... and when it came
    };
    bool add(Entry e);
    void newBoard();
    void dropKey(const std::string& key);
    void takeBack(const GtpCommand& c, std::size_t n);
    void keepNewBoard(const GtpCommand& c, const CommandInfo& info, const std::string& line, std::string_view answer);
    void keepUndoMany(const GtpCommand& c, const std::string& line);
    void keepTimeLeft(const GtpCommand& c, const std::string& line);
    void setSide(std::optional<Colour> side);
    std::optional<Colour> sideFromBoard() const;
    std::string timeLeftNow(const Entry& e) const;

    std::function<Clock::time_point()> now_;
    std::vector<Entry> entries_;
    std::size_t bytes_ = 0;
    bool boardFull_ = false;     // a board entry found no room: until the next new board
    bool settingsFull_ = false;  // a setting found no room: for good
    std::optional<Colour> boardSide_ = Colour::Black;  // whose turn it is at the board's start
    std::optional<Colour> side_ = Colour::Black;
    Clock::time_point sideSince_{};
    std::optional<std::string> sideUnknownAt_;  // a genmove without its colour when the side was not known
};

}  // namespace sorvik::client
