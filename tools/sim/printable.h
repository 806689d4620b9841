// What the simulator writes to a terminal or a log. Its messages carry text from outside
// (file names, link targets, lock files, the wire), which may hold escape sequences that a
// terminal would obey, line breaks that would split one message into many, and characters
// that hide or reorder what follows. Lowest layer: no module state, no file, no port.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// `text` with every character that does not show as itself on one line written as an
// escape: controls as \n, \r, \t or \xNN, invalid UTF-8 bytes as \xNN, format characters and
// line and paragraph separators (U+200B, U+202E, U+2028, ...) and C1 controls as \u{NNNN},
// and the backslash itself as \\, so that an escape in a name cannot pass for one of ours.
// Everything else, non-ASCII letters included, stays as it is.
std::string printable(std::string_view text);

// The port's path as the first line of the output, which programs read back: as printable(),
// except that a backslash stays one (it separates the parts of a Windows path,
// "\\.\pipe\tk4d9p-sim-<pid>"). A path with anything else escaped is no path to open.
std::string printablePath(std::string_view path);

// Writes "tk4d9p-sim: <message>" as one line on stderr, the message made printable, in one
// write so that the lines of several simulators on one terminal do not interleave.
void warn(std::string_view message);

}  // namespace sim
