#include <cerrno>

#include "lib/port/terminal_system.h"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <termios.h>
#endif

namespace vz {

namespace {

// What cfmakeraw does, plus 8N1, no flow control, receiver on, modem lines ignored.
template <class Termios>
void makeRaw8N1(Termios& t) {
  t.c_iflag &= ~static_cast<decltype(t.c_iflag)>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                 ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<decltype(t.c_oflag)>(OPOST);
  t.c_lflag &= ~static_cast<decltype(t.c_lflag)>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<decltype(t.c_cflag)>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

LineSettings failure() {
  if (errno == ENOTTY) return LineSettings::NotATerminal;
  if (errno == EINVAL) return LineSettings::RateRefused;
  return LineSettings::Failed;
}

}  // namespace

#if defined(__linux__)

// termios2 takes the rate as a number (BOTHER), so every rate the driver supports works, not
// only the ones with a B constant.
LineSettings setLineSettings(int fd, uint32_t baud) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return failure();
  makeRaw8N1(t);
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  if (::ioctl(fd, TCSETS2, &t) != 0) return failure();
  return LineSettings::Ok;
}

#else

// The BSDs and macOS take the rate as a number in speed_t.
LineSettings setLineSettings(int fd, uint32_t baud) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return failure();
  makeRaw8N1(t);
  if (::cfsetspeed(&t, static_cast<speed_t>(baud)) != 0) return LineSettings::RateRefused;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return failure();
  return LineSettings::Ok;
}

#endif

}  // namespace vz
