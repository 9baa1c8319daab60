#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace sorvik::ssh {

// How the server said the command ended.
struct ExitSignal {
    std::string name;  // without "SIG"
    std::string message;
};
struct ExitReport {
    std::optional<std::uint32_t> status;
    std::optional<ExitSignal> signal;
};

// The number a signal name stands for in an exit status (128 + number);
// 0 for a name outside the usual set.
int SignalNumber(const std::string& name);

// The run's error for what the server reported; `copyError` is the first
// failed stream copy, which only counts when the status is 0. Neither a
// status nor a signal: a lost connection (ErrorKind::ConnectionLost).
core::Status ExitResult(const ExitReport& report, const core::Status& copyError);

}  // namespace sorvik::ssh
