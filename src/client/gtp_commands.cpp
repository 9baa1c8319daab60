/*
 * Maps a command's name to the way the game record must treat it, through one constant table. The
 * record and the conversation look names up here, and the kind they get decides whether a command
 * is kept, replaces an older one, starts a new board or is sent again after a loss. A change to
 * one entry therefore changes what a new engine is given: a command that alters the game but is
 * marked ReadOnly would be missing there. The colour helpers serve the same code when it reads and
 * writes moves.
 */
#include "client/gtp_commands.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace sorvik::client {
namespace {

using K = CommandKind;
// An entry names a colour only where the command's own name fixes it. For `black D4` the record
// takes this colour and does not look for one in the arguments, where D4 would read as none;
// `genmove_black` answered `= Q16` is kept as `play black Q16`.
constexpr std::optional<Colour> B = Colour::Black;
constexpr std::optional<Colour> W = Colour::White;

// Sources: the GTP version 2 draft; GNU Go 3.8's command reference and
// the KGS extensions it implements; KataGo's GTP extensions document;
// Leela Zero's list_commands. Names that set one thing share a key, so
// that the latest of them is the one kept.
constexpr auto Table = std::to_array<CommandInfo>({
    // GTP version 2.
    {"protocol_version", K::ReadOnly},
    {"name", K::ReadOnly},
    {"version", K::ReadOnly},
    {"known_command", K::ReadOnly},
    {"list_commands", K::ReadOnly},
    {"quit", K::ReadOnly},
    {"boardsize", K::BoardSize, "boardsize"},
    {"clear_board", K::ClearBoard},
    {"komi", K::Setting},
    {"fixed_handicap", K::Handicap},
    {"place_free_handicap", K::FreeHandicap},
    {"set_free_handicap", K::Handicap},
    {"play", K::Play},
    {"genmove", K::Genmove},
    {"undo", K::Undo},
    {"time_settings", K::Setting, "time_settings"},
    {"time_left", K::TimeLeft},
    {"final_score", K::ReadOnly},
    {"final_status_list", K::ReadOnly},
    {"loadsgf", K::LoadSgf},
    {"reg_genmove", K::ReadOnly},
    {"showboard", K::ReadOnly},

    // GNU Go, and the KGS extensions.
    {"black", K::Play, {}, KeyBy::Name, B},
    {"white", K::Play, {}, KeyBy::Name, W},
    {"genmove_black", K::Genmove, {}, KeyBy::Name, B},
    {"genmove_white", K::Genmove, {}, KeyBy::Name, W},
    {"gg-undo", K::UndoMany},
    {"kgs-genmove_cleanup", K::Genmove},
    {"kgs-time_settings", K::Setting, "time_settings"},
    {"kgs-game_over", K::ReadOnly},
    {"kgs-chat", K::ReadOnly},
    {"gg_genmove", K::ReadOnly},
    {"restricted_genmove", K::ReadOnly},
    {"level", K::Setting},
    {"set_random_seed", K::Setting},
    {"orientation", K::BoardSize, "orientation"},  // also clears the board
    {"clear_cache", K::ReadOnly},
    {"help", K::ReadOnly},
    {"query_boardsize", K::ReadOnly},
    {"query_orientation", K::ReadOnly},
    {"get_komi", K::ReadOnly},
    {"get_handicap", K::ReadOnly},
    {"get_random_seed", K::ReadOnly},
    {"color", K::ReadOnly},
    {"list_stones", K::ReadOnly},
    {"countlib", K::ReadOnly},
    {"findlib", K::ReadOnly},
    {"is_legal", K::ReadOnly},
    {"all_legal", K::ReadOnly},
    {"captures", K::ReadOnly},
    {"last_move", K::ReadOnly},
    {"move_history", K::ReadOnly},
    {"final_status", K::ReadOnly},
    {"estimate_score", K::ReadOnly},
    {"experimental_score", K::ReadOnly},
    {"new_score", K::ReadOnly},
    {"top_moves", K::ReadOnly},
    {"top_moves_black", K::ReadOnly},
    {"top_moves_white", K::ReadOnly},
    {"dragon_status", K::ReadOnly},
    {"same_dragon", K::ReadOnly},
    {"unconditional_status", K::ReadOnly},
    {"attack", K::ReadOnly},
    {"defend", K::ReadOnly},
    {"owl_attack", K::ReadOnly},
    {"owl_defend", K::ReadOnly},
    {"eval_eye", K::ReadOnly},
    {"move_probabilities", K::ReadOnly},
    {"move_uncertainty", K::ReadOnly},
    {"invariant_hash", K::ReadOnly},
    {"echo", K::ReadOnly},
    {"echo_err", K::ReadOnly},
    {"printsgf", K::ReadOnly},  // writes a file or answers the position; the game is untouched
    {"cputime", K::ReadOnly},

    // KataGo.
    {"rectangular_boardsize", K::BoardSize, "boardsize"},
    {"set_position", K::SetPosition},
    {"stop", K::ReadOnly},
    {"kata-get-rules", K::ReadOnly},
    {"kata-set-rules", K::Setting, "rules"},
    {"kgs-rules", K::Setting, "rules"},
    {"kata-set-rule", K::Setting, {}, KeyBy::FirstArgument},
    {"kata-get-models", K::ReadOnly},
    {"kata-get-param", K::ReadOnly},
    {"kata-get-params", K::ReadOnly},
    {"kata-set-param", K::Setting, {}, KeyBy::FirstArgument},
    {"kata-set-params", K::SettingInPlace},  // a JSON object of several parameters
    {"kata-list-params", K::ReadOnly},
    {"genmove_debug", K::Genmove},
    {"kata-search", K::ReadOnly},  // the kata-search family does not play its move
    {"kata-search_cancellable", K::ReadOnly},
    {"kata-search_debug", K::ReadOnly},
    {"kata-search_analyze", K::Streaming},
    {"kata-search_analyze_cancellable", K::Streaming},
    {"kata-time_settings", K::Setting, "time_settings"},
    {"kata-list_time_settings", K::ReadOnly},
    {"kata-genmove_analyze", K::GenmoveStreaming},
    {"lz-genmove_analyze", K::GenmoveStreaming},
    {"genmove_analyze", K::GenmoveStreaming},
    {"kata-analyze", K::Streaming},
    {"lz-analyze", K::Streaming},
    {"analyze", K::Streaming},
    {"kata-raw-nn", K::ReadOnly},
    {"kata-raw-human-nn", K::ReadOnly},
    {"gomill-cpu_time", K::ReadOnly},
    {"kata-benchmark", K::ReadOnly},
    {"benchmark", K::ReadOnly},
    {"kata-debug-print-tc", K::ReadOnly},
    {"debug_moves", K::ReadOnly},

    // Leela Zero.
    {"lz-setoption", K::Setting, {}, KeyBy::OptionName},
    {"lz-memory_report", K::ReadOnly},
    {"heatmap", K::ReadOnly},
    {"gomill-explain_last_move", K::ReadOnly},
});

bool sameWord(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal is given no end for `b` and would read past
    // a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: std::tolower is undefined for a negative char, which a byte
               // above 127 is where char is signed.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The whole word must match, so a vertex such as `B4` is not taken for Black.
std::optional<Colour> ColourOf(std::string_view word) {
    if (sameWord(word, "b") || sameWord(word, "black")) return Colour::Black;
    if (sameWord(word, "w") || sameWord(word, "white")) return Colour::White;
    return std::nullopt;
}

// The record takes this as the side to move once `c` has played or passed.
Colour Opponent(Colour c) { return c == Colour::Black ? Colour::White : Colour::Black; }

// The record builds its time_left keys from this one spelling, so that `time_left b` and
// `time_left BLACK` replace each other.
std::string_view ColourWord(Colour c) { return c == Colour::Black ? "black" : "white"; }

std::span<const CommandInfo> KnownCommands() { return Table; }

// Names match byte for byte, unlike colours: `Genmove` is not found, and KindOf then counts it as
// Unnamed.
const CommandInfo* FindCommand(std::string_view name) {
    // The first match wins, so a second entry under a name already in the table would not be found
    // here.
    const auto* it = std::find_if(Table.begin(), Table.end(), [&](const CommandInfo& c) { return c.name == name; });
    // The pointer is to the table's own entry, which lives as long as the program; a caller may
    // keep it and must not free it.
    return it == Table.end() ? nullptr : &*it;
}

}  // namespace sorvik::client
