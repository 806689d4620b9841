// The port's UUCP lock file as other serial programs see it: it names us while connected,
// write-locked, goes on Close and at exit, survives a forked child, and another program's live lock
// is respected while a stale one of ours is taken over and another user's is ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <string>
#include <vector>

#include "device/vzlib.h"
#include "lib/port/port_discovery.h"
#include "tests/support/dead_pid.h"
#include "tests/support/sim_process.h"
#include "tests/vz/serial_test.h"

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

  // A running process of our own user.
  const pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  struct Case {
    const char* name;
    pid_t owner;
    bool connects;
  };
  const Case cases[] = {
      {"a live process of its owner holds it", live, false},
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
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
}

// While connected the lock file carries our mark and our write lock, which is what tells
// another program that the lock is alive; a lock file of ours whose write lock nobody holds
// (its process died and the pid went to another process of ours) is stale and taken over.
TEST_F(SerialTest, TheLockFileIsWriteLockedWhileConnectedAndAFreeOneIsStale) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "no lock directory to write to";
  const std::string path = startSim(fastOptions());
  const std::string lock = lockFileOf(sim_->devicePath());
  std::filesystem::remove(lock);
  connectOrFail(path, 115200);
  {
    std::ifstream in(lock);
    std::string pid;
    std::string mark;
    std::getline(in, pid);
    std::getline(in, mark);
    EXPECT_EQ(mark, "tk4d9p");
  }
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
  EXPECT_EQ(probe.l_type, F_WRLCK) << "no write lock on the lock file while connected";
  ::close(fd);
  device().Close();
  EXPECT_FALSE(std::filesystem::exists(lock));

  // This very process named, as a reused pid would be, but nobody holding the write lock.
  std::ofstream(lock) << std::setw(10) << ::getpid() << "\ntk4d9p\n";
  connectOrFail(path, 115200);
  EXPECT_EQ(pidIn(lock), ::getpid());
  device().Close();
  EXPECT_FALSE(std::filesystem::exists(lock));
}

// The lock file is made under a temporary name in the shared lock directory first; names
// planted there beforehand, for this process's pid and every counter it might use, as files or
// as links to a file of ours, neither keep the lock file from being made nor are followed.
TEST_F(SerialTest, NamesPlantedInTheLockDirectoryDoNotKeepTheLockFromBeingMade) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "no lock directory to write to";
  const std::string path = startSim(fastOptions());
  const std::string lock = lockFileOf(sim_->devicePath());
  std::filesystem::remove(lock);
  const std::string victim = "/run/lock/.tk4d9p-test-victim-" + std::to_string(::getpid());
  std::ofstream(victim) << "victim\n";
  std::vector<std::string> planted;
  struct RemoveAtEnd {
    std::vector<std::string>& files;
    ~RemoveAtEnd() {
      std::error_code ignored;
      for (const std::string& f : files) std::filesystem::remove(f, ignored);
    }
  } removeAtEnd{planted};
  planted.push_back(victim);
  constexpr int kCounters = 64;
  for (int n = 0; n < kCounters; ++n) {
    const std::string name =
        "/run/lock/.tk4d9p-lock-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    if (n % 2 == 0) {
      std::ofstream(name) << "planted\n";
    } else {
      ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0) << name;
    }
    planted.push_back(name);
  }
  for (int round = 0; round < 2; ++round) {
    connectOrFail(path, 115200);
    EXPECT_EQ(pidIn(lock), ::getpid()) << "no lock file of ours while connected";
    device().Close();
  }
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim\n");
}

// Another user's stale lock file stays, refuses nothing, and the port's tooltip in the device
// list says that it is ignored and why: its process is not that user's, or that user may not
// open the port (the simulator's terminal, ours, mode 0620) though the process is theirs.
TEST_F(SerialTest, AnotherUsersStaleLockIsNamedInThePortsNote) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's lock file takes root";
  constexpr uid_t kNobody = 65534;
  // A running process of nobody's.
  const pid_t nobodys = ::fork();
  if (nobodys == 0) {
    if (::setresuid(kNobody, kNobody, kNobody) == 0) ::pause();
    ::_exit(1);
  }
  ASSERT_GT(nobodys, 0);
  struct EndAtExit {
    pid_t pid;
    ~EndAtExit() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } endAtExit{nobodys};
  const auto isNobodys = [nobodys] {
    std::ifstream status("/proc/" + std::to_string(nobodys) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0)
        return line.find(std::to_string(kNobody)) != std::string::npos;
    }
    return false;
  };
  for (int i = 0; i < 1000 && !isNobodys(); ++i) ::usleep(1000);
  ASSERT_TRUE(isNobodys());

  const std::string path = startSim(fastOptions());
  const std::string pts = sim_->devicePath();
  const std::string lock = lockFileOf(pts);
  const passwd* nobody = ::getpwuid(kNobody);
  const std::string name = nobody != nullptr ? nobody->pw_name : "65534";
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"1\n", "进程 1 不属于该用户"},
      {std::to_string(nobodys) + "\n", "该用户无权打开这个端口"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(lock);
    EXPECT_EQ(vz::portLockNote(pts), "");
    std::ofstream(lock) << c.text;
    ASSERT_EQ(::chown(lock.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(vz::portLockNote(path),
              "锁文件：已忽略用户 " + name + " 的过期锁文件 " + lock + "（" + c.why + "）");
    connectOrFail(path, 115200);
    EXPECT_EQ(pidIn(lock), std::stoi(c.text)) << "another user's lock file must stay";
    device().Close();
  }
  std::filesystem::remove(lock);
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
