// Linux: the process table in /proc, the USB adapters' device nodes and the owning group of a
// device node (on Debian "dialout").
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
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

std::string portOwnership(const std::string& systemPath) {
  struct stat info {};
  if (::stat(systemPath.c_str(), &info) != 0) return {};
  std::vector<char> scratch(size_t{16} * 1024);
  struct passwd user {};
  struct passwd* userFound = nullptr;
  const std::string owner =
      ::getpwuid_r(info.st_uid, &user, scratch.data(), scratch.size(), &userFound) == 0 &&
              userFound != nullptr && userFound->pw_name != nullptr
          ? std::string(userFound->pw_name)
          : std::to_string(info.st_uid);
  struct group entry {};
  struct group* groupFound = nullptr;
  const std::string group =
      ::getgrgid_r(info.st_gid, &entry, scratch.data(), scratch.size(), &groupFound) == 0 &&
              groupFound != nullptr && groupFound->gr_name != nullptr
          ? std::string(groupFound->gr_name)
          : std::to_string(info.st_gid);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return owner + ' ' + group + ' ' + mode;
}

PermissionAdvice permissionDeniedAdvice(const std::string& ownership, const std::string& port) {
  std::istringstream fields(ownership);
  std::string owner;
  std::string group;
  std::string modeText;
  if (!(fields >> owner >> group >> modeText)) {
    // Nothing known of the port: the usual case on Debian, and how to see whether it holds.
    return {"无权打开端口，通常加入 dialout 组即可",
            "Debian 的串口通常属于 dialout 组：运行 sudo usermod -aG dialout $USER（或请管理员"
            "运行），再注销并重新登录。若 ls -l " +
                port +
                " 显示的组不是 dialout，就加入那个组；"
                "若它只属于 root，只有管理员能给你权限。"};
  }
  const unsigned long mode = std::stoul(modeText, nullptr, 8);
  // Root's group and the overflow group (a node whose group the system cannot map, seen from
  // inside a container) are no groups to join, nor a group that may not read and write it.
  const bool joinable =
      group != "root" && group != "nogroup" && group != "65534" && (mode & 060) == 060;
  const std::string owned = "该端口属于 " + owner + ":" + group + "（权限 " + modeText + "）";
  if (joinable) {
    return {"无权打开端口，请把用户加入 " + group + " 组",
            owned + "，只有 " + group + " 组的用户能打开它：运行 sudo usermod -aG " + group +
                " $USER（或请管理员运行），再注销并重新登录；之后 groups 命令应列出 " + group +
                "。"};
  }
  return {"无权打开端口：只有管理员能给你打开它的权限",
          owned +
              "，加入哪个组都不能打开它。请管理员为它定一个组和权限（例如一条 udev 规则："
              "GROUP=\"dialout\", MODE=\"0660\"），或以有权限的用户运行本工具。"};
}

}  // namespace vz
