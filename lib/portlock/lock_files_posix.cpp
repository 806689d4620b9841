#include <sys/stat.h>

#include <algorithm>

#include "lib/portlock/lock_files.h"

namespace portlock {

std::string lockFileName(std::string_view devicePath) {
  constexpr std::string_view kDev = "/dev/";
  std::string name(devicePath.substr(0, kDev.size()) == kDev ? devicePath.substr(kDev.size())
                                                             : devicePath);
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

bool lockFileNames(std::string_view devicePath) {
  const std::string name = lockFileName(devicePath);
  for (const char* directory : lockDirectories()) {
    struct stat info {};
    if (::lstat((std::string(directory) + "/" + name).c_str(), &info) == 0) return true;
  }
  return false;
}

}  // namespace portlock
