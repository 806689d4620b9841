// The port's UUCP lock file as other serial programs see it: it names us while connected, goes
// on Close and at exit, survives a forked child, and another program's live lock is respected
// while a stale one is taken over.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/vzlib.h"
#include "tests/lib/serial_test.h"
#include "tests/support/dead_pid.h"
#include "tests/support/sim_process.h"

using namespace serialtest;
using support::deadPid;
using support::SimProcess;

namespace {

// Where serial programs look for the lock file of `devicePath` (/dev/pts/3: LCK..pts_3).
std::string lockFileOf(const std::string& devicePath) {
  std::string name = devicePath.substr(std::string("/dev/").size());
  std::replace(name.begin(), name.end(), '/', '_');
  return "/run/lock/LCK.." + name;
}

pid_t pidIn(const std::string& lockFile) {
  std::ifstream in(lockFile);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

TEST_F(SerialTest, TheLockFileNamesUsWhileConnectedAndGoesOnClose) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "no lock directory to write to";
  const std::string path = startSim(fastOptions());
  const std::string lock = lockFileOf(sim_->devicePath());
  std::filesystem::remove(lock);
  connectOrFail(path, 115200);
  EXPECT_EQ(pidIn(lock), ::getpid());
  device().Close();
  EXPECT_FALSE(std::filesystem::exists(lock));

  struct Case {
    const char* name;
    pid_t owner;
    bool connects;
  };
  const Case cases[] = {
      {"a live process holds it", 1, false},
      {"its process is gone: stale, taken over", deadPid(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(lock) << c.owner << "\n";
    const Failure f = connectToAGoodModule(device(), path, 115200);
    EXPECT_EQ(!f.raised, c.connects) << f.message;
    if (c.connects) {
      EXPECT_EQ(pidIn(lock), ::getpid());
    } else {
      EXPECT_TRUE(contains(f.message, "端口被另一个程序占用")) << f.message;
      EXPECT_EQ(pidIn(lock), c.owner) << "another program's lock must stay";
    }
    device().Close();
    std::filesystem::remove(lock);
  }
}

// The window keeps its last device object until the process ends; its lock must not outlive
// the process.
TEST_F(SerialTest, TheLockFileGoesAtExitWithoutClose) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "no lock directory to write to";
  SimProcess sim;
  const std::string path = sim.start({"--no-pace", "--no-publish"});
  const std::string lock = lockFileOf(std::filesystem::canonical(path).string());
  const pid_t child = ::fork();
  if (child == 0) {
    auto* leaked = new VZSerialDevice;  // never deleted, never closed
    auto p = libraryString(path);
    try {
      leaked->Connect(p.get(), 115200);
    } catch (VZException* e) {
      ::_exit(3);
    }
    std::exit(std::filesystem::exists(lock) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "3: no connection, 4: no lock file while connected";
  EXPECT_FALSE(std::filesystem::exists(lock));
}

// A child forked while the port is open inherits the library's state; its exit, or its
// closing of its copy, must leave the parent's lock alone.
TEST_F(SerialTest, AForkedChildLeavesTheParentsLockFile) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "no lock directory to write to";
  SimProcess sim;
  const std::string path = sim.start({"--no-pace", "--no-publish"});
  const std::string lock = lockFileOf(std::filesystem::canonical(path).string());
  connectOrFail(path, 115200);
  ASSERT_EQ(pidIn(lock), ::getpid());
  // Closing also gives the line's settings back, which the two processes share: that case
  // goes last.
  for (const bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "the child closes its copy, then exits" : "the child exits");
    const pid_t child = ::fork();
    if (child == 0) {
      if (closeFirst) device().Close();
      std::exit(0);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(pidIn(lock), ::getpid());
    if (!closeFirst) {
      EXPECT_EQ(model(), "HX-TK4D9P");
    }
  }
  device().Close();
  EXPECT_FALSE(std::filesystem::exists(lock));
}

}  // namespace
