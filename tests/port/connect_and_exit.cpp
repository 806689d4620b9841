// Connects a device object to the port named on the command line and ends the process
// without deleting it, as the program does with its last device object. Prints "connected"
// or the failure's message. With --hold it keeps the port until its stdin closes.
// The tests of what Connect checks run it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "device/vzlib.h"
#include "tests/support/library_text.h"

namespace {
// Never deleted: the point of this program. Held here, where the leak checker of a sanitized
// build still sees it at exit, rather than in main's frame.
VZSerialDevice* device = nullptr;
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  const bool hold = argc == 3 && std::string(argv[2]) == "--hold";
  const std::string path = argv[1];
  device = new VZSerialDevice();
  VZString* name = VZString::FromUtf8(path.data(), static_cast<int64_t>(path.size()));
  try {
    device->Connect(name, 115200);
    std::puts("connected");
  } catch (VZException* e) {
    std::printf("failed: %s\n", support::messageOf(e).c_str());
    VZExceptionFactory::Recycle(&e);
  }
  VZSerialDevice::Recycle(&name);
  std::fflush(stdout);
  if (hold) {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
  }
  return 0;
}
