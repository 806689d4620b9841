// The refusing driver on Linux: the program's own ioctl, which the linker binds every call of
// the program and of its libraries to in place of the C library's. The device library sets a
// line with TCSETS2 (termios2, any rate as a number); that request fails with EIO at a refused
// rate, and every request goes to the kernel unchanged otherwise.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>

#include "tests/e2e/refusing_line_driver.h"

namespace refusing {
namespace {

std::mutex mutex;
std::set<uint32_t> refused;
std::set<uint32_t> seen;

// Whether a TCSETS2 with these settings is to fail; notes the rate if so.
bool refuses(const struct termios2& settings) {
  const std::lock_guard lock(mutex);
  if (refused.count(settings.c_ospeed) == 0) return false;
  seen.insert(settings.c_ospeed);
  return true;
}

}  // namespace

void refuseRates(std::initializer_list<uint32_t> rates) {
  const std::lock_guard lock(mutex);
  refused = rates;
  seen.clear();
}

std::set<uint32_t> refusedSoFar() {
  const std::lock_guard lock(mutex);
  return seen;
}

}  // namespace refusing

// Every ioctl request takes at most one argument, a number or a pointer, passed as a long.
extern "C" int ioctl(int fd, unsigned long request, ...) {  // NOLINT(cert-dcl50-cpp): C's own
  va_list arguments;
  va_start(arguments, request);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  if (request == TCSETS2 &&
      refusing::refuses(*reinterpret_cast<const struct termios2*>(argument))) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_ioctl, fd, request, argument));
}
