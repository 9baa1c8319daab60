#pragma once

#include <cstddef>

namespace sorvik::os {

// Wipes the tail of one word of the process's own command line as other
// processes see it: word `index` (0 is the program), from byte `from` of
// its UTF-8 text to its end. `argc` and `argv` are main's.
//
// Linux and other Unix systems: the bytes of argv[index], which
// /proc/<pid>/cmdline and ps show, become NUL. NUL is the one byte an
// argument can never hold, so nothing of the value stays; its length
// still shows, since the argument area cannot shrink.
// Windows: the characters are cut out of the command line of the process
// parameters (what other processes read) and of GetCommandLineW's buffer,
// the rest moved up and the freed tail zeroed. The line's length is
// shortened, but the block keeps its maximum length, so the password's
// length can still be told, as on Linux. GetCommandLineA's copy is not
// touched. A word cut from its first byte is gone, so the words after it
// move down: hide the last word first.
//
// Words and bytes out of range are ignored; nothing fails.
void HideArgument(int argc, char** argv, std::size_t index, std::size_t from);

#ifdef _WIN32
// The cut on one command line of `n` UTF-16 units (a NUL after them),
// words found exactly as CommandLineToArgvW finds them; returns the new
// length. What is left splits into the same words less the cut part.
std::size_t CutFromCommandLine(wchar_t* line, std::size_t n, std::size_t index, std::size_t from);
#endif

}  // namespace sorvik::os
