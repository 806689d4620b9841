// Linux: /run/lock by the Filesystem Hierarchy Standard, and /var/lock, which is a link to it
// on current systems and a directory of its own on old ones; a process's users from
// /proc/<pid>/status; the write lock an open file description lock (Linux since 3.15), the
// locks a process holds from /proc/<pid>/fdinfo.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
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

namespace {

struct flock wholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however long the file grows
  return lock;
}

}  // namespace

bool takeWriteLock(int fd) {
  struct flock lock = wholeFile(F_WRLCK);
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Asked as for a read lock: only a write lock stands in its way.
bool writeLockTaken(int fd) {
  struct flock probe = wholeFile(F_RDLCK);
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
}

std::optional<bool> writeLockHeldBy(int64_t pid, uint64_t device, uint64_t inode) {
  if (pid <= 0) return false;
  // Each descriptor's fdinfo lists the locks of its open file, as /proc/locks does:
  // "lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:10953380 0 EOF". Only the process's own user
  // and root may read them.
  const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo";
  struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(fdinfo.c_str()));
  if (!dir) return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
  char file[64];
  std::snprintf(file, sizeof file, " %02x:%02x:%llu ", ::major(static_cast<dev_t>(device)),
                ::minor(static_cast<dev_t>(device)), static_cast<unsigned long long>(inode));
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream info(fdinfo + "/" + entry->d_name);
    std::string line;
    while (std::getline(info, line)) {
      if (line.rfind("lock:", 0) == 0 && line.find(" OFDLCK ") != std::string::npos &&
          line.find(" WRITE ") != std::string::npos && line.find(file) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace portlock
