/*
 * Turns what the server reported about a command's end into the run's error, or passes on the
 * stream copy's result when the command itself succeeded.
 */
#include "ssh/exit_status.hpp"

namespace sorvik::ssh {

int SignalNumber(const std::string& name) {
    static const struct {
        const char* name;
        int number;
    } table[] = {{"HUP", 1},  {"INT", 2},   {"QUIT", 3},  {"ILL", 4},  {"ABRT", 6}, {"FPE", 8},
                 {"KILL", 9}, {"SEGV", 11}, {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15}};
    for (const auto& e : table)
        if (name == e.name) return e.number;
    return 0;
}

core::Status ExitResult(const ExitReport& report, const core::Status& copyError) {
    if (!report.status && !report.signal)
        return core::Fail("wait: remote command exited without exit status or exit signal",
                          core::ErrorKind::ConnectionLost);
    std::int64_t status;
    if (report.status) {
        // Tested before the signal, so a status of 0 settles the result even if a signal was
        // reported too.
        if (*report.status == 0) return copyError;
        status = *report.status;
    } else {
        // "KILL" gives 128 + 9 = 137; a name outside the table gives plain 128, and the text still
        // carries the name.
        status = 128 + SignalNumber(report.signal->name);
    }
    std::string text = "Process exited with status " + std::to_string(status);
    if (report.signal) {
        text += " from signal " + report.signal->name;
        if (!report.signal->message.empty()) text += ". Reason was: " + report.signal->message;
    }
    return core::Fail(text);
}

}  // namespace sorvik::ssh
