// How tk4d9p-sim learns that it should stop: the platform's stop requests set one flag that
// the serve loop reads, which then withdraws the port. Internal to tk4d9p-sim.
#pragma once

#include <atomic>

namespace sim {

// Set once a stop is requested; never cleared.
extern std::atomic<bool> stopRequested;

// POSIX: SIGINT, SIGTERM and SIGHUP request the stop, and SIGPIPE is ignored (the port's
// path goes to a pipe in tests; a reader that left must not kill us). Windows: Ctrl-C,
// Ctrl-Break, closing the console window, logoff and shutdown request it, and so does
// WM_CLOSE to the simulator's own hidden window: what `taskkill /PID` without /F and an
// installer closing the programs of its folder send (a console program has no window
// otherwise; its console window belongs to the console host).
void installStopRequests();

// Says that the port is withdrawn and the process may end. Windows: a console close, logoff
// or shutdown ends the process as soon as its handler returns, so the handler waits for this
// (a few seconds at most). POSIX: nothing.
void stopFinished();

}  // namespace sim
