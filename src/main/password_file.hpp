#pragma once

#include <string>

#include "core/error.hpp"
#include "main/opts.hpp"

namespace sorvik::main {

// The largest password file read: a password is one short line, and a
// GUI's settings field points at it, not at anything bigger.
inline constexpr std::size_t PasswordFileMaxSize = 4096;

// Fills opts.Password from opts.PasswordFile (the first line of a regular
// file of at most PasswordFileMaxSize bytes, without its LF or CR LF),
// read once, when a password file was named. A password given on the
// command line wins; a DEBUG line says the file is not read then. On POSIX
// a file that other users may read or write gets a WARNING line. Returns
// the fatal text when the file cannot be used; the password itself never
// appears in a line.
core::Status TakePasswordFile(Opts& opts, bool passwordGiven);

// The password in `bytes` (a file's content): its first line, cut in
// place so no copy is left behind.
void KeepFirstLine(std::string& bytes);

}  // namespace sorvik::main
