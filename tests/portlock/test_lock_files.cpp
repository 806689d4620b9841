// Serial-port lock files: the names other serial programs look for.
#include <gtest/gtest.h>

#include <string>

#include "lib/portlock/lock_files.h"

namespace {

// minicom, picocom and Qt SerialPort name the lock of /dev/X/Y "LCK..X_Y".
TEST(LockFileNames, AreTheNamesOtherSerialProgramsUse) {
  const struct {
    const char* device;
    const char* lock;
  } cases[] = {
      {"/dev/ttyUSB0", "LCK..ttyUSB0"},
      {"/dev/pts/3", "LCK..pts_3"},
      {"/dev/serial/by-id/usb-x", "LCK..serial_by-id_usb-x"},
      {"ttyS0", "LCK..ttyS0"},
  };
  for (const auto& c : cases) EXPECT_EQ(portlock::lockFileName(c.device), c.lock) << c.device;
}

TEST(LockFileNames, NewLocksGoToRunLockFirst) {
  ASSERT_FALSE(portlock::lockDirectories().empty());
  EXPECT_EQ(std::string(portlock::lockDirectories().front()), "/run/lock");
}

}  // namespace
