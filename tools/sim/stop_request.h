// How tk4d9p-sim learns that it should stop: the platform's stop requests set one flag that
// the serve loop reads, which then withdraws the port. Internal to tk4d9p-sim.
#pragma once

#include <atomic>

namespace sim {

// Set once a stop is requested; never cleared.
extern std::atomic<bool> stopRequested;

// POSIX: SIGINT, SIGTERM and SIGHUP request the stop, and SIGPIPE is ignored (the port's
// path goes to a pipe in tests; a reader that left must not kill us). Windows: Ctrl-C,
// Ctrl-Break and closing the console window request it.
void installStopRequests();

}  // namespace sim
