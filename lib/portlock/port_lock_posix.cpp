#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "lib/portlock/port_lock.h"

namespace portlock {

namespace {

// The lock files this process holds (each with its open, write-locked descriptor), removed at exit
// for the ports still open then. A lock names the process that took it: a child forked after
// that (which inherits this table) never removes it, whether it closes its copy of the port
// or exits.
class HeldLocks {
 public:
  static HeldLocks& instance() {
    static auto* const locks = new HeldLocks;  // never destroyed: usable in the exit handler
    return *locks;
  }
  void add(const std::string& path, int fd) {
    const std::lock_guard lock(mutex_);
    if (!exitHandlerSet_) exitHandlerSet_ = std::atexit(removeAllAtExit) == 0;
    locks_[path] = Held{::getpid(), fd};
  }
  // Removes the file at `path` if this process still holds it.
  void remove(const std::string& path) {
    const std::lock_guard lock(mutex_);
    const auto held = locks_.find(path);
    if (held == locks_.end()) return;
    if (held->second.owner == ::getpid()) ::unlink(path.c_str());
    ::close(held->second.fd);  // the lock goes with the last descriptor of the open file
    locks_.erase(held);
  }

 private:
  struct Held {
    pid_t owner;  // the process that wrote it
    int fd;       // open with the write lock on it
  };

  static void removeAllAtExit() {
    HeldLocks& self = instance();
    const std::lock_guard lock(self.mutex_);
    for (const auto& [path, held] : self.locks_) {
      if (held.owner == ::getpid()) ::unlink(path.c_str());
    }
    self.locks_.clear();
  }

  std::mutex mutex_;
  std::map<std::string, Held> locks_;
  bool exitHandlerSet_ = false;
};

// Lock files go to the first lock directory this user may write to; without one the port
// is guarded by the exclusive flag alone.
const char* writableLockDirectory() {
  for (const char* candidate : lockDirectories()) {
    if (::access(candidate, W_OK) == 0) return candidate;
  }
  return nullptr;
}

enum class Created { Yes, Exists, Failed };

// Creates the lock file at `path` whole: written and write-locked under a temporary name of
// random letters (mkostemp: nothing planted in the shared lock directory can take its place),
// then linked to its name, so that nobody ever sees it empty or without its lock. On Yes, `fd`
// is the file's descriptor, holding the lock.
Created createLockFile(const std::string& directory, const std::string& path, int& fd) {
  std::string temporary = directory + "/.tk4d9p-lock-XXXXXX";
  fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Created::Failed;
  char text[32];
  const int size = std::snprintf(text, sizeof text, "%10d\n%.*s\n", static_cast<int>(::getpid()),
                                 static_cast<int>(kOwnLockMark.size()), kOwnLockMark.data());
  Created result = Created::Failed;
  if (takeWriteLock(fd) && ::write(fd, text, static_cast<size_t>(size)) == size &&
      ::fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) == 0) {
    if (::link(temporary.c_str(), path.c_str()) == 0) {
      result = Created::Yes;
    } else if (errno == EEXIST) {
      result = Created::Exists;
    }
  }
  ::unlink(temporary.c_str());
  if (result != Created::Yes) {
    ::close(fd);
    fd = -1;
  }
  return result;
}

// Removes the stale lock file `stale` of our own user, if it is still the file that was
// read: taking its write lock first, so that two programs that found it stale together never
// remove the lock that one of them made in its place.
bool removeStale(const LockFile& stale) {
  const int fd = ::open(stale.path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // gone meanwhile: try again
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  if (takeWriteLock(fd) && ::fstat(fd, &opened) == 0 && ::lstat(stale.path.c_str(), &named) == 0 &&
      opened.st_dev == stale.device && opened.st_ino == stale.inode &&
      named.st_dev == stale.device && named.st_ino == stale.inode) {
    removed = ::unlink(stale.path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace

PortLock::Result PortLock::acquire(const std::string& systemPath, LockFile& holder) {
  ignoredStale_.reset();
  const char* directory = writableLockDirectory();
  if (directory == nullptr) return Result::Unguarded;
  const std::string path = std::string(directory) + "/" + lockFileName(systemPath);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = -1;
    switch (createLockFile(directory, path, fd)) {
      case Created::Yes:
        path_ = path;
        HeldLocks::instance().add(path_, fd);
        return Result::Locked;
      case Created::Failed:
        return Result::Unguarded;
      case Created::Exists:
        break;
    }
    const std::optional<LockFile> found = readLockFile(path, systemPath);
    if (!found) continue;  // removed meanwhile
    if (found->held()) {
      holder = *found;
      return Result::Held;
    }
    // Ours and stale: removed, then made again. When it cannot be removed (someone took it
    // meanwhile), the next round reads it again.
    if (found->uid == ::geteuid()) {
      (void)removeStale(*found);
      continue;
    }
    ignoredStale_ = found;
    return Result::Unguarded;
  }
  // A lock file that keeps coming back stale: read it once more for the message.
  const std::optional<LockFile> last = readLockFile(path, systemPath);
  if (last && last->held()) {
    holder = *last;
    return Result::Held;
  }
  return Result::Unguarded;
}

void PortLock::release() noexcept {
  if (path_.empty()) return;
  HeldLocks::instance().remove(path_);
  path_.clear();
}

std::optional<LockFile> ignoredStaleLock(const std::string& systemPath) {
  std::optional<LockFile> lock = findLockFile(systemPath);
  if (!lock || lock->held() || lock->uid == ::geteuid()) return std::nullopt;
  return lock;
}

}  // namespace portlock
