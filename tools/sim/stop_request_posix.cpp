/*
 * Catches stop signals with a handler that only sets the shared flag; the interrupted code resumes
 * and must read it.
 */
#include <signal.h>

#include "tools/sim/stop_request.h"

namespace sim {

std::atomic<bool> stopRequested{false};
// A lock inside the signal handler could deadlock with the thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

namespace {

extern "C" void onStopSignal(int) { stopRequested.store(true); }

}  // namespace

void installStopRequests() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: poll() returns at once with EINTR
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // Writing to a pipe without a reader now fails with EPIPE.
  sigaction(SIGPIPE, &ignore, nullptr);
}

void stopFinished() {}

}  // namespace sim
