// A word for the person who started tk4d9p-sim by hand in a console window of its own (the
// Start-menu entry on Windows): what the port printed above is for and how to stop the
// simulator. Internal to tk4d9p-sim.
#pragma once

#include <string>

#include "tools/sim/language.h"

namespace sim {

// The word in `language`, two lines with their line ends: pick `path` in TK4D9P's device path
// list; closing the window (or Ctrl+C) stops the simulator.
std::string hintText(Language language, const std::string& path);

// Windows: when stderr is a console, writes hintText(systemLanguage(), path) there. POSIX:
// nothing (a terminal user started it from a shell and has the README's words for it).
void hintOnConsole(const std::string& path);

}  // namespace sim
