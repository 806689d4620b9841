// tk4d9p-sim's server: the serve loop (simulator.cpp) that puts the module (a Responder,
// responder.h) behind a port that each platform makes (served_port.h). On POSIX
// (simulator_posix.cpp) the port is a pseudo-terminal (pty.h), with the published link
// (port_link.h) and the line-speed check (line_speed.h); on Windows (simulator_win32.cpp) it
// is the named pipe \\.\pipe\tk4d9p-sim-<pid>, which carries the
// line rate with the bytes (lib/protocol/pipe_link.h), published as an entry in the user's
// simulator folder (lib/simports). The binary runs it on its main thread; tests may run it on
// a background thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "tools/sim/module.h"
#include "tools/sim/options.h"

namespace sim {

// The simulator on its port. Not copyable. Accessors are safe to call from another
// thread while serve() runs.
class ModuleSim {
 public:
  // Loads the stored settings from options.eepromPath; throws EepromError (eeprom.h) if that
  // file is damaged or unreadable or its directory does not exist.
  explicit ModuleSim(Options options);
  // Stops the serve thread if running, withdraws the published entry and closes the port.
  ~ModuleSim();
  ModuleSim(const ModuleSim&) = delete;
  ModuleSim& operator=(const ModuleSim&) = delete;

  // Creates the port and publishes it; returns the path clients open: on POSIX the link, or
  // the /dev/pts/N path with publish off or where no publish directory is usable (a warning
  // then goes to stderr); on Windows the pipe's name. Throws std::runtime_error if no port
  // can be made. Call once.
  std::string start();

  // Serves requests until `stop` becomes true (checked at least every 50 ms, also during
  // pacing sleeps and delays). Blocks. start() must have been called.
  void serve(const std::atomic<bool>& stop);

  // For in-process use: start() if needed, then serve() on a background thread.
  void startThread();
  void stopThread();  // idempotent

  std::string path() const;        // the path clients open (changes on replug with publish off)
  std::string devicePath() const;  // the current /dev/pts/N, or the pipe; empty while unplugged
  Settings working() const;
  Settings stored() const;
  int64_t calls() const;    // requests answered since the port was (re)created
  Effects effects() const;  // since the simulator was made; replugs do not reset them
  bool plugged() const;     // false between a vanish and the replug

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> threadStop_{false};
  std::thread thread_;
};

}  // namespace sim
