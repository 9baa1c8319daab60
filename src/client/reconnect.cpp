// The engine run that survives a lost connection: the GUI's input is read
// for the whole run, each session's streams meet in one conversation, and
// after a loss the machine is found, logged in to and given the game again.
#include <algorithm>
#include <memory>

#include "client/client.hpp"
#include "client/reconnect_streams.hpp"
#include "log/log.hpp"
#include "os/system.hpp"
#include "redadid/ssh.hpp"
#include "ssh/exit_status.hpp"

namespace sorvik::client {
namespace {

using Clock = std::chrono::steady_clock;

// About two years; more would overflow the clocks.
constexpr std::int64_t MaxMinutes = 1000000;
// The last attempt begins at the window's end; its steps have this long.
constexpr auto LastAttemptTime = std::chrono::seconds(1);
// An upload ends its input 3 s after the file, whatever the server does.
constexpr auto UploadInputWait = std::chrono::seconds(3);

bool isLoss(const core::Status& st) { return core::Is(st, core::ErrorKind::ConnectionLost); }

std::string spanText(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string withoutPrefix(const std::string& cause) {
    return cause.rfind("ssh: ", 0) == 0 ? cause.substr(5) : cause;
}

// What a reconnecting run needs of its client: the machine found afresh
// (both documents fetched again) and the upload made again.
struct Steps {
    std::function<core::Status(Clock::time_point deadline)> resolve;
    std::function<const model::SSHOptions&()> machine;
    std::function<core::Status(const redadid::RemoteEnv&)> upload;  // nothing when no file was named
};

// One reconnecting run: the shared state, the GUI's reader and the
// session streams live as long as it does.
class Run {
public:
    Run(ReconnectSettings settings, Steps steps, core::Reader& input, core::Writer& output, core::Writer& errors)
        : settings_(std::move(settings)), steps_(std::move(steps)), input_(input), errors_(errors), shared_(output) {}
    ~Run() { reader_.reset(); }  // before the pump it may read from

    core::Status Start();
    core::Status Play(const std::string& cmd, bool useRawData);

private:
    core::Status session();
    bool lost(core::Status& result);
    void beginOutage();
    // Back: the engine ran and the game went on; TooSoon: it was lost
    // again before it answered the GUI (the outage goes on).
    enum class Attempt { Failed, Back, TooSoon };
    Attempt attempt(int n, Clock::time_point end, core::Status& st);
    enum class Recovery { Back, TooSoon, Over, Gone };
    Recovery recover(core::Status& result);
    void giveUp();
    void setDeadline(std::optional<Clock::time_point> at) {
        std::lock_guard<std::mutex> lock(shared_.mu);
        deadline_ = at;
    }
    // What a connection's steps end by: the attempt's end until the game
    // is back (the upload and the restore included); none once it is.
    std::optional<Clock::time_point> stepDeadline() {
        std::lock_guard<std::mutex> lock(shared_.mu);
        if (shared_.talk.Connected() && !shared_.talk.Restoring()) return std::nullopt;
        return deadline_;
    }
    bool guiGone() {
        std::lock_guard<std::mutex> lock(shared_.mu);
        return shared_.quit || (shared_.inputEnded && !shared_.talk.Connected());
    }

    ReconnectSettings settings_;
    Steps steps_;
    core::Reader& input_;
    core::Writer& errors_;
    ReconnectShared shared_;
    std::unique_ptr<os::ReaderPump> pump_;  // for an input that cannot be waited on
    std::unique_ptr<GuiReader> reader_;
    SessionInput in_{shared_};
    SessionOutput out_{shared_};
    redadid::RemoteEnv env_;
    std::string cmd_;
    bool raw_ = false;
    std::string cause_;  // the last session's failure, as told
    bool readerStarted_ = false;
    // The outage that goes on: its loss, the end of its last attempt, the
    // attempts made and the last one's failure as told.
    Clock::time_point lossAt_{}, lastEnd_{};
    int attempts_ = 0;
    std::string lastError_;
    std::optional<Clock::time_point> deadline_;  // under shared_.mu
};

core::Status Run::Start() {
    auto* source = dynamic_cast<os::InputSource*>(&input_);
    if (source == nullptr) {
        pump_ = std::make_unique<os::ReaderPump>(input_);
        if (pump_->StartError()) return pump_->StartError();
        source = pump_.get();
    }
    reader_ = std::make_unique<GuiReader>(*source, shared_, settings_.endNow);
    in_.ReadDirectly(source);  // until the first loss
    env_.knownHostsPath = settings_.knownHostsPath;
    env_.errors = &errors_;
    env_.output = &errors_;  // an upload made again says nothing into the GUI's stream
    env_.tune = [this](ssh::Settings& st) {
        st.keepAliveInterval = settings_.keepAliveInterval;
        st.keepAliveCountMax = settings_.keepAliveCountMax;
        // An attempt's dial and login end by its end too.
        if (const std::optional<Clock::time_point> end = stepDeadline()) {
            const auto left = std::max(std::chrono::milliseconds(1),
                                       std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now()));
            st.connectTimeout = std::min(st.connectTimeout, left);
            st.handshakeTimeout = std::min(st.handshakeTimeout, left);
        }
        st.deadline = [this] { return stepDeadline(); };
        // A loss is said once, in its own line; anything else as always.
        st.failing = [this](const std::string& c) {
            if (cause_.empty()) cause_ = c;
        };
    };
    return std::nullopt;
}

core::Status Run::session() {
    cause_.clear();
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        shared_.engineStarted = false;
        shared_.restoredAt.reset();
    }
    return redadid::RunKatago(steps_.machine(), cmd_, in_, out_, errors_, raw_, env_);
}

// After a session that ran: true for a loss to recover from; otherwise
// `result` is the run's own end.
bool Run::lost(core::Status& result) {
    std::optional<std::string> failure;
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        failure = shared_.talk.RestoreFailure();
    }
    if (failure) {
        log::Standard("ERROR restoring the game: " + *failure);
        result = core::Fail("restore_failed");
        return false;
    }
    if (!isLoss(result)) {
        if (!cause_.empty()) log::Standard("ERROR " + cause_);
        return false;
    }
    bool quit = false;
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        if (shared_.inputEnded || shared_.quit) {
            result = std::nullopt;  // the GUI is done with the engine
            return false;
        }
        quit = shared_.talk.Lost();
        shared_.forEngine.clear();
        shared_.engineLine.clear();  // a line cut by the loss
        shared_.changed.notify_all();
    }
    shared_.FlushGui();
    if (quit) {
        result = std::nullopt;
        return false;
    }
    // From now on the GUI's input is read for the whole run, not by a session.
    if (!readerStarted_) {
        in_.ReadDirectly(nullptr);
        readerStarted_ = true;
        if (core::Status e = reader_->Start()) {
            log::Standard("ERROR " + e->message);
            result = e;
            return false;
        }
    }
    return true;
}

// One attempt the whole way, each step ending by `end`: documents, dial
// and login, upload, engine and restore.
Run::Attempt Run::attempt(int n, Clock::time_point end, core::Status& st) {
    cause_.clear();
    // The upload's input ends a fixed time after its file: that much more.
    setDeadline(end + UploadInputWait);
    st = steps_.resolve(end);
    if (!st) st = steps_.upload(env_);
    setDeadline(end);
    bool started = false, restored = false, answered = false;
    Clock::time_point restoredAt{};
    if (!st) {
        st = session();
        std::lock_guard<std::mutex> lock(shared_.mu);
        started = shared_.engineStarted;
        restored = started && !shared_.talk.Restoring() && shared_.talk.Connected() && shared_.restoredAt;
        answered = shared_.talk.AnsweredSinceResume();
        if (restored) restoredAt = *shared_.restoredAt;
    }
    setDeadline(std::nullopt);
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        shared_.attempting = false;
    }
    const std::string cause = !cause_.empty() ? withoutPrefix(cause_) : "closed without the engine's exit";
    if (restored && isLoss(st) && !answered && Clock::now() - restoredAt <= settings_.backoff.WaitBefore(n)) {
        // The game was back, but lost again before the GUI had an answer
        // (or, with nothing to answer, within the wait before the attempt):
        // the outage goes on, in its window.
        lastError_ = cause;
        log::Standard("ssh: reconnect attempt " + std::to_string(n) + " failed: lost again before the game went on (" +
                      cause + ")");
        return Attempt::TooSoon;
    }
    if (started && (restored || !isLoss(st))) return Attempt::Back;
    if (started) {
        // Lost again before the game was back: one more failed attempt.
        std::lock_guard<std::mutex> lock(shared_.mu);
        (void)shared_.talk.Lost();
        shared_.forEngine.clear();
        shared_.engineLine.clear();
    }
    lastError_ = started || (isLoss(st) && !cause_.empty()) ? cause : st->message;
    log::Standard("ssh: reconnect attempt " + std::to_string(n) + " failed: " + lastError_);
    return Attempt::Failed;
}

void Run::beginOutage() {
    const model::SSHOptions& m = steps_.machine();
    log::Standard("ssh: connection to " + m.Host + ":" + std::to_string(m.Port) + " lost (" +
                  (cause_.empty() ? "closed without the engine's exit" : withoutPrefix(cause_)) +
                  "); reconnecting for up to " + spanText(settings_.backoff.window));
    lossAt_ = Clock::now();
    lastEnd_ = lossAt_;
    attempts_ = 0;
    lastError_ = cause_.empty() ? "closed without the engine's exit" : withoutPrefix(cause_);
}

// Attempts by the back-off, each within the outage's window, until one
// brings the engine back (Back or TooSoon, `result` its session's end),
// the window is over (Over, `result` the last failure) or the GUI has
// gone (Gone, `result` none).
Run::Recovery Run::recover(core::Status& result) {
    const Clock::time_point windowEnd = lossAt_ + settings_.backoff.window;
    for (;;) {
        const int n = attempts_ + 1;
        const std::optional<Clock::time_point> at = settings_.backoff.Next(n, lossAt_, lastEnd_);
        if (!at) return Recovery::Over;
        attempts_ = n;
        {
            std::unique_lock<std::mutex> lock(shared_.mu);
            shared_.changed.wait_until(lock, *at, [&] { return shared_.quit || shared_.inputEnded; });
            if (shared_.quit || shared_.inputEnded) {
                result = std::nullopt;
                return Recovery::Gone;
            }
            shared_.attempting = true;
        }
        core::Status st;
        const Attempt a = attempt(n, std::max(windowEnd, Clock::now() + LastAttemptTime), st);
        lastEnd_ = Clock::now();
        result = st;
        if (a == Attempt::Back) return Recovery::Back;
        if (a == Attempt::TooSoon) return Recovery::TooSoon;
        if (guiGone()) {
            result = std::nullopt;
            return Recovery::Gone;
        }
    }
}

// The window is over: every command still waiting is answered with why,
// for a GUI that shows no standard error.
void Run::giveUp() {
    const model::SSHOptions& m = steps_.machine();
    const auto tried = std::chrono::duration_cast<std::chrono::seconds>(lastEnd_ - lossAt_).count();
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        shared_.talk.GiveUp("could not reach the engine at " + m.Host + ":" + std::to_string(m.Port) + " for " +
                            std::to_string(tried) + " s: " + lastError_);
    }
    shared_.FlushGui();
}

core::Status Run::Play(const std::string& cmd, bool useRawData) {
    cmd_ = cmd;
    raw_ = useRawData;
    core::Status result = session();
    bool goesOn = false;  // the last session was back too briefly to count
    while (lost(result)) {
        {
            std::lock_guard<std::mutex> lock(shared_.mu);
            if (shared_.talk.Record().Overflowed()) {
                log::Standard("ERROR the game is too long to be restored");
                return result;
            }
        }
        if (!goesOn) beginOutage();
        switch (recover(result)) {
            case Recovery::Over:
                giveUp();
                return result;
            case Recovery::Gone:
                return result;
            case Recovery::TooSoon:
                goesOn = true;
                break;
            case Recovery::Back:
                goesOn = false;
                break;
        }
    }
    return result;
}

}  // namespace

core::Status Client::runReconnecting(const RunKatagoOptions& o, const std::string& cmd, core::Reader& inputReader,
                                     core::Writer& outputWriter, core::Writer& stderrWriter) {
    ReconnectSettings settings;
    if (reconnect) {
        settings = *reconnect;
    } else {
        settings.backoff.window = std::chrono::minutes(std::min(o.ReconnectMinutes, MaxMinutes));
        settings.endNow = [] { os::ExitNow(0); };
    }
    Steps steps;
    steps.resolve = [this](std::chrono::steady_clock::time_point deadline) {
        init = false;
        fetchDeadline = deadline;
        core::Status st = initClient();
        fetchDeadline.reset();
        return st;
    };
    steps.machine = [this]() -> const model::SSHOptions& { return sshOptions; };
    steps.upload = [this, &o](const redadid::RemoteEnv& env) -> core::Status {
        if (!o.KataLocalConfig) return std::nullopt;
        return redadid::RunSCP(sshOptions, *o.KataLocalConfig, env);
    };
    Run run(std::move(settings), std::move(steps), inputReader, outputWriter, stderrWriter);
    if (core::Status e = run.Start()) {
        log::Standard("ERROR " + e->message);
        return e;
    }
    return run.Play(cmd, o.UseRawData);
}

}  // namespace sorvik::client
