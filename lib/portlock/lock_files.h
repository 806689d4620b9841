// Serial-port lock files: the UUCP convention that serial programs (minicom, picocom, Qt
// SerialPort, ...) share. A program that opens a port first creates "LCK..<name>" in a lock
// directory, holding its pid, and removes it when it closes the port. The tool takes such a
// lock for every port it opens (lib/vz/port_lock_posix.h); the simulator skips a terminal
// that one names.
//
// POSIX only. The name and the reading are the same on every POSIX system
// (lock_files_posix.cpp); the directories are the system's (lock_directories_<system>.cpp,
// which CMake picks).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace portlock {

// The directories lock files live in; new locks go to the first one this user may write to.
std::span<const char* const> lockDirectories();

// The name of the lock file of a device node: "LCK..pts_3" for /dev/pts/3.
std::string lockFileName(std::string_view devicePath);

// Whether a lock file in any of the lock directories names the device node, whoever wrote it
// and whether or not its process still runs. A simulator skips such a pseudo-terminal: a
// serial program would refuse it, or take it for a port in use.
bool lockFileNames(std::string_view devicePath);

}  // namespace portlock
