#pragma once

// The GTP commands whose effect on the engine's game sorvik knows, each
// with its kind: what the game record keeps of it so that a new engine can
// be given the same game. A command the table does not name is kept as the
// GUI sent it, in its place, and dropped with the moves at a new board.

#include <optional>
#include <span>
#include <string_view>

namespace sorvik::client {

enum class Colour { Black, White };

// "b", "black", "w", "white" in any case; nothing for any other word.
std::optional<Colour> ColourOf(std::string_view word);
Colour Opponent(Colour c);
std::string_view ColourWord(Colour c);  // "black", "white"

// What a command does to the game, and so what the record keeps of it.
enum class CommandKind {
    ReadOnly,          // answers, changes nothing of the game: not kept
    Streaming,         // an analysis that streams until the next command or its own end: not kept
    Genmove,           // generates and plays a move: kept as "play COLOR MOVE" from its answer
    GenmoveStreaming,  // the same, its move in a "play MOVE" line after analysis lines
    Play,              // plays a stone or a pass: kept, and taken back by an undo
    Undo,              // takes back the last move
    UndoMany,          // takes back N moves (one without an argument)
    Handicap,          // places handicap stones: kept in place
    FreeHandicap,      // the engine places handicap stones: kept as "set_free_handicap" with its answer
    ClearBoard,        // a new, empty board: the moves before it dropped
    BoardSize,         // a new board that is also a setting (the latest of its key kept)
    LoadSgf,           // a new board from a file on the engine's machine: kept in place for good
    SetPosition,       // a new board with the stones it names: kept as the board's first command
    Setting,           // kept, the latest of each key only
    TimeLeft,          // one clock: the latest of each colour, brought up to date at restore
    SettingInPlace,    // several settings at once: kept in place for good, never replaced
    Unnamed,           // not in the table: kept in place, dropped at a new board
};

// How a setting's key is made: the command's name (or `key` where
// several names set one thing), its first argument beside it, or the
// words between "name" and "value" (Leela Zero's lz-setoption).
enum class KeyBy { Name, FirstArgument, OptionName };

struct CommandInfo {
    std::string_view name;
    CommandKind kind;
    std::string_view key = {};  // settings: the shared key, when not the name
    KeyBy keyBy = KeyBy::Name;
    std::optional<Colour> colour = {};  // a move or genmove whose name says its colour
};

// The table, in the order of its sources: GTP version 2, GNU Go and KGS,
// KataGo, Leela Zero.
std::span<const CommandInfo> KnownCommands();
// nullptr for a command the table does not name.
const CommandInfo* FindCommand(std::string_view name);

}  // namespace sorvik::client
