// GUI sessions written from the command table by a seeded generator, each
// played through sorvik with --reconnect-minutes against the stand-in
// notebook and GNU Go twice: as it is, and with its connection dropped at
// a point the seed picks. The GUI's whole transcript (analysis lines
// aside: an analysis starts again) and the final position must agree.
//
// SORVIK_SESSIONS=N plays N sessions from seed SORVIK_SESSION_SEED (1),
// SORVIK_SESSION_THREADS at a time (4); a failure names its seed.
// bench/generated_sessions.sh plays many.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/gtp_record.hpp"
#include "fixtures/notebook/notebook.hpp"
#include "gtp_session_generator.hpp"
#include "program_runner.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;
using fixtures::EngineDrop;
using fixtures::Notebook;
using fixtures::NotebookOptions;
using testing::GeneratedSession;

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

std::string withoutInfo(const std::string& out) {
    std::string kept;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size() - 1;
        if (out.compare(at, 5, "info ") != 0) kept.append(out, at, nl + 1 - at);
        at = nl + 1;
    }
    return kept;
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

// The session's lines in parts: each part after the first goes once the
// analysis that ended the one before has streamed a few lines, as a GUI
// shows an analysis before the player goes on.
struct Parts {
    std::vector<std::string> text;
    std::vector<std::size_t> answersBefore;  // of each part's closing analysis
};

Parts partsOf(const GeneratedSession& s) {
    Parts p;
    p.text.emplace_back();
    for (std::size_t i = 0; i < s.commands.size(); ++i) {
        p.text.back() += s.commands[i].line + "\n";
        if (s.commands[i].analysis) {
            p.answersBefore.push_back(i);
            p.text.emplace_back();
        }
    }
    return p;
}

std::mutex setUp;  // the stand-ins are made one at a time

struct Played {
    testing::Outcome r;
    std::size_t connections = 0;
};

Played play(const GeneratedSession& s, std::vector<EngineDrop> drops, const fs::path& home) {
    NotebookOptions o;
    o.engine = {"python3", SORVIK_ANALYZING_ENGINE, testing::GnuGo, "--mode", "gtp", "--seed", "7"};
    o.drops = std::move(drops);
    std::unique_lock<std::mutex> lock(setUp);
    Notebook notebook(o);
    lock.unlock();
    testing::Launch l;
    l.words = {"-w", notebook.WorldURL(), "-p", notebook.Platform(), "-u", notebook.User(), "--password",
               notebook.Password(), "--reconnect-minutes", "1"};
    l.closeInput = false;
    l.env = {{"SSL_CERT_FILE", notebook.CAFile()}, {"HOME", home.string()}, {"HTTPS_PROXY", ""},
             {"https_proxy", ""}, {"HTTP_PROXY", ""}, {"http_proxy", ""}};
    const Parts parts = partsOf(s);
    l.input = parts.text[0];
    std::size_t next = 1;
    l.moreInput = [&](const std::string& out, const std::string&) -> std::string {
        if (next >= parts.text.size() || count(out, "\n\n") < parts.answersBefore[next - 1]) return "";
        const std::size_t last = out.rfind("\n\n");
        const std::string tail = last == std::string::npos ? out : out.substr(last + 2);
        if (count(tail, "\n") < 1 + testing::AnalysisLinesBeforeNext) return "";
        return parts.text[next++];
    };
    Played p;
    p.r = testing::RunProgram(l);
    p.connections = notebook.Machine().Connections().size();
    return p;
}

void oneSession(std::uint64_t seed, const fs::path& home) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (again: SORVIK_SESSIONS=1 SORVIK_SESSION_SEED=" +
                 std::to_string(seed) + ")");
    fs::create_directories(home);
    const fs::path sgf = home / "small.sgf";
    std::ofstream(sgf) << testing::SmallSgf;
    const GeneratedSession s = testing::GenerateSession(seed, sgf.string());
    for (const testing::SessionCommand& c : s.commands) {
        EXPECT_EQ(client::KindOf(*client::ParseCommand(c.line)), c.kind) << c.line;
    }
    const Played plain = play(s, {}, home);
    ASSERT_EQ(plain.r.status, 0) << plain.r.err;
    // The final position was told: the stones of each colour, the moves
    // (the last mover's opponent is to move) and the handicap.
    const std::string& out = plain.r.out;
    ASSERT_EQ(count(out, "\n\n"), s.commands.size()) << out;

    std::mt19937_64 rng(seed);
    std::string described;
    const std::vector<EngineDrop> drops = testing::PickDrops(rng, s, out, described);
    ASSERT_FALSE(drops.empty());
    SCOPED_TRACE(described);
    const Played dropped = play(s, drops, home);
    EXPECT_EQ(dropped.r.status, 0) << dropped.r.err;
    EXPECT_EQ(withoutInfo(dropped.r.out), withoutInfo(out)) << s.Text() << dropped.r.err;
    EXPECT_GE(dropped.connections, 2u) << dropped.r.err;
    EXPECT_NE(dropped.r.err.find(" lost ("), std::string::npos) << dropped.r.err;
}

TEST(GeneratedSessions, EachGameThroughADropIsTheGameWithout) {
    const std::uint64_t sessions = envNumber("SORVIK_SESSIONS", 10);
    const std::uint64_t first = envNumber("SORVIK_SESSION_SEED", 1);
    const std::uint64_t threads = std::max<std::uint64_t>(1, envNumber("SORVIK_SESSION_THREADS", 4));
    const fs::path home = testing::FreshHome();
    std::atomic<std::uint64_t> seed{first};
    std::mutex mu;
    std::condition_variable done;
    std::set<std::uint64_t> playing;  // under mu
    std::size_t running = std::min(threads, sessions);
    // Started and joined here; each plays the seeds it takes, each with a
    // stand-in notebook, a home and a program of its own, and touches only
    // `playing` and `running` besides, under mu.
    std::vector<std::thread> pool;
    for (std::uint64_t t = 0; t < std::min(threads, sessions); ++t) {
        pool.emplace_back([&] {
            for (std::uint64_t s = seed++; s < first + sessions; s = seed++) {
                std::unique_lock<std::mutex> lock(mu);
                playing.insert(s);
                lock.unlock();
                oneSession(s, home / ("seed-" + std::to_string(s)));
                lock.lock();
                playing.erase(s);
            }
            std::lock_guard<std::mutex> lock(mu);
            --running;
            done.notify_all();
        });
    }
    {
        // A session that does not end is named while the test waits for it.
        std::unique_lock<std::mutex> lock(mu);
        while (!done.wait_for(lock, std::chrono::seconds(60), [&] { return running == 0; })) {
            std::string seeds;
            for (std::uint64_t s : playing) seeds += " " + std::to_string(s);
            std::fprintf(stderr, "still playing the sessions of seeds%s\n", seeds.c_str());
        }
    }
    for (std::thread& t : pool) t.join();
    std::printf("played %llu sessions from seed %llu\n", static_cast<unsigned long long>(sessions),
                static_cast<unsigned long long>(first));
    fs::remove_all(home);
}

}  // namespace
}  // namespace sorvik
