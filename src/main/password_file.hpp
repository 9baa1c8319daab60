#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "main/opts.hpp"

namespace sorvik::main {

// The largest password file read: a password is one short line, and a
// GUI's settings field points at it, not at anything bigger.
inline constexpr std::size_t PasswordFileMaxSize = 4096;

// Fills opts.Password from opts.PasswordFile (the first line of a regular
// file of at most PasswordFileMaxSize bytes, in UTF-8 or in UTF-16 with a
// byte-order mark, without its line end), read once, when a password file
// was named. A password given on the command line wins; a DEBUG line says
// the file is not read then. A path a GUI passed on inside its double
// quotes is read without them, with a WARNING line; on POSIX a file that
// other users may read or write gets one, and so does a password that
// ends in a blank or a tab (kept as written). Returns the fatal text when
// the file cannot be used; the password itself never appears in a line.
core::Status TakePasswordFile(Opts& opts, bool passwordGiven);

// A file's content made UTF-8 text in place: a UTF-8 byte-order mark
// dropped, UTF-16 with a byte-order mark converted. Nothing, or why it is
// no such text, to follow the file's path in a message (UTF-16 without a
// byte-order mark, a NUL byte, broken UTF-16). No copy of the bytes is
// left behind.
std::optional<std::string> DecodePasswordText(std::string& bytes);

// The password in `bytes` (the decoded text): its first line, ended by
// LF, CR LF or a lone CR, cut in place so no copy is left behind.
void KeepFirstLine(std::string& bytes);

}  // namespace sorvik::main
