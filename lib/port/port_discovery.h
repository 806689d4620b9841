// The serial ports the system offers now. Internal to the device library.
//
// One implementation per platform, in the source files that CMake picks: on Windows
// port_discovery_win32.cpp, on POSIX systems port_discovery_posix.cpp with the system's own
// systemPorts (port_discovery_<system>.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz {

// What the system knows about one port; every field but `path` may be empty.
struct PortInfo {
  std::string path;          // what Connect takes: "/dev/ttyUSB0", "COM5"
  std::string description;   // e.g. "USB-SERIAL CH340", or a Windows friendly name
  std::string manufacturer;  // e.g. "wch.cn"
  std::string serialNumber;
  std::optional<uint16_t> usbVendorId;
  std::optional<uint16_t> usbProductId;
};

// The system's serial ports, sorted by path, without duplicates. May raise a std::exception
// when the system cannot be asked; the caller keeps what it had.
std::vector<PortInfo> systemPorts();

// The ports that running module simulators of this user publish: their published links to
// pseudo-terminals on POSIX, their named pipes on Windows (\\.\pipe\tk4d9p-sim-<pid>), each
// only while its simulator runs; apart from systemPorts, which never lists them. May raise a
// std::exception like systemPorts.
std::vector<std::string> simulatorPorts();

// What the port's lock file adds to its note (another user's stale lock that a connect
// ignores), empty where there is nothing to add or no lock files (Windows).
std::string portLockNote(const std::string& path);

}  // namespace vz
