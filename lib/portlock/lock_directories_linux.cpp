// Linux: /run/lock by the Filesystem Hierarchy Standard, and /var/lock, which is a link to it
// on current systems and a directory of its own on old ones.
#include "lib/portlock/lock_files.h"

namespace portlock {

std::span<const char* const> lockDirectories() {
  static constexpr const char* kDirectories[] = {"/run/lock", "/var/lock"};
  return kDirectories;
}

}  // namespace portlock
