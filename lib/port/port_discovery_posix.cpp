// Port discovery on POSIX systems: the system's serial ports from Qt SerialPort (when to ask
// it is each system's, port_discovery_<system>.cpp), and the ports that running module
// simulators of this user publish.
#include "lib/port/port_discovery_posix.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSerialPortInfo>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/port/port_discovery.h"
#include "lib/portlock/port_lock.h"
#include "lib/protocol/utf8.h"
#include "lib/simports/sim_ports.h"

namespace vz {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

namespace posix {

std::optional<std::vector<std::string>> directoryNames(const char* directory) {
  const DirHandle dir(::opendir(directory));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<PortInfo> queryQtForPorts() {
  std::vector<PortInfo> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    PortInfo port;
    port.path = utf8(info.systemLocation());
    if (port.path.empty()) continue;
    port.description = utf8(info.description());
    port.manufacturer = utf8(info.manufacturer());
    port.serialNumber = utf8(info.serialNumber());
    if (info.hasVendorIdentifier()) port.usbVendorId = info.vendorIdentifier();
    if (info.hasProductIdentifier()) port.usbProductId = info.productIdentifier();
    ports.push_back(std::move(port));
  }
  const auto byPath = [](const PortInfo& a, const PortInfo& b) { return a.path < b.path; };
  const auto samePath = [](const PortInfo& a, const PortInfo& b) { return a.path == b.path; };
  std::stable_sort(ports.begin(), ports.end(), byPath);
  ports.erase(std::unique(ports.begin(), ports.end(), samePath), ports.end());
  return ports;
}

}  // namespace posix

namespace {

// The pid in "tk4d9p-sim-<pid>", or 0 when the name is anything else.
pid_t simulatorPid(const std::string& name) {
  const std::optional<simports::SimulatorPortName> parsed = simports::parseSimulatorPortName(name);
  if (!parsed || parsed->instance != 0) return 0;
  return static_cast<pid_t>(parsed->pid);
}

// Whether `pid` is a running process of this user's (by its real or effective user): a
// simulator's pid that another user's process has taken since is no simulator of ours.
bool ownProcessAlive(pid_t pid) {
  const std::optional<portlock::ProcessUsers> users = portlock::processUsers(pid);
  return users && (users->real == ::getuid() || users->effective == ::getuid());
}

// A link is listed only if it is what a running simulator of this user published: a symbolic
// link named for a live process of this user's, pointing at a character device that the user
// owns (the simulator's pseudo-terminal). A stale link from a crashed simulator (whose pid may
// have gone to another user's process), or anything planted in the directory, is left out.
bool isLiveSimulatorLink(const std::string& directory, const std::string& name) {
  const pid_t pid = simulatorPid(name);
  if (pid == 0 || !ownProcessAlive(pid)) return false;
  const std::string path = directory + "/" + name;
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  struct stat target {};
  return ::stat(path.c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
         target.st_uid == ::getuid();
}

}  // namespace

namespace {

// Whether `text` is valid UTF-8 without a control, format or separator character: what shows
// as itself on one line (as the simulator's printablePath leaves it).
bool showsAsItself(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t at = 0; at < text.size();) {
    const proto::utf8::Char c = proto::utf8::first(std::span(bytes + at, text.size() - at));
    if (!c.valid || proto::utf8::isControlOrFormat(c.value)) return false;
    at += c.length;
  }
  return true;
}

}  // namespace

std::vector<std::string> simulatorPorts() {
  std::vector<std::string> paths;
  const std::optional<std::string> directory = simports::simulatorPortDirectory(false);
  // A directory whose name does not show as itself (control or format characters from the
  // environment) would put them into the list as they are; the simulator does not publish
  // there either, and says so.
  if (!directory || !showsAsItself(*directory)) return paths;
  const std::optional<std::vector<std::string>> names = posix::directoryNames(directory->c_str());
  if (!names) return paths;
  for (const std::string& name : *names) {
    if (isLiveSimulatorLink(*directory, name)) paths.push_back(*directory + "/" + name);
  }
  return paths;
}

std::string portLockNote(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  const std::optional<portlock::LockFile> lock = portlock::ignoredStaleLock(resolved);
  if (!lock) return {};
  std::string why;
  const std::string pid = std::to_string(lock->pid);
  switch (lock->verdict) {
    case portlock::LockFile::Verdict::Held:
      return {};
    case portlock::LockFile::Verdict::ProcessGone:
      why = "进程 " + pid + " 已结束";
      break;
    case portlock::LockFile::Verdict::ForeignProcess:
      why = "进程 " + pid + " 不属于该用户";
      break;
    case portlock::LockFile::Verdict::OwnerMayNotOpen:
      why = "该用户无权打开这个端口";
      break;
    case portlock::LockFile::Verdict::LockFree:
      why = "进程 " + pid + " 并未持有它";
      break;
    case portlock::LockFile::Verdict::NoProcess:
      why = "其中没有进程号";
      break;
  }
  return "锁文件：已忽略用户 " + portlock::userName(lock->uid) + " 的过期锁文件 " + lock->path +
         "（" + why + "）";
}

}  // namespace vz
