// Linux: the port list asked of Qt again only when /sys/class/tty changes.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/port/port_discovery.h"
#include "lib/port/port_discovery_posix.h"

namespace vz {

// Asking Qt for the ports walks udev's view of every tty of the machine, which is most of the
// tool's CPU while it idles or polls (bench_discovery shows the cost of one scan). The set of
// ports changes only when an entry appears in or vanishes from /sys/class/tty (a USB adapter
// plugged or pulled), which one directory read tells; Qt is asked again only then.
std::vector<PortInfo> systemPorts() {
  static std::mutex mutex;
  static std::optional<std::vector<std::string>> cachedEntries;
  static std::vector<PortInfo> cachedPorts;
  const std::lock_guard lock(mutex);
  std::optional<std::vector<std::string>> entries = posix::directoryNames("/sys/class/tty");
  if (entries && entries == cachedEntries) return cachedPorts;
  cachedPorts = posix::queryQtForPorts();
  cachedEntries = std::move(entries);
  return cachedPorts;
}

}  // namespace vz
