// A simulated module's port on Windows (simulator_port.h): tk4d9p-sim's named pipe
// "\\.\pipe\tk4d9p-sim-<pid>" (further simulators of one process: "...-<pid>-<n>"), carrying
// the serial line with its rate (lib/protocol/pipe_link.h); what discovery asks of it besides.
// Internal to the device library.
#pragma once

#include "lib/simports/sim_ports.h"

namespace vz {

// Whether a simulator of this user serves the pipe of `name` now, for discovery. A free pipe
// is opened for a moment and its server's process checked; a busy one (a client, often this
// very tool, is connected) is checked by the process its name gives.
bool isLiveSimulatorPipe(const simports::SimulatorPortName& name);

}  // namespace vz
