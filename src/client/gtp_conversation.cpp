/*
 * Pairs each answer of the engine with its command by order alone: awaited_ holds the commands
 * sent, oldest first, and engine lines belong to its front entry until a blank line ends that
 * answer. Commands that succeed go to record_, which Resume replays to a new engine ahead of what
 * the GUI still waits for. While the engine is away, GUI commands gather in waiting_. Nothing is
 * read or written here: texts collect in forEngine_ and forGui_ for the caller to take and
 * deliver. Lost must come before Resume, as it drops old restore entries and marks cut answers.
 */
#include "client/gtp_conversation.hpp"

#include <utility>

namespace sorvik::client {
namespace {

// The line feed is already off, so a CRLF ending leaves a lone "\r", which must also end an
// answer.
bool blank(std::string_view line) { return line.empty() || line == "\r"; }

bool isHead(std::string_view line) { return !line.empty() && (line[0] == '=' || line[0] == '?'); }

bool streams(const GtpCommand& c) { return KindOf(c) == CommandKind::Streaming || StreamsBeforeMove(c); }

}  // namespace

GtpConversation::FromGuiResult GtpConversation::FromGui(std::string_view line, bool alreadySent) {
    std::optional<GtpCommand> c = ParseCommand(line);
    if (!c) {
        // No answer comes for it; the engine sees it only while it runs.
        if (connected_ && !alreadySent) forEngine_ += std::string(line) + "\n";
        return FromGuiResult::Taken;
    }
    if (connected_) {
        send(std::move(*c), false, alreadySent);
        return FromGuiResult::Taken;
    }
    if (c->name == "quit") {
        // A GUI without ids takes answers in order: the quit's "=" must
        // not stand for the oldest command still waiting.
        refuseAllWaiting(QuitReason);
        forGui_ += "=" + c->id + " \n\n";
        return FromGuiResult::Quit;
    }
    waitingBytes_ += c->line.size() + 1;
    waiting_.push_back(std::move(*c));
    return FromGuiResult::Taken;
}

// Only a test: FromGui takes a line even past these bounds, so the caller must ask first.
bool GtpConversation::WaitingFull() const {
    return waiting_.size() >= MaxWaitingLines || waitingBytes_ >= MaxWaitingBytes;
}

// A command whose bytes already went is queued all the same, since its answer must find it.
void GtpConversation::send(GtpCommand c, bool restore, bool alreadySent) {
    if (!alreadySent) forEngine_ += c.line + "\n";
    Awaited a;
    a.command = std::move(c);
    a.restore = restore;
    awaited_.push_back(std::move(a));
}

void GtpConversation::gui(std::string_view line) {
    forGui_ += line;
    forGui_ += '\n';
}

void GtpConversation::FromEngine(std::string_view line) {
    if (restoreFailure_) return;  // the run ends; nothing more reaches the GUI
    if (awaited_.empty()) {
        gui(line);  // said unasked
        return;
    }
    Awaited& a = awaited_.front();
    if (!a.begun) {
        if (!isHead(line)) {
            if (!a.restore) gui(line);
            return;
        }
        a.begun = true;
        a.ok = line[0] == '=';
        if (a.restore) {
            if (!a.ok) restoreFailure_ = "`" + a.command.line + "` answered `" + std::string(line) + "`";
            return;
        }
        if (!a.dropHead) gui(line);
        a.dropHead = false;
        // Recorded at the head line, before the answer has ended: a loss after this finds the move
        // of `= Q16` already held.
        if (a.ok) record_.Keep(a.command, AnswerText(line));
        return;
    }
    if (blank(line)) {
        // Copied now, as `a` dangles after the pop.
        const bool shown = !a.restore;
        awaited_.pop_front();
        if (shown) {
            gui(line);
            answeredSinceResume_ = true;
        }
        endCutAnswers();
        return;
    }
    if (a.restore) return;
    gui(line);
    if (a.ok && StreamsBeforeMove(a.command) && !a.moveSeen && line.substr(0, 5) == "play ") {
        a.moveSeen = true;
        record_.KeepGenmove(a.command, AnswerText(line.substr(5)));
    }
}

void GtpConversation::FromEnginePiece(std::string_view piece) {
    if (restoreFailure_ || (!awaited_.empty() && awaited_.front().restore)) return;
    forGui_ += piece;
}

// An answer the GUI saw begin, cut by a loss, is ended once the engine's
// earlier answers (the restore's) are in.
void GtpConversation::endCutAnswers() {
    while (!awaited_.empty() && awaited_.front().cut) {
        awaited_.pop_front();
        gui("");
    }
}

bool GtpConversation::Lost() {
    connected_ = false;
    forEngine_.clear();
    std::deque<Awaited> kept;
    for (Awaited& a : awaited_) {
        if (a.restore) continue;  // the whole record goes again
        // An analysis, or a streaming genmove with no move yet, can run again from the start.
        // Another answer that has begun must not be asked for twice: a genmove's move is already
        // in the record, and sending it again would play a second one.
        if (a.begun && a.ok && streams(a.command) && !a.moveSeen) {
            // Started again; the GUI already has its "=" line.
            a.begun = false;
            a.dropHead = true;
        } else if (a.begun) {
            a.cut = true;
        }
        kept.push_back(std::move(a));
    }
    awaited_ = std::move(kept);
    // A quit with nothing left to answer before it ends the run now.
    std::size_t first = 0;
    while (first < awaited_.size() && awaited_[first].cut) ++first;
    // Only cut answers may stand before the quit. With an unanswered genmove ahead of it, the run
    // goes on and Resume sends both again.
    if (first == awaited_.size() || awaited_[first].command.name != "quit") return false;
    for (std::size_t i = 0; i < first; ++i) gui("");
    forGui_ += "=" + awaited_[first].command.id + " \n\n";
    awaited_.clear();
    return true;
}

void GtpConversation::Resume() {
    // Set aside so that the record's commands enter the queue first, in the order the engine will
    // answer. With two record lines, one cut answer and one unanswered command, three lines go out
    // but four entries wait.
    std::deque<Awaited> before = std::move(awaited_);
    awaited_.clear();
    forEngine_.clear();
    connected_ = true;
    answeredSinceResume_ = false;
    for (const std::string& line : record_.Lines()) {
        std::optional<GtpCommand> c = ParseCommand(line);
        if (c) send(std::move(*c), true);
    }
    for (Awaited& a : before) {
        if (!a.cut) forEngine_ += a.command.line + "\n";
        awaited_.push_back(std::move(a));
    }
    std::deque<GtpCommand> waiting = std::move(waiting_);
    waiting_.clear();
    waitingBytes_ = 0;
    for (GtpCommand& c : waiting) send(std::move(c), false);
    // With an empty record no restore answer will come to trigger this, so a cut answer at the
    // front is ended here.
    endCutAnswers();
}

void GtpConversation::refuseAllWaiting(const std::string& reason) {
    for (const Awaited& a : awaited_) {
        if (a.restore) continue;
        if (a.cut || a.dropHead || a.begun) {
            gui("");  // the GUI saw it begin: only its end is missing
        } else {
            gui("?" + a.command.id + " " + reason);
            gui("");
        }
    }
    awaited_.clear();
    for (const GtpCommand& c : waiting_) {
        gui("?" + c.id + " " + reason);
        gui("");
    }
    waiting_.clear();
    waitingBytes_ = 0;
}

void GtpConversation::GiveUp(const std::string& reason) {
    std::string line = reason;
    // Two line feeds in a row would end the answer before the reason is complete.
    for (char& ch : line)
        if (ch == '\n' || ch == '\r') ch = ' ';
    refuseAllWaiting(line);
}

bool GtpConversation::Restoring() const { return !awaited_.empty() && awaited_.front().restore; }

std::string GtpConversation::TakeForEngine() { return std::exchange(forEngine_, {}); }
std::string GtpConversation::TakeForGui() { return std::exchange(forGui_, {}); }

}  // namespace sorvik::client
