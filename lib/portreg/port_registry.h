// Where running module simulators publish their ports, so that device discovery lists them.
//
// A simulator publishes a symbolic link `<directory>/tk4d9p-sim-<pid>` to its pseudo-terminal
// (further simulators in the same process: `tk4d9p-sim-<pid>-<n>`, which discovery does not
// list). The directory belongs to the user and is not writable by anyone else: the user's
// runtime directory ($XDG_RUNTIME_DIR/tk4d9p) when there is one, else /tmp/tk4d9p-<uid>.
// POSIX only; elsewhere there is no directory and nothing is published.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portreg {

inline constexpr std::string_view kSimulatorLinkPrefix = "tk4d9p-sim-";

// The publish directory for the current user, or nullopt where none can be used.
// With create = true it is made (mode 0700) if missing. Either way it is returned only if it
// is a real directory (not a link) owned by the user with no access for group or others.
std::optional<std::string> simulatorPortDirectory(bool create);

// The parts of a simulator link's name.
struct SimulatorLinkName {
  int64_t pid = 0;       // the simulator's process, > 0
  int64_t instance = 0;  // 0 for the process's first simulator, else > 0
  bool operator==(const SimulatorLinkName&) const = default;
};

// "tk4d9p-sim-<pid>" for instance 0, "tk4d9p-sim-<pid>-<instance>" for the others.
std::string simulatorLinkName(SimulatorLinkName name);

// The inverse of simulatorLinkName: nullopt for any other name (no prefix, a number that is
// not in its plain decimal form or not positive, anything after it).
std::optional<SimulatorLinkName> parseSimulatorLinkName(std::string_view name);

// Serial-port lock files (the UUCP convention that serial programs share): the directories
// they live in, the first usable one taking new locks, ...
inline constexpr const char* kLockDirectories[] = {"/run/lock", "/var/lock"};

// ... and the name of the one for a device node: "LCK..pts_3" for /dev/pts/3.
std::string lockFileName(std::string_view devicePath);

// Whether a lock file in any of the lock directories names the device node, whoever wrote it
// and whether or not its process still runs. A simulator skips such a pseudo-terminal: a
// serial program would refuse it, or take it for a port in use.
bool lockFileNames(std::string_view devicePath);

}  // namespace portreg
