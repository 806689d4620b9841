// What differs between the systems the serial library runs on, beyond the transport and the
// port list: which programs take USB adapters away, which ports are USB adapters, who may
// open a port and how a user gets that right. Internal to the device library.
//
// One source file per system defines every call below, and CMake picks it
// (serial_platform_linux.cpp, serial_platform_win32.cpp); the message building that uses
// them (serial_errors.cpp) knows no system.
#pragma once

#include <string>

namespace vz {

// Programs running on this machine that take USB serial adapters away from other programs:
// ModemManager probes every new adapter for a few seconds and holds it meanwhile; brltty
// claims some USB-serial chips as braille displays, and their port vanishes.
struct PortClaimers {
  bool modemManager = false;
  bool brltty = false;
};

// What the process table shows now (Linux: the names in /proc/<pid>/comm); none elsewhere.
PortClaimers runningPortClaimers();

// Whether `port` is a USB serial adapter's port (Linux: /dev/ttyUSB*, /dev/ttyACM*,
// /dev/serial/...), the ports that the programs above take.
bool isUsbSerialPort(const std::string& port);

// Who owns the device node `systemPath`, as `ls -l` shows it, for the advice of a refused
// open: "<owner> <group> <mode>" with the mode in octal ("root dialout 0660"); empty when
// unknown and on systems without groups.
std::string portOwnership(const std::string& systemPath);

// The short line and the advice of a port the user may not open, on this system; `ownership`
// is portOwnership's answer, `port` the path as the user gave it. The line says what would
// help: joining the port's group where its group may open it, else that only an
// administrator can grant it. The advice is the whole fix on its own: the tool's package ships
// no manual to point at.
struct PermissionAdvice {
  std::string line;
  std::string advice;
};
PermissionAdvice permissionDeniedAdvice(const std::string& ownership, const std::string& port);

}  // namespace vz
