// tk4d9p-sim: a control module on a pseudo-terminal. See usage() for the command line.
// Exit codes: 0 after SIGINT/SIGTERM/SIGHUP, 2 for a bad argument or a damaged EEPROM file,
// 1 when the system refuses what the simulator needs.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include "tools/sim/eeprom.h"
#include "tools/sim/simulator.h"
#include "tools/sim/text.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitSystem = 1;

// Set by the signal handler, read by the serve loop, which then withdraws the port.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) { stopRequested.store(true); }

void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: poll() returns at once with EINTR
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // The port path goes to a pipe in tests; a reader that left must not kill us.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  installSignalHandlers();
  std::string error;
  const std::optional<sim::Options> options = sim::parseArguments(argc, argv, error);
  if (!options) {
    sim::warn(error + " (see --help)");
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(sim::usage().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::puts("tk4d9p-sim " TK_VERSION);
    return 0;
  }
  try {
    sim::ModuleSim simulator(*options);
    const std::string path = simulator.start();
    // The path may come from the environment (the runtime directory): shown printable too.
    std::printf("%s\n", sim::printable(path).c_str());
    std::fflush(stdout);
    simulator.serve(stopRequested);
    return 0;  // the simulator's destructor withdraws the port
  } catch (const sim::EepromError& e) {
    sim::warn(e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    sim::warn(e.what());
    return kExitSystem;
  }
}
