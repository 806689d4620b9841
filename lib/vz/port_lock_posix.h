// The serial-port lock file of the POSIX transport: "LCK..<name>" in the UUCP style, holding
// the owner's pid, which serial programs (minicom, picocom, ...) honour and which also stops a
// program run by root, which the exclusive flag does not. Internal to lib/vz.
//
// A lock is removed when its PortLock is released or destroyed, and at process exit for the
// locks still held then (transports that are never destroyed).
#pragma once

#include <string>

#include "lib/vz/serial_errors.h"

namespace vz {

class PortLock {
 public:
  enum class Result {
    Locked,     // the lock file is ours now
    Held,       // someone else's lock holds the port (see `holder`)
    Unguarded,  // no lock directory this user may write to: the exclusive flag alone guards
  };

  PortLock() = default;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  ~PortLock() { release(); }

  // Takes the lock file of the device node `systemPath`. A lock of our own user whose
  // process is gone is stale and taken over; another user's lock is never removed (not even
  // where we may, as root), and a lock that cannot be read is left alone. When the result
  // is Held, `holder` says whose lock it is.
  Result acquire(const std::string& systemPath, LockHolder& holder);

  // Removes the lock file if this object holds one. Never raises.
  void release() noexcept;

 private:
  std::string path_;  // the lock file we hold, else empty
};

}  // namespace vz
