// A module simulator's port (tk4d9p-sim): a kind of port of its own beside the serial port,
// which holds the rules that only a simulator's port has. On POSIX systems a pseudo-terminal
// reached through a link in the directory where simulators publish their ports
// (lib/simports), on Windows the simulator's named pipe. One source file per platform, which
// CMake picks (simulator_port_posix.cpp, simulator_port_win32.cpp). Internal to the device
// library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/port/serial_errors.h"
#include "lib/port/transport.h"

namespace vz {

// Whether `path` names a simulator's port: on POSIX systems it leads through the publishing
// directory (it names an entry there, or a link on its way does: a user's own link to a
// published link is a simulator's port as much as the published link itself); on Windows it
// is a simulator's pipe name.
bool isSimulatorPort(const std::string& path);

// Opens the simulator's port `path` at `baud`, or raises with `context` the failure that fits,
// as openSerialTransport does for a serial port. A port that is not this user's (another
// user's terminal behind a published link, a pipe that another user's process serves) is
// ForeignSimPort; a port that a client has just left is waited for a moment, the simulator
// taking that long to see it gone.
std::unique_ptr<Transport> openSimulatorTransport(const std::string& path, uint32_t baud,
                                                  const SerialContext& context);

}  // namespace vz
