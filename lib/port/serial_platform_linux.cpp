// Linux: the process table in /proc, the USB adapters' device nodes and the owning group of a
// device node (on Debian "dialout").
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <vector>

#include "lib/port/serial_platform.h"

namespace vz {

PortClaimers runningPortClaimers() {
  PortClaimers found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0) continue;
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string name;
    if (!std::getline(comm, name)) continue;
    if (name == "ModemManager") found.modemManager = true;
    if (name == "brltty") found.brltty = true;
  }
  ::closedir(proc);
  return found;
}

bool isUsbSerialPort(const std::string& port) {
  for (const char* prefix : {"/dev/ttyUSB", "/dev/ttyACM", "/dev/serial/"}) {
    if (port.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string owningGroup(const std::string& systemPath) {
  // Root's group is no group to join, nor the overflow group that stands for a group the
  // system cannot map (a device node seen from inside a container).
  constexpr gid_t kOverflowGroup = 65534;
  struct stat info {};
  if (::stat(systemPath.c_str(), &info) != 0 || info.st_gid == 0 || info.st_gid == kOverflowGroup) {
    return {};
  }
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> scratch(size_t{16} * 1024);
  if (::getgrgid_r(info.st_gid, &entry, scratch.data(), scratch.size(), &found) == 0 &&
      found != nullptr && found->gr_name != nullptr) {
    return found->gr_name;
  }
  return {};
}

PermissionAdvice permissionDeniedAdvice(const std::string& group, const std::string& port) {
  const std::string shown = group.empty() ? std::string("dialout") : group;
  const std::string which = group.empty()
                                ? "拥有该端口的组（通常是 dialout，ls -l " + port + " 可看到）"
                                : " " + group + " 组";
  return {"无权打开端口，请把用户加入 " + shown + " 组",
          "只有" + which + "的用户能打开它：运行 sudo usermod -aG " + shown +
              " $USER（或请管理员运行），再注销并重新登录；之后 groups 命令应列出 " + shown + "。"};
}

}  // namespace vz
