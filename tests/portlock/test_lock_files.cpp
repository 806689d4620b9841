// Serial-port lock files: the names other serial programs look for, and which lock files hold
// their port: only those that tell the truth about a running process of their owner, of a port
// that owner could open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "lib/portlock/lock_files.h"
#include "tests/support/dead_pid.h"
#include "tests/support/temp_dir.h"

namespace {

using portlock::LockFile;
using Verdict = LockFile::Verdict;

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

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;  // nobody's own group
// A device node that every user may open, for the lock files whose port does not matter.
const std::string kAnyoneMayOpen = "/dev/null";

TEST(LockFileVerdicts, OnlyARunningProcessOfTheOwnerHoldsThePort) {
  const support::TempDir dir("tk4d9p-locks");
  const std::string self = std::to_string(::getpid());
  const std::string mark = "\ntk4d9p\n";
  struct Case {
    const char* name;
    std::string text;
    bool byNobody;  // the file belongs to another user (needs root to make)
    Verdict verdict;
    int64_t pid;
  };
  const Case cases[] = {
      {"our running process, as other programs write it", self + "\n", false, Verdict::Held,
       ::getpid()},
      {"padded to ten places", "      " + self + "\n", false, Verdict::Held, ::getpid()},
      {"a process that has ended", std::to_string(support::deadPid()) + "\n", false,
       Verdict::ProcessGone, 0},
      {"empty", "", false, Verdict::NoProcess, 0},
      {"no number", "hello\n", false, Verdict::NoProcess, 0},
      {"ours in style without its write lock", self + mark, false, Verdict::LockFree, ::getpid()},
      {"another user's naming our process", self + "\n", true, Verdict::ForeignProcess, ::getpid()},
      {"another user's naming init", "1\n", true, Verdict::ForeignProcess, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.byNobody && ::geteuid() != 0) continue;  // only root can give a file away
    const std::string path = dir.path() + "/LCK..case";
    { std::ofstream(path, std::ios::trunc) << c.text; }
    if (c.byNobody) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    const std::optional<LockFile> lock = portlock::readLockFile(path, kAnyoneMayOpen);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->verdict, c.verdict);
    if (c.pid != 0) {
      EXPECT_EQ(lock->pid, c.pid);
    }
    EXPECT_EQ(lock->held(), c.verdict == Verdict::Held);
  }
  EXPECT_FALSE(portlock::readLockFile(dir.path() + "/LCK..none", kAnyoneMayOpen))
      << "no file, no lock";
}

// A process of the given users (real, then effective) until destroyed. Needs root.
class ProcessOf {
 public:
  ProcessOf(uid_t real, uid_t effective) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const char ok = ::setresuid(real, effective, effective) == 0 ? 'y' : 'n';
      (void)::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 'n';
    started_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~ProcessOf() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ProcessOf(const ProcessOf&) = delete;
  ProcessOf& operator=(const ProcessOf&) = delete;
  pid_t pid() const { return pid_; }
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

// Whose process holds the port: the file owner's by its real or by its effective user (a
// set-user-ID program, as some serial programs are), and any running process for root's lock
// files (a daemon that locks for another user). Needs root, to give files and processes away.
TEST(LockFileVerdicts, TheOwnersProcessByEitherUserOrAnyForRootsFileHoldsThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes as other users";
  constexpr uid_t kOther = 65533;
  const support::TempDir dir("tk4d9p-locks");
  const struct {
    const char* name;
    uid_t owner;
    uid_t real;
    uid_t effective;
    Verdict verdict;
  } cases[] = {
      {"the owner's, by its real user", kNobody, kNobody, kOther, Verdict::Held},
      {"the owner's, by its effective user", kNobody, kOther, kNobody, Verdict::Held},
      {"a third user's", kNobody, kOther, kOther, Verdict::ForeignProcess},
      {"root's file naming another user's process", 0, kNobody, kNobody, Verdict::Held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessOf process(c.real, c.effective);
    ASSERT_TRUE(process.started());
    const std::string path = dir.path() + "/LCK..case";
    { std::ofstream(path, std::ios::trunc) << process.pid() << "\n"; }
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    const std::optional<LockFile> lock = portlock::readLockFile(path, kAnyoneMayOpen);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->verdict, c.verdict);
  }
}

// Another user's lock file counts only for a port that user could open, by the device node's
// owner, group and mode, the first class that applies to the user deciding: nobody's lock of a
// terminal of ours (0620, group tty) only locks us out of it. Root's counts whatever the mode.
// Needs root, to give the lock file, the process and the terminal away.
TEST(LockFileVerdicts, AnotherUsersLockCountsOnlyForAPortThatUserMayOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files and processes away";
  const support::TempDir dir("tk4d9p-locks");
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  char name[128];
  ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
  ASSERT_EQ(::grantpt(master), 0);
  const std::string pts = name;
  struct stat original {};
  ASSERT_EQ(::stat(name, &original), 0);
  const struct {
    const char* name;
    uid_t lockOwner;
    uid_t deviceOwner;
    gid_t deviceGroup;
    mode_t mode;
    Verdict verdict;
  } cases[] = {
      {"a terminal of ours", kNobody, 0, original.st_gid, 0620, Verdict::OwnerMayNotOpen},
      {"one everybody may open", kNobody, 0, original.st_gid, 0666, Verdict::Held},
      {"one that user owns", kNobody, kNobody, original.st_gid, 0600, Verdict::Held},
      {"one that user owns, read only", kNobody, kNobody, original.st_gid, 0400,
       Verdict::OwnerMayNotOpen},
      {"one of that user's group", kNobody, 0, kNogroup, 0660, Verdict::Held},
      {"one whose group, that user's, may not open it", kNobody, 0, kNogroup, 0606,
       Verdict::OwnerMayNotOpen},
      {"root's lock of a terminal of ours", 0, 0, original.st_gid, 0600, Verdict::Held},
  };
  const ProcessOf nobodys(kNobody, kNobody);
  ASSERT_TRUE(nobodys.started());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chown(name, c.deviceOwner, c.deviceGroup), 0);
    ASSERT_EQ(::chmod(name, c.mode), 0);
    const std::string path = dir.path() + "/LCK..case";
    { std::ofstream(path, std::ios::trunc) << nobodys.pid() << "\n"; }
    ASSERT_EQ(::chown(path.c_str(), c.lockOwner, c.lockOwner), 0);
    const std::optional<LockFile> lock = portlock::readLockFile(path, pts);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->verdict, c.verdict);
    EXPECT_EQ(lock->held(), c.verdict == Verdict::Held);
  }
  ::close(master);
}

// The ways a process can lock a file.
enum class Lock { None, Flock, ReadLock, WriteLock };

// Locks the open file `fd` as `how` says, without waiting.
bool lockFile(int fd, Lock how) {
  if (how == Lock::None) return true;
  if (how == Lock::Flock) return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  struct flock lock {};
  lock.l_type = how == Lock::ReadLock ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// A child process that opens `path` (for writing where it locks for writing) as the user
// `uid` and holds the lock `how` on it until destroyed.
class LockHolder {
 public:
  LockHolder(const std::string& path, Lock how, uid_t uid) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int flags = how == Lock::WriteLock ? O_RDWR : O_RDONLY;
      const bool ok = (uid == ::geteuid() || ::setresuid(uid, uid, uid) == 0) &&
                      lockFile(::open(path.c_str(), flags | O_CLOEXEC), how);
      (void)::write(ready[1], ok ? "y" : "n", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 'n';
    started_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  pid_t pid() const { return pid_; }
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

// The tool's own lock file holds its port exactly while the process it names holds a write
// lock on it: a lock that only a descriptor open for writing can take. An flock or a read
// lock, which anyone who may read the file can take, proves nothing, and nor does a write lock
// of another process than the one named.
TEST(LockFileVerdicts, OursHoldsThePortOnlyWhileItsProcessHoldsAWriteLock) {
  const support::TempDir dir("tk4d9p-locks");
  const std::string path = dir.path() + "/LCK..ours";
  const struct {
    const char* name;
    Lock how;
    bool namesTheHolder;  // else the file names this process, and another one locks it
    Verdict verdict;
  } cases[] = {
      {"no lock", Lock::None, true, Verdict::LockFree},
      {"a write lock", Lock::WriteLock, true, Verdict::Held},
      {"an flock", Lock::Flock, true, Verdict::LockFree},
      {"a read lock", Lock::ReadLock, true, Verdict::LockFree},
      {"a write lock of another process", Lock::WriteLock, false, Verdict::LockFree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(path, std::ios::trunc) << "placeholder\n"; }
    const LockHolder holder(path, c.how, ::geteuid());
    ASSERT_TRUE(holder.started());
    const pid_t named = c.namesTheHolder ? holder.pid() : ::getpid();
    { std::ofstream(path, std::ios::trunc) << named << "\ntk4d9p\n"; }
    EXPECT_EQ(portlock::readLockFile(path, kAnyoneMayOpen)->verdict, c.verdict);
  }
  // In the process that holds it, as a device object sees its own lock.
  { std::ofstream(path, std::ios::trunc) << ::getpid() << "\ntk4d9p\n"; }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(lockFile(fd, Lock::WriteLock));
  EXPECT_EQ(portlock::readLockFile(path, kAnyoneMayOpen)->verdict, Verdict::Held);
  ::close(fd);
  EXPECT_EQ(portlock::readLockFile(path, kAnyoneMayOpen)->verdict, Verdict::LockFree);
}

// A lock file of ours that root left behind (0644, naming init, which runs) cannot be kept
// alive by another user: they may read it, and so flock it or read-lock it, but not open it for
// writing. Needs root, to run a process as another user.
TEST(LockFileVerdicts, AnotherUserCannotKeepRootsStaleLockAlive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const support::TempDir dir("tk4d9p-locks");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.path() + "/LCK..roots";
  { std::ofstream(path) << "         1\ntk4d9p\n"; }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  for (const Lock how : {Lock::Flock, Lock::ReadLock}) {
    const LockHolder nobodys(path, how, kNobody);
    ASSERT_TRUE(nobodys.started());
    EXPECT_EQ(portlock::readLockFile(path, kAnyoneMayOpen)->verdict, Verdict::LockFree);
  }
  const LockHolder writer(path, Lock::WriteLock, kNobody);
  EXPECT_FALSE(writer.started()) << "another user opened root's lock file for writing";
}

// A link in the lock directory is never followed: it names no process.
TEST(LockFileVerdicts, ALinkIsNeverFollowed) {
  const support::TempDir dir("tk4d9p-locks");
  const std::string target = dir.path() + "/target";
  { std::ofstream(target) << ::getpid() << "\n"; }
  const std::string path = dir.path() + "/LCK..link";
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(portlock::readLockFile(path, kAnyoneMayOpen)->verdict, Verdict::NoProcess);
}

}  // namespace
