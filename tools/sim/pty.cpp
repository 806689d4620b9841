#include "tools/sim/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/portlock/lock_files.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Before unplugging, the client gets this long to read the last reply.
constexpr milliseconds kDrainBudget{200};
constexpr milliseconds kDrainCheck{2};
constexpr milliseconds kDrainSettle{20};
// The most terminals in a row that lock files hold which are skipped before giving up: each
// one skipped is kept (and so taken from everybody) until the port is found. Only lock files
// of this user's and root's, or of users who may open our terminals, hold one
// (lib/portlock/lock_files.h), so nobody else can make us skip any.
constexpr size_t kMostSkipped = 32;

std::runtime_error stepFailed(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Pty Pty::open() {
  return open([](const std::string& name) { return portlock::lockHolds(name); });
}

Pty Pty::open(const std::function<bool(const std::string& name)>& held) {
  // The system hands out the lowest free number, and a lock file that holds that number (a
  // serial program has it) would keep every client off the port: the master of such a
  // pseudo-terminal is kept while the next is made, so that the number is not handed out
  // again, and all are closed at the end, up to kMostSkipped of them. A stale lock file
  // (lib/portlock/lock_files.h) is no reason to skip: the tool ignores it too.
  std::vector<UniqueFd> skipped;
  std::string first;
  for (;;) {
    Pty pty = openAny();
    if (!held(pty.name())) return pty;
    if (skipped.size() == kMostSkipped) {
      throw std::runtime_error("cannot find a pseudo-terminal that no lock file holds: " +
                               std::to_string(kMostSkipped + 1) +
                               " made one after another were held, from " + first + " to " +
                               pty.name());
    }
    if (first.empty()) first = pty.name();
    skipped.push_back(std::move(pty.master_));
  }
}

Pty Pty::openAny() {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) throw stepFailed("cannot create a pseudo-terminal");
  char name[128];
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      ::ptsname_r(master.get(), name, sizeof name) != 0) {
    throw stepFailed("cannot set up the pseudo-terminal");
  }
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios raw{};
  if (slave.get() < 0 || ::tcgetattr(slave.get(), &raw) != 0) {
    throw stepFailed(std::string("cannot open ") + name);
  }
  // Raw from the start, so nothing a client sends is echoed or altered before it sets its
  // own mode.
  ::cfmakeraw(&raw);
  if (::tcsetattr(slave.get(), TCSANOW, &raw) != 0 ||
      ::fcntl(master.get(), F_SETFL, O_NONBLOCK) != 0) {
    throw stepFailed(std::string("cannot configure ") + name);
  }
  return Pty(std::move(master), std::move(slave), name);
}

void Pty::drain() const {
  // The pty moves written bytes to the client's side a moment later, so "nothing unread"
  // counts only once they were seen there, or after kDrainSettle.
  const Clock::time_point start = Clock::now();
  bool seen = false;
  int unread = 0;
  while (Clock::now() < start + kDrainBudget && ::ioctl(slave(), FIONREAD, &unread) == 0) {
    if (unread > 0) {
      seen = true;
    } else if (seen || Clock::now() >= start + kDrainSettle) {
      break;
    }
    std::this_thread::sleep_for(kDrainCheck);
  }
}

}  // namespace sim
