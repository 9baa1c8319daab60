#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flags/option.hpp"

namespace sorvik::main {

// The command-line options, in the order of the help listing. Every field
// starts at its zero value; the parser fills them once.
struct Opts {
    std::optional<std::string> World;  // absent: the built-in world; empty stays empty
    std::string Platform;
    std::string Username;
    std::string Password;
    std::optional<std::string> PasswordFile;  // read when Password was not given
    bool NoCompress = false;
    std::int64_t RefreshInterval = 0;
    std::int64_t TransmitMoveNum = 0;
    std::optional<std::string> KataLocalConfig;
    std::optional<std::string> KataName;
    std::optional<std::string> KataWeight;
    std::optional<std::string> KataConfig;
    std::string Command;
    std::int64_t ReconnectMinutes = 0;
};

// The option table whose values go into `opts`.
std::vector<flags::Option> OptionTable(Opts& opts);

}  // namespace sorvik::main
