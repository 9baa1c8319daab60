#pragma once

// What sorvik knows of GTP to keep a game through a lost connection: a
// command line read into its parts, and the record of the engine's game
// that a new engine is given to reach the same position.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// How a command bears on the record.
enum class CommandKind {
    ReadOnly,   // answered, changes nothing: not kept
    Streaming,  // an analysis that streams until the next command: not kept
    Genmove,    // kept as "play COLOR MOVE" from its answer
    Move,       // a move or a change of stones: dropped at a new board
    NewBoard,   // boardsize, clear_board: drops the moves before it
    Setting,    // kept, a later one of the same key in its place
};
CommandKind KindOf(const GtpCommand& c);
// The genmove family that streams analysis before its move.
bool StreamsBeforeMove(const GtpCommand& c);

// The answer text after "=" and the id, its first word being the move of
// a genmove (or the whole answer of place_free_handicap).
std::string AnswerText(std::string_view headLine);

// The commands that rebuild the engine's game, in the order the engine
// got them, without ids. Bounded: past MaxEntries or MaxBytes it takes no
// more and says so; a game then cannot be restored.
class GameRecord {
public:
    static constexpr std::size_t MaxEntries = 10000;
    static constexpr std::size_t MaxBytes = 1024 * 1024;

    // A command the engine answered with "=", and that answer's text (a
    // genmove that streams first is kept by KeepGenmove instead).
    void Keep(const GtpCommand& c, std::string_view answer);
    // The move of a genmove-family command, from its answer: "pass", a
    // vertex, or "resign" (kept as nothing).
    void KeepGenmove(const GtpCommand& c, std::string_view move);

    const std::vector<std::string>& Lines() const { return lines_; }
    bool Overflowed() const { return overflowed_; }

private:
    struct Entry {
        std::string key;
        bool move;
    };
    void add(std::string key, bool move, std::string line);
    void dropMoves();
    void dropKey(const std::string& key);

    std::vector<Entry> entries_;
    std::vector<std::string> lines_;  // beside entries_, the same order
    std::size_t bytes_ = 0;
    bool overflowed_ = false;
};

}  // namespace sorvik::client
