// A process id that names no running process, for the tests of stale lock files, published
// links and temporary files.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

// The pid of a child that has ended and been reaped: free until the system reuses it, which
// takes a full turn of the pid space.
inline pid_t deadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace support
