// --reconnect-minutes on 127.0.0.1, against the stand-in notebook, figures
// beside their limits from the same run:
//   round trip: one GTP exchange through the whole client (discovery done,
//               GUI input a pipe), the option off and on, in alternating
//               sessions; the goal: on within 5 % of off;
//   recovery:   from a loss to the first answer after it, with a game of
//               0 and 200 moves restored, for a dropped connection (FIN,
//               no exit status) and a silent machine (keep-alives every
//               200 ms here, 10 s in the program); the first attempt's
//               1 s wait set to 0, so the figure is discovery, login and
//               restore. The goal: no more than 200 ms of restore.
// A plain program. Linux only (pipes).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/client.hpp"
#include "fixtures/https/test_pki.hpp"
#include "fixtures/notebook/notebook.hpp"
#include "log/log.hpp"
#include "os/console.hpp"
#include "support/memory_stream.hpp"

namespace {

using namespace sorvik;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Exchanges = 1000;  // per session
constexpr int Sessions = 20;    // of each kind, alternating
constexpr int Samples = 5;      // of each recovery

// Keeps what the GUI got and tells who waits for a text in it.
class GuiOutput final : public core::Writer {
public:
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override {
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(data.data(), data.size());
        cv_.notify_all();
        return std::nullopt;
    }
    // Waits until `what` is in the text after `from`; where it ends.
    std::size_t WaitFor(const std::string& what, std::size_t from) {
        std::unique_lock<std::mutex> lock(mu_);
        std::size_t at;
        cv_.wait(lock, [&] { return (at = text_.find(what, from)) != std::string::npos; });
        return at + what.size();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string text_;
};

struct Gui {
    int fds[2] = {-1, -1};
    Gui() {
        if (pipe(fds) != 0) std::abort();
    }
    ~Gui() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void Send(const std::string& s) {
        std::size_t at = 0;
        while (at < s.size()) {
            ssize_t n = write(fds[1], s.data() + at, s.size() - at);
            if (n <= 0) std::abort();
            at += static_cast<std::size_t>(n);
        }
    }
};

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}
double median(std::vector<double> v) { return quantile(std::move(v), 0.5); }

// One game against `nb`, the option on when `settings` are given: `player`
// plays it on a thread of its own (ending with quit) while the client runs.
void playGame(fixtures::Notebook& nb, std::optional<client::ReconnectSettings> settings,
              const std::function<void(Gui&, GuiOutput&)>& player) {
    Gui gui;
    GuiOutput out;
    testsupport::StringWriter errors;
    os::DescriptorInput input(gui.fds[0]);
    client::Client c = client::NewClient({nb.WorldURL(), nb.Platform(), nb.User(), nb.Password()});
    client::RunKatagoOptions o;
    o.NoCompress = true;
    if (settings) {
        o.ReconnectMinutes = 1;
        c.SetReconnectSettings(*settings);
    }
    std::thread t([&] {
        player(gui, out);
        gui.Send("quit\n");
    });
    (void)c.RunKatago(o, {}, input, out, errors);
    t.join();
}

// One session of `Exchanges` round trips; their times in microseconds.
std::vector<double> roundTrips(fixtures::Notebook& nb, bool reconnecting, bool gnugo) {
    std::optional<client::ReconnectSettings> s;
    if (reconnecting) {
        s.emplace();
        s->backoff.window = 1min;
    }
    std::vector<double> times;
    playGame(nb, s, [&](Gui& gui, GuiOutput& out) {
        std::size_t from = 0;
        for (int i = 0; i < Exchanges; ++i) {
            const std::string cmd = std::to_string(i) + " name";
            const auto t0 = Clock::now();
            gui.Send(cmd + "\n");
            from = out.WaitFor(gnugo ? "=" + std::to_string(i) + " GNU Go\n\n" : "= " + cmd + "\n\n", from);
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    });
    return times;
}

// From the loss to the first answer after it, in milliseconds.
double recovery(fixtures::EngineDrop::How how, int moves) {
    fixtures::NotebookOptions no;
    // An engine process (drops count its answers): "=" and the line back.
    no.engine = {"/bin/sh", "-c",
                 "while read -r l; do printf '= %s\\n\\n' \"$l\"; [ \"$l\" = quit ] && exit 0; done"};
    no.drops = {fixtures::EngineDrop{how, moves + 1, 0, false}};
    fixtures::Notebook nb(no);
    client::ReconnectSettings s;
    s.backoff.window = 1min;
    s.backoff.firstWaits = {0ms};
    s.keepAliveInterval = 200ms;
    std::string game = "boardsize 19\n", last = "= boardsize 19\n\n";
    for (int i = 0; i < moves; ++i) {
        const std::string line = "play " + std::string(i % 2 ? "white " : "black ") + std::to_string(i);
        game += line + "\n";
        last = "= " + line + "\n\n";
    }
    double ms = 0;
    playGame(nb, s, [&](Gui& gui, GuiOutput& out) {
        gui.Send(game);
        // The drop follows the game's last answer; then a command that
        // only the new engine answers.
        out.WaitFor(last, 0);
        const Clock::time_point lossAt = Clock::now();
        gui.Send("1 name\n");
        out.WaitFor("= 1 name\n\n", 0);
        ms = std::chrono::duration<double, std::milli>(Clock::now() - lossAt).count();
    });
    return ms;
}

}  // namespace

int main() {
    os::SetUpConsole();
    fixtures::UseTestEnvironment();
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("sorvik-rcbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    testsupport::StringWriter logs;
    log::SetOutput(&logs);

    // RECONNECT_TIMES_GNUGO=1: GNU Go answers the round trips instead of the built-in echo engine.
    const bool gnugo = std::getenv("RECONNECT_TIMES_GNUGO") != nullptr;
    fixtures::NotebookOptions engine;
    if (gnugo) engine.engine = {"/usr/games/gnugo", "--mode", "gtp"};
    fixtures::Notebook echo(engine);
    std::vector<double> off, on;
    // RECONNECT_TIMES_ONLY=on or off: those sessions alone (for a profiler).
    const char* only = std::getenv("RECONNECT_TIMES_ONLY");
    for (int i = 0; i < Sessions; ++i) {
        // Each kind goes first in turn, so that neither always follows the other.
        for (int k = 0; k < 2; ++k) {
            const bool reconnecting = (i + k) % 2 == 1;
            if (only && std::string(only) != (reconnecting ? "on" : "off")) continue;
            for (double t : roundTrips(echo, reconnecting, gnugo)) (reconnecting ? on : off).push_back(t);
        }
    }
    if (only) return 0;
    const double mOff = median(off), mOn = median(on);
    std::printf("round trip, %d exchanges in %d sessions each, microseconds:\n", Exchanges * Sessions, Sessions);
    std::printf("  option off  p10 %6.1f  median %6.1f  p90 %6.1f\n", quantile(off, 0.1), mOff, quantile(off, 0.9));
    std::printf("  option on   p10 %6.1f  median %6.1f  p90 %6.1f   ratio of the medians %.3f (goal: at most 1.05)\n",
                quantile(on, 0.1), mOn, quantile(on, 0.9), mOn / mOff);

    std::printf("loss to the first answer after it, median of %d, milliseconds (first wait 0):\n", Samples);
    using How = fixtures::EngineDrop::How;
    const auto nameOf = [](How how) {
        return how == How::Drop ? "dropped (FIN)" : how == How::Reset ? "reset (RST)" : "silent (200 ms)";
    };
    for (How how : {How::Drop, How::Reset, How::Freeze}) {
        double base = 0;
        for (int moves : {0, 200}) {
            std::vector<double> v;
            for (int i = 0; i < Samples; ++i) v.push_back(recovery(how, moves));
            const double m = median(v);
            if (moves == 0) base = m;
            std::printf("  %-15s %3d moves restored %8.1f", nameOf(how), moves, m);
            if (moves == 200) std::printf("   restore %+.1f (goal: at most 200)", m - base);
            std::printf("\n");
        }
    }
    log::SetOutput(nullptr);
    std::filesystem::remove_all(home);
    return 0;
}
