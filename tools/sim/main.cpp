// tk4d9p-sim: a control module on a pseudo-terminal (on Windows a named pipe). See usage() for
// the command line, shown in the system's language (language.h). Exit codes: 0 after a stop
// request (stop_request.h), 2 for a bad argument or a damaged EEPROM file, 1 when the system
// refuses what the simulator needs.
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/sim/console_hint.h"
#include "tools/sim/eeprom.h"
#include "tools/sim/printable.h"
#include "tools/sim/simulator.h"
#include "tools/sim/stop_request.h"
#include "tools/sim/system_text.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitSystem = 1;

// Serves the module until a stop request; the exit code. The port is withdrawn on return.
int serveUntilStopped(const sim::Options& options) {
  try {
    sim::ModuleSim simulator(options);
    const std::string path = simulator.start();
    // The path may come from the environment (the runtime directory): shown printable too.
    sim::writeText(stdout, sim::printablePath(path) + "\n");
    std::fflush(stdout);
    sim::hintOnConsole(path);
    simulator.serve(sim::stopRequested);
    return 0;  // the simulator's destructor withdraws the port
  } catch (const sim::EepromError& e) {
    sim::warn(e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    sim::warn(e.what());
    return kExitSystem;
  }
}

}  // namespace

int main(int argc, char** argv) {
  sim::installStopRequests();
  // The arguments as UTF-8 whatever the system's code page (a Chinese --eeprom path).
  std::vector<std::string> arguments = sim::utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  std::string error;
  const std::optional<sim::Options> options =
      sim::parseArguments(static_cast<int>(arguments.size()), pointers.data(), error);
  if (!options) {
    sim::warn(error + " (see --help)");
    return kExitUsage;
  }
  if (options->help) {
    sim::writeText(stdout, sim::usage(sim::systemLanguage()));
    return 0;
  }
  if (options->version) {
    sim::writeText(stdout, "tk4d9p-sim " TK_VERSION "\n");
    return 0;
  }
  const int code = serveUntilStopped(*options);
  std::fflush(nullptr);
  sim::stopFinished();
  return code;
}
