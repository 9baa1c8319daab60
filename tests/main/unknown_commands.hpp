#pragma once

// Commands sorvik does not know, each with the fatal message that names
// it: checked at dispatch, through the program, and end to end.

namespace sorvik::testing {

struct UnknownCommand {
    const char* command;
    const char* message;
};

inline constexpr UnknownCommand UnknownCommands[] = {
    {"", "Unknown command: []"},
    {"Run-Katago", "Unknown command: [Run-Katago]"},
    {"run-katago ", "Unknown command: [run-katago ]"},
    {"%s %d", "Unknown command: [%s %d]"},
    {"analyze", "Unknown command: [analyze]"},
};

}  // namespace sorvik::testing
