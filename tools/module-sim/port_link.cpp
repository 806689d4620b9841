/*
 * Builds link names from the process id, and publishes and withdraws symbolic links. The pid in a
 * name lets removeStaleLinks tell which links belong to a process that is gone. publish records
 * the target it linked, and withdraw uses that record to remove only a link that still points
 * there.
 */
#include "tools/module-sim/port_link.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "lib/protocol/port_registry.h"

namespace sim {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

std::string linkName(int instance) {
  std::string name = proto::kSimulatorLinkPrefix + std::to_string(::getpid());
  // Instance 0 gets no suffix; instance 2 of pid 4321 gives the prefix followed by 4321-2.
  if (instance > 0) name += "-" + std::to_string(instance);
  return name;
}

void removeStaleLinks(const std::string& directory) {
  std::vector<std::string> stale;
  {
    const DirHandle dir(::opendir(directory.c_str()));
    if (!dir) return;
    const std::string prefix = proto::kSimulatorLinkPrefix;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      pid_t pid = 0;
      // Parsing stops at the first non-digit, so both 4321 and 4321-2 after the prefix yield pid
      // 4321.
      const auto [end, ec] =
          std::from_chars(name.data() + prefix.size(), name.data() + name.size(), pid);
      (void)end;
      if (ec != std::errc{} || pid <= 0 || pid == ::getpid()) continue;
      // Signal 0 only probes. ESRCH means the process is gone, while EPERM means it lives under
      // another user.
      if (::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(directory + "/" + name);
    }
  }
  for (const std::string& path : stale) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(path.c_str());
  }
}

bool PortLink::publish(const std::string& target) {
  const size_t slash = path_.rfind('/');
  // Renaming a finished link over the path replaces an old one in one step, with no moment without
  // a link. /tmp/port goes through /tmp/.port.tmp.
  const std::string temp = path_.substr(0, slash + 1) + "." + path_.substr(slash + 1) + ".tmp";
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), path_.c_str()) != 0) {
    std::fprintf(stderr, "module-sim: cannot publish %s: %s\n", path_.c_str(),
                 std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
  }
  target_ = target;
  return true;
}

void PortLink::withdraw() {
  if (path_.empty() || target_.empty()) return;
  char target[256];
  const ssize_t n = ::readlink(path_.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == target_) ::unlink(path_.c_str());
  target_.clear();
}

}  // namespace sim
