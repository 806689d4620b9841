// The transport to a simulated module on Windows: tk4d9p-sim's named pipe
// "\\.\pipe\tk4d9p-sim-<pid>" (further simulators of one process: "...-<pid>-<n>"), carrying
// the serial line with its rate (lib/protocol/pipe_link.h). Internal to the device library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/port/serial_errors.h"
#include "lib/port/transport.h"
#include "lib/simports/sim_ports.h"

namespace vz {

// The simulator name in `path` when it is a simulator's pipe, else nullopt. Other pipes are not
// ports and are never opened as one.
std::optional<simports::SimulatorLinkName> simulatorPipeName(const std::string& path);

// Connects to the simulator's pipe at line rate `baud`. The pipe's server must be the process
// that the name gives, running as this user; else ForeignSimPort. A pipe that another client
// holds is PortInUse (after a short wait, since a simulator takes a moment to listen again
// after its last client left), a missing one NoSuchPort.
std::unique_ptr<Transport> openSimulatorPipe(const std::string& path,
                                             const simports::SimulatorLinkName& name, uint32_t baud,
                                             const SerialContext& context);

// Whether a simulator of this user serves the pipe of `name` now, for discovery. A free pipe
// is opened for a moment and its server's process checked; a busy one (a client, often this
// very tool, is connected) is checked by the process its name gives.
bool isLiveSimulatorPipe(const simports::SimulatorLinkName& name);

}  // namespace vz
