#pragma once

#include "core/stream.hpp"

namespace sorvik::os {

// Puts the console streams in binary mode, so bytes pass unchanged, and
// makes a write to a closed pipe fail with an error instead of killing
// the process. A standard stream the process was started without is
// opened on the null device, so that no file or socket opened later takes
// its number and gets read or written as that stream. Call once, first
// thing in the entry point.
void SetUpConsole();

// The process's standard streams. Writes go straight to the descriptor,
// unbuffered, so nothing handed over is lost when the process ends.
// The writers are safe to use from several tasks; each Write is one
// system call per chunk as far as the system allows.
core::Reader& Stdin();
core::Writer& Stdout();
core::Writer& Stderr();

// Writes all bytes to a descriptor (1 or 2); false on failure.
bool WriteAll(int fd, const char* data, std::size_t len);

// Ends the process at once with `status`: no destructors, no cleanup.
// Every stream of ours is unbuffered, so no output is lost.
[[noreturn]] void ExitNow(int status);

}  // namespace sorvik::os
