/*
 * Settles which directory simulator links are published in, converts link names to and from their
 * numbers, and looks for lock files of a device. The directory is chosen first, created on
 * request, and then has to pass the ownership and mode check whether it was just made or already
 * there. Link names are parsed strictly, so each pid and instance pair has a single accepted
 * spelling.
 */
#include "lib/portreg/port_registry.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace portreg {

#if defined(__unix__) || defined(__APPLE__)
namespace {

// lstat, so a symbolic link planted in place of the directory is refused, not followed.
bool isPrivateDirectory(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return false;
  }
  // Mode 0700 passes; 0750 fails because of the group bits.
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Unlike isPrivateDirectory this follows links and ignores the mode, as it only vets the parent
// directory.
bool isOwnedDirectory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

}  // namespace

std::optional<std::string> simulatorPortDirectory(bool create) {
  std::string directory;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative, missing or foreign runtime directory is passed over in favour of the one under
  // /tmp.
  if (runtime != nullptr && runtime[0] == '/' && isOwnedDirectory(runtime)) {
    directory = std::string(runtime) + "/tk4d9p";
  } else {
    directory = "/tmp/tk4d9p-" + std::to_string(::getuid());
  }
  // EEXIST is no failure here: whatever already has that name is judged by the check below.
  if (create && ::mkdir(directory.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    return std::nullopt;
  }
  if (!isPrivateDirectory(directory)) {
    return std::nullopt;
  }
  return directory;
}

#else

std::optional<std::string> simulatorPortDirectory(bool) { return std::nullopt; }

#endif

namespace {

// A positive decimal number without sign or leading zero, taken from the front of `text`.
std::optional<int64_t> takePositive(std::string_view& text) {
  if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond int64_t is refused, and `text` is then left unconsumed.
  if (ec != std::errc{}) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

}  // namespace

std::string lockFileName(std::string_view devicePath) {
  constexpr std::string_view kDev = "/dev/";
  std::string name(devicePath.substr(0, kDev.size()) == kDev ? devicePath.substr(kDev.size())
                                                             : devicePath);
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

bool lockFileNames(std::string_view devicePath) {
#if defined(__unix__) || defined(__APPLE__)
  const std::string name = lockFileName(devicePath);
  for (const char* directory : kLockDirectories) {
    struct stat info {};
    // Existence alone decides, so a dangling link counts too; a failed lstat counts as no file.
    if (::lstat((std::string(directory) + "/" + name).c_str(), &info) == 0) return true;
  }
#else
  (void)devicePath;
#endif
  return false;
}

std::string simulatorLinkName(SimulatorLinkName name) {
  std::string text = std::string(kSimulatorLinkPrefix) + std::to_string(name.pid);
  if (name.instance > 0) text += "-" + std::to_string(name.instance);
  return text;
}

// "tk4d9p-sim-41-2" leaves "41-2" after the prefix; takePositive consumes 41, the dash is dropped,
// and 2 becomes the instance. "tk4d9p-sim-41-0" is refused, since instance 0 is written without a
// suffix.
std::optional<SimulatorLinkName> parseSimulatorLinkName(std::string_view name) {
  if (name.substr(0, kSimulatorLinkPrefix.size()) != kSimulatorLinkPrefix) return std::nullopt;
  name.remove_prefix(kSimulatorLinkPrefix.size());
  SimulatorLinkName parsed;
  const std::optional<int64_t> pid = takePositive(name);
  if (!pid) return std::nullopt;
  parsed.pid = *pid;
  if (!name.empty()) {
    if (name.front() != '-') return std::nullopt;
    name.remove_prefix(1);
    const std::optional<int64_t> instance = takePositive(name);
    if (!instance || !name.empty()) return std::nullopt;
    parsed.instance = *instance;
  }
  return parsed;
}

}  // namespace portreg
