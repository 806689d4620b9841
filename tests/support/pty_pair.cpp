#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "lib/portlock/lock_files.h"

namespace support {

PtyPair::PtyPair() {
  // A lock file that holds a number (a serial program has it) would keep the code under test
  // off the port: the master of such a pair is kept while the next is made, so that the
  // system hands out another number, and closed at the end.
  std::vector<int> named;
  const auto closeNamed = [&named] {
    for (const int fd : named) ::close(fd);
  };
  std::array<char, 128> name{};
  for (;;) {
    if (::openpty(&master_, &slave_, name.data(), nullptr, nullptr) != 0) {
      closeNamed();
      throw std::runtime_error("cannot open a pseudo-terminal pair");
    }
    if (!portlock::lockHolds(name.data())) break;
    ::close(slave_);
    named.push_back(master_);
  }
  closeNamed();
  path_ = name.data();
  termios raw{};
  if (::tcgetattr(slave_, &raw) != 0 ||
      (::cfmakeraw(&raw), ::tcsetattr(slave_, TCSANOW, &raw)) != 0 ||
      ::fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(slave_, F_SETFD, FD_CLOEXEC) != 0) {
    ::close(master_);
    ::close(slave_);
    throw std::runtime_error("cannot set up " + path_);
  }
}

PtyPair::~PtyPair() {
  ::close(master_);
  ::close(slave_);
}

void PtyPair::setMasterNonBlocking() {
  const int flags = ::fcntl(master_, F_GETFL);
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot make the master of " + path_ + " non-blocking");
  }
}

void PtyPair::stallSlaveOutput(bool stalled) { ::tcflow(slave_, stalled ? TCOOFF : TCOON); }

}  // namespace support
