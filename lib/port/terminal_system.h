// What each POSIX system does its own way with an open terminal: its line settings (raw bytes,
// 8N1, no flow control, any rate the driver takes), the driver's low-latency request, and
// whether a descriptor is a pseudo-terminal's master. Internal to the POSIX transport.
//
// One source file per system defines every call below, and CMake picks it
// (terminal_system_linux.cpp); the transport that uses them (transport_posix.cpp) knows no
// system.
#pragma once

#include <cstdint>

namespace vz {

enum class LineSettings {
  Ok,
  NotATerminal,  // the descriptor is no terminal at all
  RateRefused,   // the driver refused the rate
  Failed,        // any other error; errno tells
};

// Sets `fd` to raw 8N1 at `baud` without flow control, reads returning at once
// (VMIN = VTIME = 0), the modem lines ignored (CLOCAL). Leaves errno set on failure.
LineSettings setLineSettings(int fd, uint32_t baud);

// Asks the driver of `fd` to hand received bytes to the reader at once, where the system has
// such a request; best effort, never fails.
void requestLowLatency(int fd);

// Whether `fd` is the master side of a pseudo-terminal (what opening the multiplexer gives).
bool isPseudoTerminalMaster(int fd);

}  // namespace vz
