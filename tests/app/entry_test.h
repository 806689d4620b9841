// What the entry test's files share (test_entry.cpp, with the start-up library's stand-ins
// and main; test_entry_posix.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace entrytest {

// What happened, in order: the stand-ins' calls, the application, the window.
extern std::vector<std::string> g_events;

// Starts a test: no events yet, the start-up library's DravikInit returning `initResult`, and
// `whileRunning` done once the program's loop runs.
void reset(std::function<void()> whileRunning, uint8_t initResult = 1);

// The events of a run from start to end.
inline const std::vector<std::string> kRun = {"DravikInit",    "application",  "arguments:tk4d9p",
                                              "window:TK4D9P", "style:fusion", "default font",
                                              "window gone",   "DravikDispose"};

}  // namespace entrytest
