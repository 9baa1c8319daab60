#pragma once

#include <string>
#include <vector>

#include "client/run_katago_command.hpp"
#include "core/error.hpp"
#include "main/opts.hpp"

namespace sorvik::main {

// The engine options of a run, as the user gave them; the output is always
// decoded.
client::RunKatagoOptions RunKatagoOptionsFrom(const Opts& opts);

// Runs the command that `opts.Command` names (compared byte for byte).
// Returns nothing when it succeeded, or the whole fatal text: "Failed to
// run katago." or "Failed to query server." joined to the error, or
// "Unknown command: [...]". With `worldMissing` (no -w, and no world URL
// built in) an operation makes no request: it writes an ERROR line asking
// for -w and fails with "failed_do_request".
core::Status Dispatch(const Opts& opts, const std::vector<std::string>& subCommands, bool worldMissing = false);

}  // namespace sorvik::main
