/*
 * Splits GTP lines into commands, sorts them by name, and keeps those that shape the engine's game
 * as lines to be replayed. GameRecord::Keep lets KindOf decide whether a command is skipped,
 * appended as a move, or put in place of an earlier setting. entries_ and lines_ run in parallel
 * and bytes_ is the sum of every line's size plus one, so add, dropMoves and dropKey must change
 * all three together.
 */
#include "client/gtp_record.hpp"

#include <algorithm>
#include <array>

namespace sorvik::client {
namespace {

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// The name's parts between dashes and underscores.
bool hasPart(std::string_view name, std::string_view part) {
    // Whole parts are compared: "get" is found in "kata-get-rules" but not in "target".
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t end = name.find_first_of("-_", at);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(at, end - at) == part) return true;
        at = end + 1;
    }
    return false;
}

template <std::size_t N>
bool oneOf(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::array<std::string_view, 10> ReadOnlyNames = {
    "name",     "version",     "protocol_version", "list_commands",     "known_command",
    "showboard", "final_score", "final_status_list", "quit",            "reg_genmove",
};
constexpr std::array<std::string_view, 3> StreamingNames = {"analyze", "lz-analyze", "kata-analyze"};
constexpr std::array<std::string_view, 3> GenmoveNames = {"genmove", "kata-genmove_analyze", "lz-genmove_analyze"};
constexpr std::array<std::string_view, 6> MoveNames = {"play",       "undo",       "fixed_handicap", "place_free_handicap",
                                                       "set_free_handicap", "loadsgf"};
// Settings that take a key first: each key is a setting of its own.
constexpr std::array<std::string_view, 3> KeyedSettingNames = {"kata-set-param", "kata-set-rule", "lz-setoption"};

// Rebuilt from the parsed words, so the id, comments and extra spaces of the received line are
// gone.
std::string withoutId(const GtpCommand& c) {
    std::string s = c.name;
    for (const std::string& a : c.args) s += " " + a;
    return s;
}

}  // namespace

std::optional<GtpCommand> ParseCommand(std::string_view line) {
    std::string clean;
    for (char ch : line) {
        if (ch == '#') break;
        // Done before the control test below, which would drop the tab and join the words on
        // either side.
        if (ch == '\t') ch = ' ';
        // The cast keeps bytes above 127, negative where char is signed, from counting as control
        // characters. A trailing "\r" is dropped here too.
        if ((static_cast<unsigned char>(ch) < 32 && ch != ' ') || ch == 127) continue;
        clean.push_back(ch);
    }
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < clean.size()) {
        while (i < clean.size() && clean[i] == ' ') ++i;
        std::size_t j = i;
        while (j < clean.size() && clean[j] != ' ') ++j;
        if (j > i) words.push_back(clean.substr(i, j - i));
        i = j;
    }
    if (words.empty()) return std::nullopt;
    GtpCommand c;
    c.line = std::string(line);
    std::size_t at = 0;
    // "12 play B D4" gives id "12", name "play" and args "B", "D4"; without a leading number the
    // id stays empty.
    if (allDigits(words[0])) {
        c.id = words[0];
        at = 1;
    }
    if (at >= words.size()) return std::nullopt;  // an id alone: an engine answers nothing
    c.name = words[at];
    c.args.assign(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
    return c;
}

CommandKind KindOf(const GtpCommand& c) {
    // Tested first, so a name with a "get" or "list" part is read-only whatever else it holds.
    if (oneOf(c.name, ReadOnlyNames) || hasPart(c.name, "get") || hasPart(c.name, "list")) return CommandKind::ReadOnly;
    if (oneOf(c.name, StreamingNames)) return CommandKind::Streaming;
    if (oneOf(c.name, GenmoveNames)) return CommandKind::Genmove;
    if (oneOf(c.name, MoveNames)) return CommandKind::Move;
    if (c.name == "boardsize" || c.name == "clear_board") return CommandKind::NewBoard;
    // An unknown name counts as a setting: replaying a command that changed nothing costs little,
    // while losing one that did would change the game.
    return CommandKind::Setting;
}

bool StreamsBeforeMove(const GtpCommand& c) { return c.name != "genmove" && KindOf(c) == CommandKind::Genmove; }

// For "=3 D4\r" it skips "=", the id "3" and the space, then trims the "\r", leaving "D4". Text
// without a head, such as the rest of a "play" line, passes through the same steps.
std::string AnswerText(std::string_view head) {
    std::size_t i = 0;
    if (i < head.size() && (head[i] == '=' || head[i] == '?')) ++i;
    while (i < head.size() && head[i] >= '0' && head[i] <= '9') ++i;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    std::size_t end = head.size();
    while (end > i && (head[end - 1] == ' ' || head[end - 1] == '\r' || head[end - 1] == '\t')) --end;
    return std::string(head.substr(i, end - i));
}

void GameRecord::Keep(const GtpCommand& c, std::string_view answer) {
    switch (KindOf(c)) {
        case CommandKind::ReadOnly:
        case CommandKind::Streaming:
            return;
        case CommandKind::Genmove: {
            if (StreamsBeforeMove(c)) return;  // its move comes later, in a "play" line
            const std::string text(answer);
            // Only the first word is the move; with no space find gives npos and substr takes the
            // whole text.
            KeepGenmove(c, text.substr(0, text.find(' ')));
            return;
        }
        case CommandKind::Move:
            // The engine chose these stones: the new one is told where they are.
            if (c.name == "place_free_handicap") {
                // The answer "= D4 Q16" is kept as "set_free_handicap D4 Q16"; replaying the
                // command itself could put the stones elsewhere.
                add({}, true, "set_free_handicap " + std::string(answer));
            } else {
                add({}, true, withoutId(c));
            }
            return;
        case CommandKind::NewBoard:
            // After "boardsize 9" and "clear_board" both are held, in that order. A later
            // "boardsize 13" removes both and stands alone, while another "clear_board" replaces
            // only its own kind.
            dropMoves();
            dropKey("clear_board");
            if (c.name == "boardsize") dropKey("boardsize");
            add(c.name, false, withoutId(c));
            return;
        case CommandKind::Setting: {
            // "kata-set-param maxVisits 100" gets the key "kata-set-param maxVisits", so it
            // replaces an earlier value of maxVisits and leaves other parameters alone.
            std::string key = c.name;
            if (oneOf(c.name, KeyedSettingNames)) {
                // lz-setoption name KEY value VALUE
                const std::size_t k = c.name == "lz-setoption" ? 1 : 0;
                if (c.args.size() > k) key += " " + c.args[k];
            }
            // The new value goes to the end, not into the old slot, so it is replayed after the
            // moves that came before it.
            dropKey(key);
            add(std::move(key), false, withoutId(c));
            return;
        }
    }
}

void GameRecord::KeepGenmove(const GtpCommand& c, std::string_view move) {
    // The colour comes from the command's first argument; without it no "play" line can be made.
    if (move.empty() || c.args.empty()) return;
    std::string m(move);
    std::transform(m.begin(), m.end(), m.begin(), [](char ch) { return static_cast<char>(std::tolower(ch)); });
    if (m == "resign") return;  // the game is over; the board is as it was
    // "genmove b" answered with "D4" becomes "play b D4". The lowercase copy served only the
    // comparison; the move is kept as the engine wrote it.
    add({}, true, "play " + c.args[0] + " " + std::string(move));
}

void GameRecord::add(std::string key, bool move, std::string line) {
    // Once one line is refused all later ones are too, since a record with a gap would rebuild a
    // different position.
    if (overflowed_) return;
    if (entries_.size() >= MaxEntries || bytes_ + line.size() + 1 > MaxBytes) {
        overflowed_ = true;
        return;
    }
    // The size must be read before line is moved into lines_.
    bytes_ += line.size() + 1;
    entries_.push_back({std::move(key), move});
    lines_.push_back(std::move(line));
}

void GameRecord::dropMoves() {
    // Compacts both vectors in one pass: out is the next free slot, and the entries that stay keep
    // their order.
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].move) {
            bytes_ -= lines_[i].size() + 1;
            continue;
        }
        // Avoids moving a string onto itself, which would leave its content unspecified.
        if (out != i) {
            entries_[out] = std::move(entries_[i]);
            lines_[out] = std::move(lines_[i]);
        }
        ++out;
    }
    entries_.resize(out);
    lines_.resize(out);
}

void GameRecord::dropKey(const std::string& key) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].move || entries_[i].key != key) continue;
        bytes_ -= lines_[i].size() + 1;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        return;  // a key is held once
    }
}

}  // namespace sorvik::client
