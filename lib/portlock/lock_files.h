// Serial-port lock files: the UUCP convention that serial programs (minicom, picocom, Qt
// SerialPort, ...) share. A program that opens a port first creates "LCK..<name>" in a lock
// directory, holding its pid, and removes it when it closes the port. The tool takes such a
// lock for every port it opens (port_lock.h); the simulator skips a terminal
// that one holds.
//
// A lock file only counts while it tells the truth. It holds its port only where the process
// it names is running and belongs to the file's owner (root's lock files may name any running
// process), where another user's is of a port that user could open (by the device node's
// owner, group and mode: nobody locks a terminal of ours that they cannot open), and, for the
// lock files this tool writes (marked by kOwnLockMark on their second
// line), only while that process also holds a write lock on the file (an open file
// description lock, which takes a descriptor open for writing: nobody who may only read the
// file can forge it): the kernel lets go of it the moment the process dies, so a crash cannot
// leave a lock behind. Any other lock file is
// stale: it refuses nothing, whoever planted it.
//
// POSIX only. The names and the reading are the same on every POSIX system
// (lock_files_posix.cpp); the directories, the owner of a process and the write lock are the
// system's (lock_files_<system>.cpp, which CMake picks).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace portlock {

// The second line of the lock files this tool writes ("<pid>\ntk4d9p\n"): other programs
// read only the pid on the first line.
inline constexpr std::string_view kOwnLockMark = "tk4d9p";

// The directories lock files live in; new locks go to the first one this user may write to.
std::span<const char* const> lockDirectories();

// The name of the lock file of a device node: "LCK..pts_3" for /dev/pts/3.
std::string lockFileName(std::string_view devicePath);

// What a lock file says, and whether it holds its port.
struct LockFile {
  enum class Verdict {
    Held,             // its process runs and is its owner's (and holds the write lock, if ours)
    ProcessGone,      // no process of that pid runs
    ForeignProcess,   // the process runs but belongs to another user than the file
    OwnerMayNotOpen,  // another user's, of a port that user may not open
    LockFree,         // one of ours whose process holds no write lock on it (a pid reused)
    NoProcess,        // names no pid (empty, unreadable, not a regular file)
  };
  std::string path;
  int64_t pid = 0;        // the pid on its first line; 0 when there is none
  uint32_t uid = 0;       // the file's owner
  bool ownStyle = false;  // written by this tool (kOwnLockMark)
  uint64_t device = 0;    // the file's identity when it was read, so that only that file
  uint64_t inode = 0;     // is ever removed as stale
  Verdict verdict = Verdict::NoProcess;

  bool held() const { return verdict == Verdict::Held; }
};

// Reads the lock file at `path` (never following a link, and only its first few bytes),
// judged as the lock of the device node `devicePath`; nullopt when there is none.
std::optional<LockFile> readLockFile(const std::string& path, const std::string& devicePath);

// The lock file of the device node in the first lock directory that has one; nullopt when
// none has.
std::optional<LockFile> findLockFile(std::string_view devicePath);

// Whether a lock file in any of the lock directories holds the device node.
bool lockHolds(std::string_view devicePath);

// The user names of uid (its number where the system has no name for it).
std::string userName(uint32_t uid);

// ---- The system's part (lock_files_<system>.cpp) ----------------------------------------

// The real and the effective user of the running process `pid`; nullopt when it does not
// run or the system does not say.
struct ProcessUsers {
  uint32_t real = 0;
  uint32_t effective = 0;
};
std::optional<ProcessUsers> processUsers(int64_t pid);

// Takes a write lock on the whole open file `fd` without waiting: a lock that needs a
// descriptor open for writing, so that nobody who may only read the file can take it, and
// that belongs to the open file, not to the process, so that no other descriptor of the file
// that the process opens and closes (reading its own lock file) lets go of it.
bool takeWriteLock(int fd);

// Whether some process holds the write lock of takeWriteLock on the open file `fd`. A read
// lock or an flock(2), which any reader can take, proves nothing.
bool writeLockTaken(int fd);

// Whether the process `pid` holds a write lock (an open file description lock) on the file
// `device`/`inode`; nullopt where the system does not let us see (another user's process).
std::optional<bool> writeLockHeldBy(int64_t pid, uint64_t device, uint64_t inode);

}  // namespace portlock
