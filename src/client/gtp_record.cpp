#include "client/gtp_record.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>

namespace sorvik::client {
namespace {

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The key a setting is kept under: one of each key is held.
std::string settingKey(const GtpCommand& c, const CommandInfo& info) {
    std::string key = info.key.empty() ? c.name : std::string(info.key);
    if (info.keyBy == KeyBy::FirstArgument && !c.args.empty()) key += " " + c.args[0];
    if (info.keyBy == KeyBy::OptionName) {
        // lz-setoption name WORDS [value VALUE]: the name may hold blanks.
        std::size_t i = !c.args.empty() && sameWord(c.args[0], "name") ? 1 : 0;
        for (; i < c.args.size() && !sameWord(c.args[i], "value"); ++i) key += " " + c.args[i];
    }
    return key;
}

std::string firstWord(std::string_view text) { return std::string(text.substr(0, text.find(' '))); }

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
    const CommandInfo* info = FindCommand(c.name);
    return info == nullptr ? CommandKind::Unnamed : info->kind;
}

bool StreamsBeforeMove(const GtpCommand& c) { return KindOf(c) == CommandKind::GenmoveStreaming; }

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

GameRecord::GameRecord(std::function<Clock::time_point()> now) : now_(std::move(now)), sideSince_(now_()) {}

void GameRecord::Keep(const GtpCommand& c, std::string_view answer) {
    const CommandInfo* info = FindCommand(c.name);
    const std::string line = withoutId(c);
    switch (info == nullptr ? CommandKind::Unnamed : info->kind) {
        case CommandKind::ReadOnly:
        case CommandKind::Streaming:
        case CommandKind::GenmoveStreaming:  // its move comes later, in a "play" line
            return;
        case CommandKind::Genmove:
            KeepGenmove(c, firstWord(answer));
            return;
        case CommandKind::Play: {
            Entry e{line, {}, true};
            e.move = info->colour ? info->colour : (c.args.empty() ? std::nullopt : ColourOf(c.args[0]));
            const std::optional<Colour> next = e.move ? std::optional(Opponent(*e.move)) : std::nullopt;
            e.turn = turnOf(next);
            add(e);
            setSide(next);
            return;
        }
        case CommandKind::Undo:
            takeBack(c, 1);
            return;
        case CommandKind::UndoMany:
            keepUndoMany(c, line);
            return;
        case CommandKind::Handicap:
        case CommandKind::FreeHandicap:
            // The engine chose free stones: the new one is told where they are.
            add({info->kind == CommandKind::Handicap ? line : "set_free_handicap " + std::string(answer), {}, true,
                 {}, Turn::White});
            setSide(Colour::White);
            return;
        case CommandKind::ClearBoard:
        case CommandKind::SetPosition:
        case CommandKind::BoardSize:
        case CommandKind::LoadSgf:
            keepNewBoard(c, *info, line, answer);
            return;
        case CommandKind::Setting: {
            std::string key = settingKey(c, *info);
            dropKey(key);
            add({line, std::move(key)});
            return;
        }
        case CommandKind::TimeLeft:
            keepTimeLeft(c, line);
            return;
        case CommandKind::SettingInPlace:
            add({line});
            return;
        case CommandKind::Unnamed:
            add({line, {}, true});
            return;
    }
}

void GameRecord::keepNewBoard(const GtpCommand& c, const CommandInfo& info, const std::string& line,
                              std::string_view answer) {
    newBoard();
    switch (info.kind) {
        case CommandKind::BoardSize: {
            std::string key = settingKey(c, info);
            dropKey(key);
            add({line, std::move(key)});
            boardSide_ = Colour::Black;
            break;
        }
        case CommandKind::LoadSgf:
            // Kept for good: the file sets the size and komi a later board keeps.
            add({line});
            boardSide_ = ColourOf(firstWord(answer));  // it answers the colour to play
            break;
        default:  // clear_board, set_position: the board's first command
            add({line, {}, true});
            boardSide_ = info.kind == CommandKind::ClearBoard ? std::optional(Colour::Black) : std::nullopt;
            break;
    }
    setSide(boardSide_);
}

void GameRecord::keepUndoMany(const GtpCommand& c, const std::string& line) {
    std::size_t n = 1;
    if (!c.args.empty()) {
        const std::string& a = c.args[0];
        auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), n);
        if (ec != std::errc() || p != a.data() + a.size() || n > MaxEntries) {
            add({line, {}, true, {}, Turn::Unknown});  // a count not read: kept as sent
            setSide(std::nullopt);
            return;
        }
    }
    takeBack(c, n);
}

void GameRecord::KeepGenmove(const GtpCommand& c, std::string_view move) {
    if (move.empty() || sameWord(move, "resign")) return;  // resigned: the board is as it was
    const CommandInfo* info = FindCommand(c.name);
    std::optional<Colour> colour = info != nullptr ? info->colour : std::nullopt;
    std::string word = colour ? std::string(ColourWord(*colour)) : std::string();
    if (!colour && !c.args.empty() && ColourOf(c.args[0])) {
        colour = ColourOf(c.args[0]);
        word = c.args[0];
    }
    if (!colour && side_) {  // the colour left out: the side to move plays
        colour = side_;
        word = ColourWord(*side_);
    }
    if (!colour) {
        if (!sideUnknownAt_) sideUnknownAt_ = withoutId(c);
        return;
    }
    Entry e{"play " + word + " " + std::string(move), {}, true, colour, turnOf(Opponent(*colour))};
    add(e);
    setSide(Opponent(*colour));
}

std::vector<std::string> GameRecord::Lines() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.clock && e.clock == side_ ? timeLeftNow(e) : e.line);
    return out;
}

std::optional<std::string> GameRecord::Unrestorable() const {
    if (Overflowed()) return "the game is too long to be restored";
    if (sideUnknownAt_) return "the game cannot be restored: the side to move at `" + *sideUnknownAt_ + "` is not known";
    return std::nullopt;
}

void GameRecord::keepTimeLeft(const GtpCommand& c, const std::string& line) {
    const std::optional<Colour> colour = c.args.empty() ? std::nullopt : ColourOf(c.args[0]);
    if (!colour) {
        add({line, {}, true});  // not a clock that can be read: kept as a command not named
        return;
    }
    std::string key = "time_left " + std::string(ColourWord(*colour));
    dropKey(key);
    Entry e{line, std::move(key)};
    e.clock = colour;
    e.at = now_();
    add(std::move(e));
}

// "time_left COLOR TIME STONES" of the side to move, with TIME less what
// its clock has run since: from the time_left, or from when that side came
// to move if later. (The other side's clock is given as it came: a move
// in byo-yomi sets it anew, and the GUI sends it again before that side's
// next move.)
std::string GameRecord::timeLeftNow(const Entry& e) const {
    std::optional<GtpCommand> c = ParseCommand(e.line);
    if (!c || c->args.size() < 2) return e.line;
    const std::string& t = c->args[1];
    double secs = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), secs);
    if (ec != std::errc() || p != t.data() + t.size() || !(secs >= 0 && secs < 1e12)) return e.line;
    const double ran = std::max(0.0, std::chrono::duration<double>(now_() - std::max(e.at, sideSince_)).count());
    if (t.find_first_of(".eE") == std::string::npos) {
        // Whole seconds, as it came: the seconds that have fully run are taken off.
        c->args[1] = std::to_string(static_cast<long long>(std::max(0.0, secs - std::floor(ran))));
    } else {
        char buf[32];
        auto [end, e2] = std::to_chars(buf, buf + sizeof buf, std::max(0.0, secs - ran), std::chars_format::fixed, 3);
        c->args[1] = e2 == std::errc() ? std::string(buf, end) : t;
    }
    return withoutId(*c);
}

// Takes back the last `n` moves the record holds; past them (a board
// loaded from a file, a command not named, a move not held) the rest of
// the undo is kept as sent, and the side to move is no longer known.
void GameRecord::takeBack(const GtpCommand& c, std::size_t n) {
    if (boardFull_) return;  // the moves since are not held: nothing to take back from
    for (; n > 0; --n) {
        auto last = std::find_if(entries_.rbegin(), entries_.rend(), [](const Entry& e) { return e.board; });
        if (last == entries_.rend() || !last->move) break;
        bytes_ -= last->line.size() + 1;
        entries_.erase(std::next(last).base());
    }
    if (n == 0) {
        setSide(sideFromBoard());
        return;
    }
    add({c.name == "undo" ? std::string("undo") : c.name + " " + std::to_string(n), {}, true, {}, Turn::Unknown});
    setSide(std::nullopt);
}

// As an engine replays its moves after an undo: the turn after the last
// command of the board that says one, else the board's start.
std::optional<Colour> GameRecord::sideFromBoard() const {
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (!e->board || e->turn == Turn::Same) continue;
        if (e->turn == Turn::Unknown) return std::nullopt;
        return e->turn == Turn::Black ? Colour::Black : Colour::White;
    }
    return boardSide_;
}

void GameRecord::setSide(std::optional<Colour> side) {
    side_ = side;
    sideSince_ = now_();
}

bool GameRecord::add(Entry e) {
    if (settingsFull_ || (e.board && boardFull_)) return false;
    const std::size_t size = e.line.size() + 1;
    if (entries_.size() >= MaxEntries || bytes_ + size > MaxBytes) {
        (e.board ? boardFull_ : settingsFull_) = true;
        return false;
    }
    bytes_ += size;
    entries_.push_back(std::move(e));
    return true;
}

// The moves and the commands of the board go; the bound starts again.
void GameRecord::newBoard() {
    std::erase_if(entries_, [this](const Entry& e) {
        if (e.board) bytes_ -= e.line.size() + 1;
        return e.board;
    });
    boardFull_ = false;
    sideUnknownAt_.reset();
}

void GameRecord::dropKey(const std::string& key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries_.end()) return;  // a key is held once
    bytes_ -= it->line.size() + 1;
    entries_.erase(it);
}

}  // namespace sorvik::client
