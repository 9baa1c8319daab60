#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvik::client {

// The options of one engine run. An absent optional string and an empty
// one give the same command line; only the upload tells them apart.
struct RunKatagoOptions {
    bool NoCompress = false;
    std::int64_t RefreshInterval = 0;  // hundredths of a second
    std::int64_t TransmitMoveNum = 0;
    std::optional<std::string> KataLocalConfig;  // local path; the remote side gets its base name
    std::optional<std::string> KataName;
    std::optional<std::string> KataWeight;
    std::optional<std::string> KataConfig;
    bool UseRawData = false;  // relay the output undecoded; no effect on the line
    // Above 0: a lost connection is found again for up to this many
    // minutes from the loss, and the engine's game restored.
    std::int64_t ReconnectMinutes = 0;
};

// The remote command line for one engine run, e.g.
// "run-katago --compress --refresh-interval 30 --transmit-move-num 20".
// Values go in verbatim: the remote command splits the line at blanks, and
// the extra words follow " -- ".
std::string buildRunKatagoCommand(const RunKatagoOptions& options, const std::vector<std::string>& subCommands);

}  // namespace sorvik::client
