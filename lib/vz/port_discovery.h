// The serial ports the system offers now. Internal to lib/vz.
//
// One implementation per platform, each in its own source file that CMake picks
// (port_discovery_posix.cpp, port_discovery_win32.cpp). Simulator ports published in the
// user's directory are listed apart from these (POSIX only).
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

}  // namespace vz
