// Linux: termios2 for the line settings, so that any rate works; the USB serial drivers'
// low-latency flag; the pseudo-terminal number that only a master has. A file of its own
// because Linux's termios2 header (<asm/termbits.h>) and <termios.h> declare the same names
// differently.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "lib/port/terminal_system.h"

namespace vz {

namespace {

// What cfmakeraw does, plus 8N1, no flow control, receiver on, modem lines ignored.
void makeRaw8N1(termios2& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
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

// A USB serial driver batches received bytes for up to 16 ms (the FTDI latency timer) unless
// asked for low latency, which would eat most of the handshake margin and slow every call.
// Best effort: ports that do not support it (pseudo-terminals, many drivers) stay as they are.
void requestLowLatency(int fd) {
  struct serial_struct info {};
  if (::ioctl(fd, TIOCGSERIAL, &info) == 0 && (info.flags & ASYNC_LOW_LATENCY) == 0) {
    info.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &info);
  }
}

bool isPseudoTerminalMaster(int fd) {
  unsigned int number = 0;
  return ::ioctl(fd, TIOCGPTN, &number) == 0;
}

}  // namespace vz
