// The transport over a terminal on POSIX systems (transport_posix.cpp), and what a kind of port
// adds to the opening of one: a serial port adds nothing (openSerialTransport), a module
// simulator's port its own rules (simulator_port_posix.cpp). Internal to the device library,
// for the POSIX sources only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/port/serial_errors.h"
#include "lib/port/transport.h"

namespace vz::posix {

// What opening `path` opens: a bare name ("ttyUSB0") is taken from /dev, anything that starts
// with "/", "./" or "../" is a path.
std::string pathToOpen(const std::string& path);

// `path` with every link resolved; empty when that fails.
std::string resolvedPath(const std::string& path);

// What a kind of port adds to the opening of a terminal. The defaults add nothing.
class TerminalRules {
 public:
  TerminalRules() = default;
  TerminalRules(const TerminalRules&) = delete;
  TerminalRules& operator=(const TerminalRules&) = delete;
  virtual ~TerminalRules() = default;

  // The failure that a terminal owned by `owner` is for this kind of port, nullopt where that
  // owner will do. Asked of what the path leads to before anything is opened, and again of
  // what was opened.
  virtual std::optional<SerialFailure> ownerFailure(uid_t owner) const;

  // Whether an open that the system refused with `error`, first tried `triedFor` ago, is tried
  // again, after a pause of retryPause().
  virtual bool retriesOpen(int error, Clock::duration triedFor) const;
  virtual std::chrono::microseconds retryPause() const;
};

// Opens the terminal that `path` leads to at `baud` under `rules` as openSerialTransport
// (transport.h) opens a serial port, or raises with `context`.
std::unique_ptr<Transport> openTerminal(const std::string& path, uint32_t baud,
                                        const SerialContext& context, const TerminalRules& rules);

}  // namespace vz::posix
