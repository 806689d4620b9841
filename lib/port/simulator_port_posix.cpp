// A module simulator's port on POSIX systems: its pseudo-terminal, behind a link in the
// publishing directory, opened as a terminal (transport_posix.h) with the simulator's rules:
// the terminal is this user's, checked before the open and on what was opened (the simulator
// may have died and another user's pseudo-terminal taken its number), and an open refused with
// EBUSY is tried again for a while.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "lib/port/simulator_port.h"
#include "lib/port/transport_posix.h"
#include "lib/simports/sim_ports.h"

namespace vz {

namespace {

// How long an open of a simulator's port rides out EBUSY, and how often it tries meanwhile.
// A client that ends without closing the port (the tool does when it quits) leaves the
// exclusive flag set; the simulator clears it once it sees the client gone, which it learns by
// a walk over every process's descriptors: a few milliseconds later, far more on a loaded
// machine or with several simulators walking at once. The bound leaves room for that; only a
// port that another program holds without a lock file is reported in use that late.
constexpr std::chrono::milliseconds kSimulatorReleaseWait{1000};
constexpr std::chrono::microseconds kSimulatorReleaseRetry{500};

class SimulatorRules final : public posix::TerminalRules {
 public:
  std::optional<SerialFailure> ownerFailure(uid_t owner) const override {
    if (owner != ::getuid()) return SerialFailure::ForeignSimPort;
    return std::nullopt;
  }
  bool retriesOpen(int error, Clock::duration triedFor) const override {
    return error == EBUSY && triedFor < kSimulatorReleaseWait;
  }
  std::chrono::microseconds retryPause() const override { return kSimulatorReleaseRetry; }
};

}  // namespace

bool isSimulatorPort(const std::string& path) {
  const std::optional<std::string> directory = simports::simulatorPortDirectory(false);
  if (!directory) return false;
  const std::string published = posix::resolvedPath(*directory);
  if (published.empty()) return false;
  // As many links as the system itself follows (Linux: 40) before it gives up with ELOOP.
  constexpr int kMostLinks = 40;
  std::string step = posix::pathToOpen(path);
  for (int links = 0; links <= kMostLinks; ++links) {
    const size_t slash = step.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : step.substr(0, slash + 1);
    const std::string parent = posix::resolvedPath(folder.empty() ? "." : folder);
    if (!parent.empty() && parent == published) return true;
    struct stat info {};
    if (::lstat(step.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    std::string target(PATH_MAX, '\0');
    const ssize_t size = ::readlink(step.c_str(), target.data(), target.size());
    if (size <= 0 || static_cast<size_t>(size) >= target.size()) return false;
    target.resize(static_cast<size_t>(size));
    // A relative target is relative to the directory that holds the link.
    step = target.front() == '/' ? target : folder + target;
  }
  return false;
}

std::unique_ptr<Transport> openSimulatorTransport(const std::string& path, uint32_t baud,
                                                  const SerialContext& context) {
  const SimulatorRules rules;
  return posix::openTerminal(path, baud, context, rules);
}

}  // namespace vz
