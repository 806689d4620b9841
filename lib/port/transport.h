// The byte transport under a serial session: one open port, written and read with deadlines.
// Internal to the device library.
//
// Two kinds of port, each with one implementation per platform in its own source file that
// CMake picks: a serial port (transport_posix.cpp, transport_win32.cpp) and a module
// simulator's port (simulator_port.h). openTransport picks the kind; the session on top
// (serial_session.h) knows no platform and no kind. Tests put an in-memory scripted transport
// in its place.
//
// Thread rule: one thread uses a transport at a time (the device library is single-threaded).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "lib/port/serial_errors.h"

namespace vz {

using Clock = std::chrono::steady_clock;

class Transport {
 public:
  enum class Io {
    Ok,        // done (write: every byte taken by the system; read: at least one byte)
    TimedOut,  // the deadline passed first
    Lost,      // the port failed or vanished (cable pulled, device gone): it stays unusable
  };

  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  virtual ~Transport() = default;

  // The line rate the port was opened with (bits per second, > 0): the session times its
  // waits by it.
  virtual uint32_t baud() const = 0;

  // The clock that the deadlines of this transport's calls are read on (a test's scripted
  // transport keeps time of its own).
  virtual Clock::time_point now() const { return Clock::now(); }

  // Writes all of `bytes`, blocking until the system has taken them or the deadline passes.
  virtual Io write(std::span<const uint8_t> bytes, Clock::time_point deadline) = 0;

  // Blocks until at least one byte has arrived or the deadline passes, then stores what is
  // there (at most into.size() bytes) in `into` and its count in `got`. Bytes that arrived
  // before a loss are still handed out first; the loss is reported by the next call.
  virtual Io read(std::span<uint8_t> into, size_t& got, Clock::time_point deadline) = 0;

  // Drops whatever has arrived and not been read (late replies, noise).
  virtual void discardInput() = 0;

  // Drops what a timed-out write left unsent, so that it never reaches the module late.
  virtual void discardOutput() = 0;
};

// Opens the port that `path` names at `baud`: a module simulator's port with its own rules
// (isSimulatorPort, openSimulatorTransport), any other as a serial port (openSerialTransport).
std::unique_ptr<Transport> openTransport(const std::string& path, uint32_t baud,
                                         const SerialContext& context);

// Opens `path` at `baud` (8N1, no flow control, exclusive) with the platform's serial API;
// the transport reports that rate as its baud().
// Raises the SerialFailure that fits (no such port, permission denied, in use, not a serial
// port, rate not supported, open failed) with `context`. The transport closes the port when
// it is destroyed.
std::unique_ptr<Transport> openSerialTransport(const std::string& path, uint32_t baud,
                                               const SerialContext& context);

}  // namespace vz
