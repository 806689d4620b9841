// A word for the person who started tk4d9p-sim by hand in a console window of its own (the
// Start-menu entry on Windows): what the port printed above is for and how to stop the
// simulator. Internal to tk4d9p-sim.
#pragma once

#include <string>

namespace sim {

// Windows: when stderr is a console, says in Chinese that `path` is to be picked in TK4D9P's
// device path list and that closing the window stops the simulator. POSIX: nothing (a
// terminal user started it from a shell and has the README's words for it).
void hintOnConsole(const std::string& path);

}  // namespace sim
