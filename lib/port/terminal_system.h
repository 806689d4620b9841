// What each POSIX system does its own way with an open terminal: its line settings (raw bytes,
// 8N1, no flow control, any rate the driver takes), the driver's low-latency request, whether
// a descriptor is a pseudo-terminal's master, and whether a terminal is a pseudo-terminal or a
// session's controlling terminal. Internal to the POSIX transport.
//
// One source file per system defines every call below, and CMake picks it
// (terminal_system_linux.cpp); the transport that uses them (transport_posix.cpp) knows no
// system.
#pragma once

#include <sys/types.h>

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

// Whether the terminal `device` is a pseudo-terminal's slave side, the end that a shell or a
// program (the simulator's clients) opens.
bool isPseudoTerminalSlave(dev_t device);

// Whether the terminal `device` is the controlling terminal of some process (a shell, a
// getty): a session's terminal, never a module's port. A process the system does not show us
// is not seen.
bool isControllingTerminal(dev_t device);

}  // namespace vz
