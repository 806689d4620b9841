// The serial transport on POSIX systems: the port opened, locked and configured with the
// system's own calls, the bytes written and read straight on its descriptor (write, poll,
// read) with deadlines.
//
// Two guards keep other programs off an open port: TIOCEXCL on the descriptor, and a lock
// file in the UUCP style ("LCK..<name>" holding the owner's pid) that serial programs
// (minicom, picocom, ...) honour and that also stops a program run by root, which TIOCEXCL
// does not. A lock file is removed when its transport is destroyed, and at process exit for
// the transports that are never destroyed.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/portreg/port_registry.h"
#include "lib/vz/line_settings_posix.h"
#include "lib/vz/transport.h"
#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace vz {

namespace {

int remainingMillis(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

std::string systemError(int error) { return systemErrorText(error); }

// What opening `path` opens: a bare name ("ttyUSB0") is taken from /dev, anything that starts
// with "/", "./" or "../" is a path.
std::string pathToOpen(const std::string& path) {
  const bool relative = path.rfind("./", 0) == 0 || path.rfind("../", 0) == 0;
  return !path.empty() && (path.front() == '/' || relative) ? path : "/dev/" + path;
}

// `path` with every link resolved; empty when that fails.
std::string resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// Whether `path` names an entry of the directory where simulators publish their ports.
bool inSimulatorDirectory(const std::string& path) {
  const std::optional<std::string> directory = portreg::simulatorPortDirectory(false);
  if (!directory) return false;
  const size_t slash = path.rfind('/');
  const std::string parent =
      resolvedPath(slash == std::string::npos ? "." : path.substr(0, slash + 1));
  return !parent.empty() && parent == resolvedPath(*directory);
}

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

// ---- Lock files ----------------------------------------------------------------------------

// Lock files go to the first of portreg::kLockDirectories this user may write to. Without
// one the port is guarded by TIOCEXCL alone.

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

class PortLock {
 public:
  enum class Result { Locked, Held, Unguarded };

  PortLock() = default;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  ~PortLock() { release(); }

  // Takes the lock file of the device node `systemPath`. A lock of our own user whose
  // process is gone is stale and taken over; another user's lock is never removed (not even
  // where we may, as root), and a lock that cannot be read is left alone. When the result
  // is Held, `holder` says whose lock it is.
  Result acquire(const std::string& systemPath, LockHolder& holder) {
    const char* directory = nullptr;
    for (const char* candidate : portreg::kLockDirectories) {
      if (::access(candidate, W_OK) == 0) {
        directory = candidate;
        break;
      }
    }
    if (directory == nullptr) return Result::Unguarded;
    const std::string path = std::string(directory) + "/" + portreg::lockFileName(systemPath);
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

  void release() noexcept {
    if (path_.empty()) return;
    HeldLocks::instance().remove(path_);
    path_.clear();
  }

 private:
  std::string path_;
};

// ---- The transport -------------------------------------------------------------------------

class PosixTransport final : public Transport {
 public:
  PosixTransport() = default;
  ~PosixTransport() override { close(); }

  void open(const std::string& path, uint32_t baud, const SerialContext& c);

  Io write(std::span<const uint8_t> bytes, Clock::time_point deadline) override;
  Io read(std::span<uint8_t> into, size_t& got, Clock::time_point deadline) override;
  void discardInput() override;
  void discardOutput() override;

 private:
  enum class Wait { Ready, TimedOut, HungUp, Failed };

  Wait waitFor(short events, Clock::time_point deadline) const;
  void requestLowLatency() const;
  // Gives the port back as it was found: its settings, not exclusive (a program that keeps
  // the other end open, as the simulator does, would otherwise keep it exclusive for good),
  // closed, then unlocked.
  void close() noexcept;

  int fd_ = -1;  // the open port's descriptor (non-blocking), else -1
  termios original_{};
  bool restoreOriginal_ = false;
  PortLock lock_;
  bool hungUp_ = false;  // poll saw a hang-up: what is still there is read, then it is lost
  bool lost_ = false;
};

// Waits until the descriptor is ready for `events`, the deadline passes, or the port hangs up
// (the cable or the device is gone). HungUp may come with readable bytes still there.
PosixTransport::Wait PosixTransport::waitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    const int left = remainingMillis(deadline);
    if (left == 0) return Wait::TimedOut;
    pollfd pfd{fd_, events, 0};
    const int rc = ::poll(&pfd, 1, left);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    if (rc == 0) continue;  // the deadline check above decides
    if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Wait::HungUp;
    if ((pfd.revents & events) != 0) return Wait::Ready;
  }
}

Transport::Io PosixTransport::write(std::span<const uint8_t> bytes, Clock::time_point deadline) {
  if (lost_) return Io::Lost;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      lost_ = true;
      return Io::Lost;
    }
    switch (waitFor(POLLOUT, deadline)) {  // the output queue is full
      case Wait::Ready:
        break;
      case Wait::TimedOut:
        return Io::TimedOut;
      case Wait::HungUp:
      case Wait::Failed:
        lost_ = true;
        return Io::Lost;
    }
  }
  return Io::Ok;
}

Transport::Io PosixTransport::read(std::span<uint8_t> into, size_t& got,
                                   Clock::time_point deadline) {
  got = 0;
  if (lost_) return Io::Lost;
  for (;;) {
    // Waits first: a reply is never there the moment the request has gone out. The port is
    // non-blocking with VMIN = VTIME = 0, so a read with nothing to read returns 0 or EAGAIN.
    bool readable = false;
    if (!hungUp_) {
      switch (waitFor(POLLIN, deadline)) {
        case Wait::Ready:
          readable = true;
          break;
        case Wait::TimedOut:
          return Io::TimedOut;
        case Wait::HungUp:
          hungUp_ = true;  // take what is still there, then report the port lost
          break;
        case Wait::Failed:
          lost_ = true;
          return Io::Lost;
      }
    }
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n > 0) {
      got = static_cast<size_t>(n);
      return Io::Ok;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing from a port that poll called readable (or hung up) is an end of file.
    if (hungUp_ || (n == 0 && readable) || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      lost_ = true;
      return Io::Lost;
    }
  }
}

void PosixTransport::discardInput() {
  if (::tcflush(fd_, TCIFLUSH) != 0) lost_ = true;  // the next write reports it
}

void PosixTransport::discardOutput() { (void)::tcflush(fd_, TCOFLUSH); }

void PosixTransport::close() noexcept {
  if (fd_ >= 0) {
    if (restoreOriginal_) (void)::tcsetattr(fd_, TCSANOW, &original_);
    (void)::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
  }
  lock_.release();
}

void PosixTransport::open(const std::string& path, uint32_t baud, const SerialContext& c) {
  // Before anything is opened: the path, in whatever form, must lead to a character device
  // (stat follows what realpath cannot name, such as /proc/self/fd/0 on a pipe), and a
  // simulator's published link to a terminal of this user: the simulator may have died and
  // another user's pseudo-terminal taken its number.
  const std::string given = pathToOpen(path);
  struct stat info {};
  if (::stat(given.c_str(), &info) != 0) raiseSerialFailure(SerialFailure::NoSuchPort, c);
  if (!S_ISCHR(info.st_mode)) raiseSerialFailure(SerialFailure::NotASerialPort, c);
  // The device node with links resolved, so that the lock file and the exclusive open guard
  // one port however it is named.
  const std::string systemPath = resolvedPath(given);
  if (systemPath.empty()) raiseSerialFailure(SerialFailure::NoSuchPort, c);
  const bool simulatorLink = inSimulatorDirectory(given);
  if (simulatorLink && info.st_uid != ::getuid()) {
    raiseSerialFailure(SerialFailure::ForeignSimPort, c);
  }
  if (baud == 0 || baud > static_cast<uint32_t>(INT32_MAX)) {
    raiseSerialFailure(SerialFailure::RateNotSupported, c);
  }
  LockHolder holder;
  if (lock_.acquire(systemPath, holder) == PortLock::Result::Held) {
    // Another device object of this process is named as before; anyone else by its lock.
    if (holder.pid == ::getpid()) raiseSerialFailure(SerialFailure::PortInUse, c);
    raisePortLocked(c, holder);
  }
  do {
    fd_ = ::open(systemPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    const int error = errno;
    close();
    switch (error) {
      case ENOENT:
      case ENODEV:
      case ENXIO:
        raiseSerialFailure(SerialFailure::NoSuchPort, c);
      case EACCES:
      case EPERM:
      case EBUSY:
        // The system may say the same for "no right to open" and "someone else has it".
        if (::access(systemPath.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
          raiseSerialFailure(SerialFailure::PermissionDenied, c, owningGroup(systemPath));
        }
        raiseSerialFailure(SerialFailure::PortInUse, c);
      default:
        raiseSerialFailure(SerialFailure::OpenFailed, c, systemError(error));
    }
  }
  // The same checks on what was opened, which no rename in between can change: nothing is
  // ever written to a descriptor that is not a terminal (/dev/null, /dev/zero, ...), or to
  // another user's terminal behind a simulator's link.
  struct stat opened {};
  if (::isatty(fd_) != 1 || ::fstat(fd_, &opened) != 0) {
    close();
    raiseSerialFailure(SerialFailure::NotASerialPort, c);
  }
  if (simulatorLink && opened.st_uid != ::getuid()) {
    close();
    raiseSerialFailure(SerialFailure::ForeignSimPort, c);
  }
  if (::ioctl(fd_, TIOCEXCL) != 0) {
    const int error = errno;
    close();
    raiseSerialFailure(SerialFailure::OpenFailed, c, systemError(error));
  }
  restoreOriginal_ = ::tcgetattr(fd_, &original_) == 0;
  switch (setLineSettings(fd_, baud)) {
    case LineSettings::Ok:
      break;
    case LineSettings::RateRefused:
      close();
      raiseSerialFailure(SerialFailure::RateNotSupported, c);
    case LineSettings::NotATerminal:
      close();
      raiseSerialFailure(SerialFailure::NotASerialPort, c);
    case LineSettings::Failed: {
      const int error = errno;
      close();
      raiseSerialFailure(SerialFailure::OpenFailed, c, systemError(error));
    }
  }
  requestLowLatency();
}

// Asks a USB serial driver to hand received bytes to the reader at once instead of batching
// them for up to 16 ms (the FTDI latency timer), which would eat most of the handshake margin
// and slow every call. Best effort: ports that do not support it (pseudo-terminals, many
// drivers) are left as they are.
void PosixTransport::requestLowLatency() const {
#if defined(__linux__)
  struct serial_struct info {};
  if (::ioctl(fd_, TIOCGSERIAL, &info) == 0 && (info.flags & ASYNC_LOW_LATENCY) == 0) {
    info.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd_, TIOCSSERIAL, &info);
  }
#endif
}

}  // namespace

std::unique_ptr<Transport> openSerialTransport(const std::string& path, uint32_t baud,
                                               const SerialContext& context) {
  auto transport = std::make_unique<PosixTransport>();
  transport->open(path, baud, context);
  return transport;
}

}  // namespace vz
