// What the POSIX port list (port_discovery_posix.cpp) shares with each system's part
// (port_discovery_<system>.cpp, which CMake picks: it defines systemPorts, deciding when Qt
// is asked again). Internal to the device library, for the POSIX sources only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/port/port_discovery.h"

namespace vz::posix {

// The names in `directory`, sorted; nullopt if it cannot be read.
std::optional<std::vector<std::string>> directoryNames(const char* directory);

// The system's serial ports as Qt SerialPort lists them, sorted by path, without duplicates.
std::vector<PortInfo> queryQtForPorts();

}  // namespace vz::posix
