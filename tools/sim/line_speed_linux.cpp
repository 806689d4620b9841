// Linux: the speed from termios2 (any rate, not only the B constants), else as POSIX reads it
// (line_speed_classic.cpp). Two translation units' worth of headers: <asm/termbits.h>
// (termios2) and <termios.h> declare the same names differently and cannot meet in one file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "tools/sim/line_speed.h"

namespace sim {

std::optional<uint32_t> classicLineSpeed(int fd);  // line_speed_classic.cpp

std::optional<uint32_t> lineSpeed(int fd) {
  struct termios2 settings {};
  if (::ioctl(fd, TCGETS2, &settings) == 0 && settings.c_ospeed != 0) {
    return settings.c_ospeed;
  }
  return classicLineSpeed(fd);
}

}  // namespace sim
