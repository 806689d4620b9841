// The port a ModuleSim serves on: the private part of the simulator that each platform
// writes, behind the serve loop that every platform shares (simulator.cpp). On POSIX
// (simulator_posix.cpp) it is a pseudo-terminal with its published link; on Windows
// (simulator_win32.cpp) a named pipe with its entry in the user's simulator folder. Every
// call but makeServedPort comes from the serve thread, or from start() before it runs.
// Internal to tk4d9p-sim.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "tools/sim/responder.h"

namespace sim {

// A reply that the port cannot take within this long (nobody reads it) is given up.
inline constexpr std::chrono::milliseconds kWriteBudget{2000};

class ServedPort {
 public:
  virtual ~ServedPort() = default;

  // Chooses where the `instance`-th simulator of this process publishes its port (with
  // publishing on) and the port's name; says on stderr where it cannot publish. Called once,
  // before the first open().
  virtual void prepare(int instance) = 0;
  // Makes the port: `again` after the cable was pulled, when a client may still hold the old
  // one. Throws std::runtime_error if no port can be made.
  virtual void open(bool again) = 0;
  // Publishes the open port; the path that clients open (the bare port where it is not
  // published).
  virtual std::string publish() = 0;
  // The port itself while open: the pty's /dev/pts/N, the pipe's name.
  virtual std::string devicePath() const = 0;
  virtual bool isOpen() const = 0;
  // Lets the client read what was sent before the cable is pulled.
  virtual void drain() = 0;
  // Withdraws the publication and closes the port; the client's reads and writes fail.
  // Idempotent.
  virtual void close() = 0;

  // Around a serve loop: what the platform needs so that sleeps end on time.
  virtual void beginServing() = 0;
  virtual void endServing() = 0;
  // One turn of the serve loop on the open port: waits up to kStopCheck for a client or for
  // input, hands what came in to the responder and sends the flood when it is due.
  virtual void serveOnce(const std::atomic<bool>& stop) = 0;
};

// This platform's port for the module behind `responder`, which must outlive it.
std::unique_ptr<ServedPort> makeServedPort(Responder& responder);

}  // namespace sim
