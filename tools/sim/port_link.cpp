#include "tools/sim/port_link.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "lib/simports/sim_ports.h"
#include "tools/sim/printable.h"

namespace sim {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

std::string linkName(int instance) { return simports::simulatorPortName({::getpid(), instance}); }

void removeStaleLinks(const std::string& directory) {
  std::vector<std::string> stale;
  {
    const DirHandle dir(::opendir(directory.c_str()));
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::optional<simports::SimulatorPortName> name =
          simports::parseSimulatorPortName(entry->d_name);
      if (!name || name->pid == ::getpid()) continue;
      if (::kill(static_cast<pid_t>(name->pid), 0) != 0 && errno == ESRCH) {
        stale.push_back(directory + "/" + entry->d_name);
      }
    }
  }
  for (const std::string& path : stale) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(path.c_str());
  }
}

bool PortLink::publish(const std::string& target) {
  const size_t slash = path_.rfind('/');
  // "/d/x" gives "/d/.x.tmp": the same directory, so the rename stays within one file system and
  // is atomic.
  const std::string temp = path_.substr(0, slash + 1) + "." + path_.substr(slash + 1) + ".tmp";
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), path_.c_str()) != 0) {
    warn("cannot publish " + path_ + ": " + std::strerror(errno));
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
