// Line settings of an open serial port on POSIX systems: raw bytes, 8N1, no flow control, any
// rate the driver takes. Internal to the POSIX transport; a file of its own because Linux's
// termios2 header (<asm/termbits.h>) and <termios.h> declare the same names differently.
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
// such a request; best effort, never fails. Defined per system (serial_platform_<system>.cpp).
void requestLowLatency(int fd);

}  // namespace vz
