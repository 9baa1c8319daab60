#pragma once

// GUI sessions written from the command table by a seeded generator, for
// twin runs through sorvik with and without a dropped connection, and the
// drops to try on them.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "client/gtp_commands.hpp"
#include "fixtures/ssh/ssh_server.hpp"

namespace sorvik::testing {

struct SessionCommand {
    std::string line;              // as the GUI writes it, without its line feed
    client::CommandKind kind;      // what the table must call it
    bool analysis = false;         // kata-analyze: the GUI lets it stream before it goes on
};

struct GeneratedSession {
    std::vector<SessionCommand> commands;  // the last ones ask for the final position, then quit
    std::string Text() const;
};

// Lines a GUI waits for from an analysis before its next command.
inline constexpr int AnalysisLinesBeforeNext = 3;

// A session of moves, genmoves with and without their colour, undo and
// gg-undo, handicaps, komi, time settings and time_left, kgs-genmove_cleanup,
// loadsgf of `sgfFile`, new boards, analyses, read-only commands and
// commands the table does not name that GNU Go knows.
GeneratedSession GenerateSession(std::uint64_t seed, const std::string& sgfFile);

// A small 9x9 game with komi, for loadsgf.
inline constexpr const char* SmallSgf = "(;GM[1]FF[4]SZ[9]KM[5.5];B[ee];W[cc];B[gc];W[eg])\n";

// A drop of the first connection at a point of `plain` (the session's
// transcript without drops): after an answer, inside an answer's first
// line, after a head line, or while an analysis streams; and sometimes a
// second drop of the new connection.
std::vector<fixtures::EngineDrop> PickDrops(std::mt19937_64& rng, const GeneratedSession& s, const std::string& plain,
                                            std::string& described);

}  // namespace sorvik::testing
