// Where the simulator's text meets the system: its command line and what it writes to its
// standard streams. Every string inside the simulator is UTF-8; on Windows neither the
// arguments that main() receives nor a console that is handed bytes are (both go through the
// ANSI or the console code page), so that side talks UTF-16 to the system. Lowest layer.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The program's arguments as UTF-8, the program's name first. POSIX: `argv` as it is.
// Windows: the process's UTF-16 command line (GetCommandLineW), split as the C runtime splits
// it, so that a name outside the code page (a Chinese --eeprom path under code page 1252)
// arrives whole; `argv` only if the system cannot give it.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Writes `utf8` to `stream` in one piece. Windows: to a console as UTF-16 (WriteConsoleW), so
// that the console's code page does not matter; to a file or a pipe as the UTF-8 bytes, which
// is what the programs that read the simulator's output expect. POSIX: the bytes.
void writeText(std::FILE* stream, std::string_view utf8);

}  // namespace sim
