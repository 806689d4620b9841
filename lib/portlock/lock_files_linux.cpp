// Linux: /run/lock by the Filesystem Hierarchy Standard, and /var/lock, which is a link to it
// on current systems and a directory of its own on old ones; a process's users from
// /proc/<pid>/status.
#include <fstream>
#include <sstream>
#include <string>

#include "lib/portlock/lock_files.h"

namespace portlock {

std::span<const char* const> lockDirectories() {
  static constexpr const char* kDirectories[] = {"/run/lock", "/var/lock"};
  return kDirectories;
}

std::optional<ProcessUsers> processUsers(int64_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    ProcessUsers users;
    if (fields >> users.real >> users.effective) return users;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace portlock
