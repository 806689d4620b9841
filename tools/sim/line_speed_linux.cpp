// Two ways to read the speed, in two translation units' worth of headers: <asm/termbits.h>
// (termios2) and <termios.h> declare the same names differently and cannot meet in one file.
#include "tools/sim/line_speed.h"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace sim {

std::optional<uint32_t> classicLineSpeed(int fd);  // line_speed_classic.cpp

std::optional<uint32_t> lineSpeed(int fd) {
#if defined(__linux__) && defined(TCGETS2)
  struct termios2 settings {};
  if (::ioctl(fd, TCGETS2, &settings) == 0 && settings.c_ospeed != 0) {
    return settings.c_ospeed;
  }
#endif
  return classicLineSpeed(fd);
}

}  // namespace sim
