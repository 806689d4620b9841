#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "lib/portlock/lock_files.h"

namespace portlock {

namespace {

// The most of a lock file that is read.
constexpr size_t kReadAtMost = 32;

bool processRuns(int64_t pid) {
  // Zero and negative pids would address process groups in kill, and a larger value would not
  // survive the cast to pid_t.
  if (pid <= 0 || pid > INT32_MAX) return false;
  // Signal 0 delivers nothing and only tests for existence; EPERM means that the process exists
  // but may not be signalled by this user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The pid on the first line (ASCII, after optional blanks, as UUCP and Qt write it) and
// whether the second line is our mark.
void parse(std::string_view text, LockFile& lock) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return;
  int64_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), pid);
  if (ec == std::errc{} && pid > 0) lock.pid = pid;
  // For "  1234\ntk4d9p\n" the pid is 1234 and `rest` starts at the first newline. Without digits
  // `end` stays at the offending character, so the mark is not looked for.
  std::string_view rest(end, static_cast<size_t>(text.data() + text.size() - end));
  if (rest.empty() || rest.front() != '\n') return;
  rest.remove_prefix(1);
  lock.ownStyle = rest.substr(0, rest.find('\n')) == kOwnLockMark;
}

// Whether the user `uid` is in the group `gid`, by the user database (its own group, or one
// that lists it).
bool inGroup(uint32_t uid, gid_t gid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> scratch(size_t{16} * 1024);
  if (::getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  if (found->pw_gid == gid) return true;
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 4; ++attempt) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return std::find(groups.begin(), groups.end(), gid) != groups.end();
    }
    groups.resize(static_cast<size_t>(count) > groups.size() ? static_cast<size_t>(count)
                                                             : groups.size() * 2);
  }
  return false;
}

// Whether the user `uid` could open the device node `device` for reading and writing, as a
// serial program does, by its owner, group and mode (the first of the three that applies to
// the user decides, as for the system's own check). Root may open any.
bool userMayOpen(uint32_t uid, const struct stat& device) {
  if (uid == 0) return true;
  if (uid == device.st_uid) return (device.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR);
  if (inGroup(uid, device.st_gid)) {
    return (device.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  }
  return (device.st_mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH);
}

LockFile::Verdict verdictOf(const LockFile& lock, int fd, const std::string& devicePath) {
  if (lock.pid == 0) return LockFile::Verdict::NoProcess;
  if (!processRuns(lock.pid)) return LockFile::Verdict::ProcessGone;
  if (lock.uid != 0) {
    const std::optional<ProcessUsers> users = processUsers(lock.pid);
    if (!users || (users->real != lock.uid && users->effective != lock.uid)) {
      return LockFile::Verdict::ForeignProcess;
    }
  }
  // Another user's lock of a port that user could not open guards nothing of theirs: it would
  // only lock us out of our own terminal. Our own lock counts (we can open what we locked).
  struct stat device {};
  if (lock.uid != ::geteuid() && ::stat(devicePath.c_str(), &device) == 0 &&
      !userMayOpen(lock.uid, device)) {
    return LockFile::Verdict::OwnerMayNotOpen;
  }
  // Ours counts while a write lock is on it, taken by the process it names where the system
  // lets us see whose it is (writeLockHeldBy).
  if (lock.ownStyle &&
      (!writeLockTaken(fd) || writeLockHeldBy(lock.pid, lock.device, lock.inode) == false)) {
    return LockFile::Verdict::LockFree;
  }
  return LockFile::Verdict::Held;
}

}  // namespace

std::string lockFileName(std::string_view devicePath) {
  constexpr std::string_view kDev = "/dev/";
  std::string name(devicePath.substr(0, kDev.size()) == kDev ? devicePath.substr(kDev.size())
                                                             : devicePath);
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

std::optional<LockFile> readLockFile(const std::string& path, const std::string& devicePath) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  LockFile lock;
  lock.path = path;
  lock.uid = info.st_uid;
  lock.device = info.st_dev;
  lock.inode = info.st_ino;
  if (!S_ISREG(info.st_mode)) return lock;  // names no process
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return lock;
  struct stat opened {};
  // Only the start is read, however large the file: a pid padded to ten places and our mark
  // take 18 bytes.
  char text[kReadAtMost] = {};
  ssize_t n = -1;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
    lock.uid = opened.st_uid;
    lock.device = opened.st_dev;
    lock.inode = opened.st_ino;
    n = ::read(fd, text, sizeof text);
  }
  if (n > 0) parse(std::string_view(text, static_cast<size_t>(n)), lock);
  lock.verdict = verdictOf(lock, fd, devicePath);
  ::close(fd);
  return lock;
}

std::optional<LockFile> findLockFile(std::string_view devicePath) {
  const std::string name = lockFileName(devicePath);
  for (const char* directory : lockDirectories()) {
    if (std::optional<LockFile> lock =
            readLockFile(std::string(directory) + "/" + name, std::string(devicePath))) {
      return lock;
    }
  }
  return std::nullopt;
}

bool lockHolds(std::string_view devicePath) {
  const std::string name = lockFileName(devicePath);
  for (const char* directory : lockDirectories()) {
    const std::optional<LockFile> lock =
        readLockFile(std::string(directory) + "/" + name, std::string(devicePath));
    if (lock && lock->held()) return true;
  }
  return false;
}

std::string userName(uint32_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> scratch(size_t{16} * 1024);
  // A missing entry also returns 0, with `found` left null. The name points into `scratch`, so it
  // is copied out on return.
  if (::getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace portlock
