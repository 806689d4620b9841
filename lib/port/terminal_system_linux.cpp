// Linux: termios2 for the line settings, so that any rate works; the USB serial drivers'
// low-latency flag; the pseudo-terminal number that only a master has; the slaves' device
// numbers; the controlling terminals of the processes in /proc. A file of its own
// because Linux's termios2 header (<asm/termbits.h>) and <termios.h> declare the same names
// differently.
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

// Unix98 pseudo-terminal slaves (/dev/pts/N) have the majors 136 to 143.
constexpr unsigned kFirstPtsMajor = 136;
constexpr unsigned kPtsMajors = 8;

bool isPseudoTerminalSlave(dev_t device) {
  const unsigned number = ::major(device);
  return number >= kFirstPtsMajor && number < kFirstPtsMajor + kPtsMajors;
}

bool isControllingTerminal(dev_t device) {
  struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return false;
  const unsigned wantedMajor = ::major(device);
  const unsigned wantedMinor = ::minor(device);
  while (const dirent* entry = ::readdir(proc.get())) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    // Only a session's leader is asked: a session keeps its controlling terminal only while
    // its leader lives, and getsid(2) is one cheap call where reading a process's stat file
    // is not (it is every process's share of the walk's time).
    const long pid = std::strtol(entry->d_name, nullptr, 10);
    if (pid <= 0 || ::getsid(static_cast<pid_t>(pid)) != pid) continue;
    // /proc/<pid>/stat: "pid (comm) state ppid pgrp session tty_nr ...", comm may hold
    // anything, so the fields are counted from its last ')'. Every user may read it.
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    const char* field = std::strrchr(text, ')');
    if (field == nullptr) continue;
    // Past ") ", the state, ppid, pgrp and session; then tty_nr.
    for (int skip = 0; skip < 5 && field != nullptr; ++skip) field = std::strchr(field + 1, ' ');
    if (field == nullptr) continue;
    const unsigned long tty = std::strtoul(field + 1, nullptr, 10);
    if (tty == 0) continue;
    // tty_nr: the minor's low byte in bits 0-7, the major in bits 8-19, the minor's rest above.
    const unsigned ttyMajor = (tty >> 8) & 0xFFFu;
    const unsigned ttyMinor = (tty & 0xFFu) | ((tty >> 12) & 0xFFF00u);
    if (ttyMajor == wantedMajor && ttyMinor == wantedMinor) return true;
  }
  return false;
}

}  // namespace vz
