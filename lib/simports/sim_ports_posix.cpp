// The publishing directory on POSIX systems.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace

std::optional<std::string> simulatorPortDirectory(bool create) {
  std::string directory;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && isOwnedDirectory(runtime)) {
    directory = std::string(runtime) + "/tk4d9p";
  } else {
    directory = "/tmp/tk4d9p-" + std::to_string(::getuid());
  }
  if (create && ::mkdir(directory.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    return std::nullopt;
  }
  if (!isPrivateDirectory(directory)) {
    return std::nullopt;
  }
  return directory;
}

}  // namespace simports
