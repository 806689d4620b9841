// The publishing directory on POSIX systems.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "lib/simports/sim_ports.h"

namespace simports {

namespace {

// lstat, so a symbolic link planted in place of the directory is refused, not followed.
bool isPrivateDirectory(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return false;
  }
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool isOwnedDirectory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// An environment variable that holds an absolute path, else empty.
std::string absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// The user's home: $HOME when it is an absolute path, else the user database's; empty when
// neither says.
std::string homeDirectory() {
  std::string home = absoluteFromEnvironment("HOME");
  if (!home.empty()) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> scratch(size_t{16} * 1024);
  if (::getpwuid_r(::getuid(), &entry, scratch.data(), scratch.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    home = found->pw_dir;
  }
  return home;
}

// Where the directory goes, and from which directory on its missing parents may be made.
struct Choice {
  std::string directory;  // empty: none
  std::string base;       // the user's own directory it lies under: must be the user's
};

Choice choose() {
  const std::string runtime = absoluteFromEnvironment("XDG_RUNTIME_DIR");
  if (!runtime.empty() && isOwnedDirectory(runtime.c_str())) {
    return {runtime + "/tk4d9p", {}};
  }
  // Without a runtime directory, a directory under the user's own state directory: /tmp is
  // shared, and another user could make /tmp/tk4d9p-<uid> first.
  const std::string home = homeDirectory();
  const std::string state = absoluteFromEnvironment("XDG_STATE_HOME");
  if (!state.empty()) return {state + "/tk4d9p", state};
  if (home.empty()) return {};
  return {home + "/.local/state/tk4d9p", home};
}

// `path` with every link resolved; empty when that fails.
std::string resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// Makes the missing directories from `base` to `path`, mode 0700.
void makeParents(const std::string& path, const std::string& base) {
  for (size_t slash = path.find('/', base.size() + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    (void)::mkdir(path.substr(0, slash).c_str(), S_IRWXU);
  }
}

}  // namespace

std::string simulatorPortDirectoryPath() { return choose().directory; }

std::optional<std::string> simulatorPortDirectory(bool create) {
  const Choice choice = choose();
  if (choice.directory.empty()) return std::nullopt;
  std::string directory = choice.directory;
  if (!choice.base.empty()) {
    // A state directory that the user named but that is not there yet is made; nothing else is
    // made before the check below.
    if (create) (void)::mkdir(choice.base.c_str(), S_IRWXU);
    // The state or home directory is resolved once, and what it leads to must be the user's
    // own: one that another user made (XDG_STATE_HOME in a shared place, HOME=/tmp) or a link
    // of theirs could have ours swapped under it. From here on the resolved path is used, so
    // a link on the way cannot be pointed elsewhere later.
    const std::string base = resolvedPath(choice.base);
    if (base.empty() || !isOwnedDirectory(base.c_str())) return std::nullopt;
    directory = base + choice.directory.substr(choice.base.size());
    if (create) makeParents(directory, base);
  }
  if (create && ::mkdir(directory.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    return std::nullopt;
  }
  if (!isPrivateDirectory(directory)) return std::nullopt;
  return directory;
}

}  // namespace simports
