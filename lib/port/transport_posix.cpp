// The transport over a terminal on POSIX systems: the port opened, locked and configured with
// the system's own calls, the bytes written and read straight on its descriptor (write, poll,
// read) with deadlines. A serial port is opened with no rules beyond these; another kind of
// port brings its own (TerminalRules, transport_posix.h).
//
// Two guards keep other programs off an open port: TIOCEXCL on the descriptor, and a lock
// file (lib/portlock/port_lock.h).
#include "lib/port/transport_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "lib/port/serial_platform.h"
#include "lib/port/terminal_system.h"
#include "lib/port/transport.h"
#include "lib/portlock/port_lock.h"

namespace vz::posix {

std::string pathToOpen(const std::string& path) {
  const bool relative = path.rfind("./", 0) == 0 || path.rfind("../", 0) == 0;
  return !path.empty() && (path.front() == '/' || relative) ? path : "/dev/" + path;
}

std::string resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

std::optional<SerialFailure> TerminalRules::ownerFailure(uid_t /*owner*/) const {
  return std::nullopt;
}

bool TerminalRules::retriesOpen(int /*error*/, Clock::duration /*triedFor*/) const { return false; }

std::chrono::microseconds TerminalRules::retryPause() const { return {}; }

namespace {

int remainingMillis(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

// The device numbers of the terminals that are never a module's port, whatever path leads to
// them: the process's own terminals (its controlling terminal, and any terminal on its standard
// descriptors: opening one would set the user's shell exclusive, change its settings and write
// frames into it), /dev/tty (which opens the controlling terminal, whichever it is) and the
// pseudo-terminal multiplexer (/dev/ptmx, /dev/pts/ptmx: opening it makes a new
// pseudo-terminal with nothing behind it). Asked anew at every open: a process may gain or lose
// its terminal.
bool isOwnTerminalOrMultiplexer(dev_t device) {
  struct stat info {};
  for (const char* node : {"/dev/tty", "/dev/ptmx", "/dev/pts/ptmx"}) {
    if (::stat(node, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device) return true;
  }
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && ::isatty(fd) == 1 &&
        info.st_rdev == device) {
      return true;
    }
  }
  // Opening /dev/tty reads nothing and writes nothing; without a controlling terminal it fails.
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty < 0) return false;
  const bool controlling = ::fstat(tty, &info) == 0 && info.st_rdev == device;
  ::close(tty);
  return controlling;
}

// ---- The transport -------------------------------------------------------------------------

class PosixTransport final : public Transport {
 public:
  PosixTransport() = default;
  ~PosixTransport() override { close(); }

  // Opens `path` at `baud` with `rules`, or raises with `c` (see openTerminal).
  void open(const std::string& path, uint32_t baud, const SerialContext& c,
            const TerminalRules& rules);

  uint32_t baud() const override { return baud_; }
  Io write(std::span<const uint8_t> bytes, Clock::time_point deadline) override;
  Io read(std::span<uint8_t> into, size_t& got, Clock::time_point deadline) override;
  void discardInput() override;
  void discardOutput() override;

 private:
  enum class Wait { Ready, TimedOut, HungUp, Failed };

  // The steps of open, in their order; each raises (after closing what is open) on failure.
  // checkPath returns the device node with every link resolved, so that the lock file and
  // the exclusive open guard one port however it is named.
  static std::string checkPath(const std::string& path, const SerialContext& c,
                               const TerminalRules& rules);
  void takeLock(const std::string& systemPath, const SerialContext& c);
  void openDevice(const std::string& systemPath, const SerialContext& c,
                  const TerminalRules& rules);
  void checkOpened(const SerialContext& c, const TerminalRules& rules);
  void claimExclusive(const SerialContext& c);
  void applyLineSettings(uint32_t baud, const SerialContext& c);
  [[noreturn]] void fail(SerialFailure failure, const SerialContext& c,
                         const std::string& detail = {});

  Wait waitFor(short events, Clock::time_point deadline) const;
  // Gives the port back as it was found: its settings, not exclusive (a program that keeps
  // the other end open, as a pseudo-terminal's master may, would otherwise keep it exclusive
  // for good), closed, then unlocked.
  void close() noexcept;

  int fd_ = -1;  // the open port's descriptor (non-blocking), else -1
  uint32_t baud_ = 0;
  termios original_{};
  bool restoreOriginal_ = false;
  portlock::PortLock lock_;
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

void PosixTransport::open(const std::string& path, uint32_t baud, const SerialContext& c,
                          const TerminalRules& rules) {
  const std::string systemPath = checkPath(path, c, rules);
  if (baud == 0 || baud > static_cast<uint32_t>(INT32_MAX)) {
    raiseSerialFailure(SerialFailure::RateNotSupported, c);
  }
  takeLock(systemPath, c);
  openDevice(systemPath, c, rules);
  checkOpened(c, rules);
  claimExclusive(c);
  applyLineSettings(baud, c);
  requestLowLatency(fd_);
  baud_ = baud;
}

void PosixTransport::fail(SerialFailure failure, const SerialContext& c,
                          const std::string& detail) {
  close();
  raiseSerialFailure(failure, c, detail);
}

// A pseudo-terminal of another user is the end of their terminal window or of a program of
// theirs (one that plays a module, given a name like a serial port's): it is never opened,
// whatever path leads to it.
void refuseForeignPseudoTerminal(const struct stat& terminal, const SerialContext& c) {
  if (isPseudoTerminalSlave(terminal.st_rdev) && terminal.st_uid != ::getuid()) {
    raiseSerialFailure(SerialFailure::ForeignTerminal, c, portlock::userName(terminal.st_uid));
  }
}

// Before anything is opened: the path, in whatever form, must lead to a character device
// (stat follows what realpath cannot name, such as /proc/self/fd/0 on a pipe) that is not the
// process's own terminal or the pseudo-terminal multiplexer, and whose owner the rules accept.
std::string PosixTransport::checkPath(const std::string& path, const SerialContext& c,
                                      const TerminalRules& rules) {
  const std::string given = pathToOpen(path);
  struct stat info {};
  if (::stat(given.c_str(), &info) != 0) raiseSerialFailure(SerialFailure::NoSuchPort, c);
  if (!S_ISCHR(info.st_mode) || isOwnTerminalOrMultiplexer(info.st_rdev)) {
    raiseSerialFailure(SerialFailure::NotASerialPort, c);
  }
  const std::string systemPath = resolvedPath(given);
  if (systemPath.empty()) raiseSerialFailure(SerialFailure::NoSuchPort, c);
  if (const auto refused = rules.ownerFailure(info.st_uid)) raiseSerialFailure(*refused, c);
  refuseForeignPseudoTerminal(info, c);
  return systemPath;
}

void PosixTransport::takeLock(const std::string& systemPath, const SerialContext& c) {
  portlock::LockFile held;
  if (lock_.acquire(systemPath, held) != portlock::PortLock::Result::Held) return;
  // Another device object of this process is named as before; anyone else by its lock.
  if (held.pid == ::getpid()) raiseSerialFailure(SerialFailure::PortInUse, c);
  raisePortLocked(c,
                  LockHolder{held.path, held.pid, held.uid, portlock::userName(held.uid), false});
}

void PosixTransport::openDevice(const std::string& systemPath, const SerialContext& c,
                                const TerminalRules& rules) {
  const Clock::time_point firstTry = Clock::now();
  int error = 0;
  for (;;) {
    fd_ = ::open(systemPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) return;
    error = errno;
    if (error == EINTR) continue;
    if (!rules.retriesOpen(error, Clock::now() - firstTry)) break;
    std::this_thread::sleep_for(rules.retryPause());
  }
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      fail(SerialFailure::NoSuchPort, c);
    case EACCES:
    case EPERM:
    case EBUSY:
      // The system may say the same for "no right to open" and "someone else has it".
      if (::access(systemPath.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
        fail(SerialFailure::PermissionDenied, c, portOwnership(systemPath));
      }
      fail(SerialFailure::PortInUse, c);
    default:
      fail(SerialFailure::OpenFailed, c, systemErrorText(error));
  }
}

// The checks of checkPath again on what was opened, which no rename in between can change:
// nothing is ever written to a descriptor that is not a terminal (/dev/null, /dev/zero, ...),
// to the process's own terminal, to a pseudo-terminal's master side, to a terminal whose
// owner the rules refuse, to another user's pseudo-terminal or to a session's terminal.
void PosixTransport::checkOpened(const SerialContext& c, const TerminalRules& rules) {
  struct stat opened {};
  if (::isatty(fd_) != 1 || ::fstat(fd_, &opened) != 0 ||
      isOwnTerminalOrMultiplexer(opened.st_rdev) || isPseudoTerminalMaster(fd_)) {
    fail(SerialFailure::NotASerialPort, c);
  }
  if (const auto refused = rules.ownerFailure(opened.st_uid)) fail(*refused, c);
  if (isPseudoTerminalSlave(opened.st_rdev) && opened.st_uid != ::getuid()) {
    fail(SerialFailure::ForeignTerminal, c, portlock::userName(opened.st_uid));
  }
  // A terminal that is some session's controlling terminal (a shell's, a getty's) is in use:
  // a module's port never is. So a simulator's number that the user's next shell got, or a
  // serial console, gets no frame written into it.
  if (isControllingTerminal(opened.st_rdev)) fail(SerialFailure::PortInUse, c);
}

void PosixTransport::claimExclusive(const SerialContext& c) {
  if (::ioctl(fd_, TIOCEXCL) != 0) {
    const int error = errno;
    fail(SerialFailure::OpenFailed, c, systemErrorText(error));
  }
}

// The port is open and is a terminal: whatever its driver does with the settings at this rate
// (EINVAL for a rate it cannot make, EIO and others from some USB adapters' drivers) is this
// rate's failure, not the port's, and a probe goes on at the next rate.
void PosixTransport::applyLineSettings(uint32_t baud, const SerialContext& c) {
  restoreOriginal_ = ::tcgetattr(fd_, &original_) == 0;
  switch (setLineSettings(fd_, baud)) {
    case LineSettings::Ok:
      return;
    case LineSettings::RateRefused:
      fail(SerialFailure::RateNotSupported, c);
    case LineSettings::NotATerminal:
    case LineSettings::Failed: {
      const int error = errno;
      fail(SerialFailure::RateNotSupported, c, systemErrorText(error));
    }
  }
}

}  // namespace

std::unique_ptr<Transport> openTerminal(const std::string& path, uint32_t baud,
                                        const SerialContext& context, const TerminalRules& rules) {
  auto transport = std::make_unique<PosixTransport>();
  transport->open(path, baud, context, rules);
  return transport;
}

}  // namespace vz::posix

namespace vz {

std::unique_ptr<Transport> openSerialTransport(const std::string& path, uint32_t baud,
                                               const SerialContext& context) {
  return posix::openTerminal(path, baud, context, posix::TerminalRules{});
}

}  // namespace vz
