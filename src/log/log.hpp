#pragma once

#include <string>
#include <string_view>

#include "core/stream.hpp"

namespace sorvik::log {

// Both loggers show a control character of a message as \x and two hex
// digits (ESC as \x1b), so text from outside cannot drive the terminal or
// the GUI's log. Line feeds and tabs stay as they are (multi-line
// messages, such as a server's response, keep their shape), and so does a
// carriage return right before a line feed; a lone carriage return, which
// could write over the line, is shown as \x0d.
std::string Escaped(std::string_view message);

// The standard logger: "YYYY/MM/DD HH:MM:SS " in local time, then the
// message, then a newline unless the message ends with one. Each line is
// written to standard error in one piece.
void Standard(std::string_view message);

// The front end's own logger: the message alone, no prefix, no newline
// added.
void Plain(std::string_view message);

// Writes `message` with the standard logger and ends the process at once
// with status 1.
[[noreturn]] void Fatal(std::string_view message);

// The line the standard logger writes for `message` at time `t`.
std::string StandardLine(std::string_view message, long long unixSeconds);

// Sends both loggers to `w` instead of standard error (tests); nullptr
// restores standard error.
void SetOutput(core::Writer* w);

}  // namespace sorvik::log
