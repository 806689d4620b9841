#include "lib/vz/port_lock_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "lib/portlock/lock_files.h"

namespace vz {

namespace {

std::string userName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> scratch(size_t{16} * 1024);
  if (::getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The lock files this process holds, removed at exit for the ports still open then. A lock
// names the process that took it: a child forked after that (which inherits this table) never
// removes it, whether it closes its copy of the port or exits.
class HeldLocks {
 public:
  static HeldLocks& instance() {
    static auto* const locks = new HeldLocks;  // never destroyed: usable in the exit handler
    return *locks;
  }
  void add(const std::string& path) {
    const std::lock_guard lock(mutex_);
    if (!exitHandlerSet_) exitHandlerSet_ = std::atexit(removeAllAtExit) == 0;
    paths_[path] = ::getpid();
  }
  // Removes the file at `path` if this process still holds it.
  void remove(const std::string& path) {
    const std::lock_guard lock(mutex_);
    const auto held = paths_.find(path);
    if (held == paths_.end()) return;
    if (held->second == ::getpid()) ::unlink(path.c_str());
    paths_.erase(held);
  }

 private:
  static void removeAllAtExit() {
    HeldLocks& self = instance();
    const std::lock_guard lock(self.mutex_);
    for (const auto& [path, owner] : self.paths_) {
      if (owner == ::getpid()) ::unlink(path.c_str());
    }
    self.paths_.clear();
  }

  std::mutex mutex_;
  std::map<std::string, pid_t> paths_;  // the lock file, the process that wrote it
  bool exitHandlerSet_ = false;
};

// The pid at the start of a lock file (ASCII, as UUCP and Qt write it), or 0.
pid_t lockOwner(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// Lock files go to the first lock directory this user may write to; without one the port
// is guarded by the exclusive flag alone.
const char* writableLockDirectory() {
  for (const char* candidate : portlock::lockDirectories()) {
    if (::access(candidate, W_OK) == 0) return candidate;
  }
  return nullptr;
}

}  // namespace

PortLock::Result PortLock::acquire(const std::string& systemPath, LockHolder& holder) {
  const char* directory = writableLockDirectory();
  if (directory == nullptr) return Result::Unguarded;
  const std::string path = std::string(directory) + "/" + portlock::lockFileName(systemPath);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    if (fd >= 0) {
      char text[16];
      const int size = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
      const bool written = ::write(fd, text, static_cast<size_t>(size)) == size;
      ::close(fd);
      if (!written) {
        ::unlink(path.c_str());
        return Result::Unguarded;
      }
      path_ = path;
      HeldLocks::instance().add(path_);
      return Result::Locked;
    }
    if (errno != EEXIST) return Result::Unguarded;
    const pid_t owner = lockOwner(path);
    struct stat info {};
    const bool known = ::lstat(path.c_str(), &info) == 0;
    holder = LockHolder{path, owner, known ? info.st_uid : 0,
                        known ? userName(info.st_uid) : std::string(),
                        owner != 0 && !processAlive(owner)};
    if (!holder.ended || !known || info.st_uid != ::geteuid()) return Result::Held;
    if (::unlink(path.c_str()) != 0) return Result::Held;
  }
  return Result::Held;
}

void PortLock::release() noexcept {
  if (path_.empty()) return;
  HeldLocks::instance().remove(path_);
  path_.clear();
}

}  // namespace vz
