// Where running module simulators publish their ports, so that device discovery lists them.
//
// A simulator publishes a symbolic link `<directory>/tk4d9p-sim-<pid>` to its pseudo-terminal
// (further simulators in the same process: `tk4d9p-sim-<pid>-<n>`, which discovery does not
// list). The directory belongs to the user and is not writable by anyone else: in the user's
// runtime directory ($XDG_RUNTIME_DIR/tk4d9p) when there is one, else in the user's state
// directory ($XDG_STATE_HOME/tk4d9p, or ~/.local/state/tk4d9p), which, unlike /tmp, no
// other user can create first.
// On Windows a simulator serves the named pipe \\.\pipe\tk4d9p-sim-<pid> (where another
// program made that pipe first, \\.\pipe\tk4d9p-sim-<pid>-r<random>) and publishes an empty
// file of the same name in %LOCALAPPDATA%\tk4d9p\simulators, a folder of the user's own (Wine
// cannot list pipes); the file goes when the simulator's process ends.
//
// The names are the same everywhere (sim_ports.cpp); the directory is the system's
// (sim_ports_posix.cpp, sim_ports_win32.cpp, which CMake picks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace simports {

// How the name of a simulator's port begins: the link it publishes on POSIX systems, and its
// pipe and the entry that stands for the pipe on Windows.
inline constexpr std::string_view kSimulatorPortPrefix = "tk4d9p-sim-";

// The publish directory for the current user, or nullopt where none can be used.
// With create = true it is made (mode 0700; on Windows with a DACL for the user alone) if
// missing. Either way it is returned only if it is a real directory (not a link or junction)
// owned by the user, on POSIX with no access for group or others.
std::optional<std::string> simulatorPortDirectory(bool create);

// The directory that simulatorPortDirectory checks, whether or not it can be used, for
// messages; empty where there is none (no home).
std::string simulatorPortDirectoryPath();

// The parts of the name of a simulator's port (its link, or its pipe).
struct SimulatorPortName {
  SimulatorPortName() = default;
  SimulatorPortName(int64_t pid_, int64_t instance_, std::string salt_ = {})
      : pid(pid_), instance(instance_), salt(std::move(salt_)) {}

  int64_t pid = 0;       // the simulator's process, > 0
  int64_t instance = 0;  // 0 for the process's first simulator, else > 0
  // Empty, or kSaltDigits lower-case hexadecimal digits: a random part that a Windows
  // simulator adds when another program has made the pipe of its plain name first.
  std::string salt;
  bool operator==(const SimulatorPortName&) const = default;
};

inline constexpr size_t kSaltDigits = 16;

// "tk4d9p-sim-<pid>" for instance 0, "tk4d9p-sim-<pid>-<instance>" for the others, either
// followed by "-r<salt>" when there is a salt.
std::string simulatorPortName(const SimulatorPortName& name);

// Where a Windows simulator's pipe lives: its name is this followed by simulatorPortName(...).
inline constexpr std::string_view kPipeNamespace = "\\\\.\\pipe\\";

// The inverse of simulatorPortName: nullopt for any other name (no prefix, a number that is
// not in its plain decimal form or not positive, a salt of another length or with other
// characters, anything after it).
std::optional<SimulatorPortName> parseSimulatorPortName(std::string_view name);

}  // namespace simports
