#pragma once

// The GUI's side of a game kept through lost connections: which commands
// the engine has answered, which answers have begun, what the record
// holds, and what a new engine must be sent so that the GUI sees one
// unbroken engine. Lines in, texts out; the caller moves the texts and
// guards the object (it takes no lock of its own).

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "client/gtp_record.hpp"

namespace sorvik::client {

class GtpConversation {
public:
    // GUI lines waiting while the engine is away.
    static constexpr std::size_t MaxWaitingLines = 1000;
    static constexpr std::size_t MaxWaitingBytes = 1024 * 1024;

    enum class FromGuiResult { Taken, Quit };
    // One line from the GUI, without its line feed. While connected it
    // goes to the engine at once (unless `alreadySent`: the GUI's bytes
    // went as they were); while not, it waits (see WaitingFull), except a
    // quit: each command before it is answered "?" (QuitReason), in order,
    // then the quit "=".
    FromGuiResult FromGui(std::string_view line, bool alreadySent = false);
    bool WaitingFull() const;

    // One whole line of the engine's output, without its line feed.
    void FromEngine(std::string_view line);
    // A piece of a line too long to hold: passed on as it is.
    void FromEnginePiece(std::string_view piece);

    // The connection is gone. True when a quit from the GUI was among the
    // commands not answered: it is answered now, and the run ends.
    bool Lost();
    // A new engine runs: the record goes first, then the commands whose
    // answers had not begun (and an analysis that was streaming), then
    // those that waited.
    void Resume();
    bool Connected() const { return connected_; }
    // Restore answers still awaited.
    bool Restoring() const;
    // An answer to one of the GUI's commands has ended since the last Resume.
    bool AnsweredSinceResume() const { return answeredSinceResume_; }
    // The run gives up while the engine is away: every command still
    // waiting for its answer is answered "? " and `reason` (one line), in
    // order, an answer that had begun ended first with its blank line.
    void GiveUp(const std::string& reason);

    static constexpr const char* QuitReason = "not answered: the engine was away when the GUI quit";

    // What to send to the engine / write to the GUI, taken once.
    std::string TakeForEngine();
    std::string TakeForGui();

    // A restored command the new engine refused: "`COMMAND` answered `ANSWER`".
    const std::optional<std::string>& RestoreFailure() const { return restoreFailure_; }
    const GameRecord& Record() const { return record_; }

private:
    struct Awaited {
        GtpCommand command;
        bool restore = false;   // from the record: answer checked, never shown
        bool begun = false;     // its first line came
        bool ok = false;        // ... and it was "="
        bool dropHead = false;  // restarted analysis: its "=" line was shown before
        bool cut = false;       // begun, then cut by a loss: ended with a blank line once back
        bool moveSeen = false;  // a genmove that streams: its "play" line came
    };
    void send(GtpCommand c, bool restore, bool alreadySent = false);
    void refuseAllWaiting(const std::string& reason);
    void endCutAnswers();
    void gui(std::string_view line);

    GameRecord record_;
    std::deque<Awaited> awaited_;
    std::deque<GtpCommand> waiting_;
    std::size_t waitingBytes_ = 0;
    bool connected_ = true;
    bool answeredSinceResume_ = false;
    std::string forEngine_, forGui_;
    std::optional<std::string> restoreFailure_;
};

}  // namespace sorvik::client
