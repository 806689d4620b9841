// Where running module simulators publish their ports, so that device discovery lists them.
//
// A simulator publishes a symbolic link `<directory>/module-sim-<pid>` to its pseudo-terminal.
// The directory belongs to the user and is not writable by anyone else: the user's runtime
// directory ($XDG_RUNTIME_DIR/tk4d9p) when there is one, else /tmp/tk4d9p-<uid>.
// POSIX only; elsewhere there is no directory and nothing is published.
#pragma once

#include <optional>
#include <string>

namespace proto {

inline constexpr const char* kSimulatorLinkPrefix = "module-sim-";

// The publish directory for the current user, or nullopt where none can be used.
// With create = true it is made (mode 0700) if missing. Either way it is returned only if it
// is a real directory (not a link) owned by the user with no access for group or others.
std::optional<std::string> simulatorPortDirectory(bool create);

}  // namespace proto
