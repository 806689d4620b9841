// The serial-port lock file that the tool takes for a port it opens (lock_files.h):
// "LCK..<name>" in the UUCP style, holding the owner's pid, which serial programs (minicom,
// picocom, ...) honour and which also stops a program run by root, which the exclusive flag
// does not.
//
// While the port is open the lock file is held open with a write lock on it (an open file
// description lock, which only a descriptor open for writing can take), so that the
// kernel frees it the moment the process dies (SIGKILL, a crash, a power cut) and the next
// program, of any user, sees it stale at once. The file goes when its PortLock is released
// or destroyed, and at process exit for the locks still held then (transports that are never
// destroyed).
#pragma once

#include <optional>
#include <string>

#include "lib/portlock/lock_files.h"

namespace portlock {

class PortLock {
 public:
  enum class Result {
    Locked,     // the lock file is ours now
    Held,       // someone else's lock holds the port (see `holder`)
    Unguarded,  // no lock file of ours: no lock directory this user may write to, or a stale
                // lock of another user has the name (it stays, see ignoredStale)
  };

  PortLock() = default;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  ~PortLock() { release(); }

  // Takes the lock file of the device node `systemPath`. A lock file that holds the port
  // (LockFile::held) refuses it, and `holder` is that file. A stale one of our own user is
  // removed and taken over; another user's is never removed (not even where we may, as root)
  // and refuses nothing.
  Result acquire(const std::string& systemPath, LockFile& holder);

  // Removes the lock file if this object holds one. Never raises.
  void release() noexcept;

  // Another user's stale lock file that the last acquire left in place and ignored.
  const std::optional<LockFile>& ignoredStale() const { return ignoredStale_; }

 private:
  std::string path_;  // the lock file we hold, else empty
  std::optional<LockFile> ignoredStale_;
};

// The lock file of the device node `systemPath` that a PortLock ignores: another user's stale
// one; nullopt when there is none.
std::optional<LockFile> ignoredStaleLock(const std::string& systemPath);

}  // namespace portlock
