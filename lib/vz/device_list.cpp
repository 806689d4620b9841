// Port discovery (VZSerial::GetDeviceList) and the release operations for what the serial
// part hands out.
#include <QSerialPortInfo>
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/vzlib.h"
#include "lib/protocol/port_registry.h"

#if defined(__unix__) || defined(__APPLE__)
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#endif

namespace {

void appendUtf8(VZList<VZString>& list, const std::string& text) {
  list.Append(VZString::FromUtf8(text.data(), static_cast<int64_t>(text.size())));
}

std::vector<std::string> queryQtForPorts() {
  std::vector<std::string> paths;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    const QByteArray location = info.systemLocation().toUtf8();
    if (!location.isEmpty()) paths.emplace_back(location.constData(), location.size());
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

#if defined(__linux__)

// The names in /sys/class/tty, sorted; nullopt if it cannot be read.
std::optional<std::vector<std::string>> ttyClassEntries() {
  DIR* dir = ::opendir("/sys/class/tty");
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Asking Qt for the ports walks udev's view of every tty of the machine: about 2,000 file
// opens per scan here, most of the tool's CPU while it idles or polls, at one scan per 2 s.
// The set of ports changes only when an entry appears in or vanishes from /sys/class/tty
// (a USB adapter plugged or pulled), which one directory read tells; Qt is asked again only
// then.
std::vector<std::string> systemPorts() {
  static std::mutex mutex;
  static std::optional<std::vector<std::string>> cachedEntries;
  static std::vector<std::string> cachedPorts;
  std::lock_guard lock(mutex);
  std::optional<std::vector<std::string>> entries = ttyClassEntries();
  if (entries && entries == cachedEntries) return cachedPorts;
  cachedPorts = queryQtForPorts();
  cachedEntries = std::move(entries);
  return cachedPorts;
}

#else

std::vector<std::string> systemPorts() { return queryQtForPorts(); }

#endif

#if defined(__unix__) || defined(__APPLE__)

// The pid in "module-sim-<pid>", or 0 when the name is anything else.
pid_t simulatorPid(const std::string& name) {
  const std::string prefix = proto::kSimulatorLinkPrefix;
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc() || end != last || pid <= 0) return 0;
  return pid;
}

bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A link is listed only if it is what a running simulator of this user published: a symbolic
// link named for a live process, pointing at a character device that the user owns (the
// simulator's pseudo-terminal). A stale link from a crashed simulator, or anything planted in
// the directory, is left out.
bool isLiveSimulatorLink(const std::string& directory, const std::string& name) {
  const pid_t pid = simulatorPid(name);
  if (pid == 0 || !processAlive(pid)) return false;
  const std::string path = directory + "/" + name;
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  struct stat target {};
  return ::stat(path.c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
         target.st_uid == ::getuid();
}

std::vector<std::string> simulatorPorts() {
  std::vector<std::string> paths;
  const std::optional<std::string> directory = proto::simulatorPortDirectory(false);
  if (!directory) return paths;
  DIR* dir = ::opendir(directory->c_str());
  if (dir == nullptr) return paths;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (isLiveSimulatorLink(*directory, name)) paths.push_back(*directory + "/" + name);
  }
  return paths;
}

#else

std::vector<std::string> simulatorPorts() { return {}; }

#endif

}  // namespace

// Never raises: the window refills its list from this every two seconds and has no handler
// for a failure, so whatever was found before a failure is returned.
VZList<VZString>* VZSerial::GetDeviceList() {
  auto* list = new VZList<VZString>();
  try {
    for (const std::string& path : systemPorts()) appendUtf8(*list, path);
  } catch (...) {
  }
  try {
    for (const std::string& path : simulatorPorts()) appendUtf8(*list, path);
  } catch (...) {
  }
  return list;
}

void VZSerialDevice::Recycle(VZString** p) {
  if (p == nullptr) return;
  delete *p;
  *p = nullptr;
}

void VZSerialDevice::Recycle(VZList<VZString>** p) {
  if (p == nullptr) return;
  delete *p;
  *p = nullptr;
}
